// SIFT-like descriptors of similarity-normalised patches.
#include "src/detector/keypoints/siftdesc.h"
#include <algorithm>
#include <cmath>

#include <cfloat>

#include <immintrin.h>

#include "src/detector/keypoints/arctan.h"
#include "src/cpu.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// b mod n; b lies in 0..2n-1 for every angle atan2f gives.
inline int wrapBin(int b, int n) {
    if (b >= 0 && b < 2 * n) return b >= n ? b - n : b;
    return b % n;
}

// Central differences inside, one-sided differences on the first and last sample.
inline float centralDifference(const float* p, int i, int last, int stride) {
    if (i == 0) return p[stride] - p[0];
    if (i == last) return p[0] - p[-stride];
    return p[stride] - p[-stride];
}

// Bin, share of the upper bin and mask-times-magnitude weight of one pixel, as
// the plain histogram loop computes them.
struct AngleShare {
    int bin0, bin1;
    float upperShare;
};

inline AngleShare angleShare(float angle, int bins) {
    // a >= bins / 2 since the angle is at least -pi: truncation is floor.
    const float a = (angle + kTwoPi) * static_cast<float>(bins) / kTwoPi;
    const int bin = static_cast<int>(a);
    return {wrapBin(bin, bins), wrapBin(bin + 1, bins), a - bin};
}

// Differences and magnitudes of one patch row (p, with the rows up and down of
// its vertical difference) for columns 1 ... returned end - 1, eight at a time;
// every column there has both neighbours.
__attribute__((target("avx2"))) int rowGradientsAvx2(const float* p, const float* up, const float* down, int cols,
                                                      float* dx, float* dy, float* magnitude) {
    int c = 1;
    for (; c + 8 <= cols - 1; c += 8) {
        const __m256 gx = _mm256_sub_ps(_mm256_loadu_ps(p + c + 1), _mm256_loadu_ps(p + c - 1));
        const __m256 gy = _mm256_sub_ps(_mm256_loadu_ps(down + c), _mm256_loadu_ps(up + c));
        _mm256_storeu_ps(dx + c, gx);
        _mm256_storeu_ps(dy + c, gy);
        _mm256_storeu_ps(magnitude + c, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy))));
    }
    return c;
}

// The two shares of one pixel in lanes bin0 and bin1 of out (8 floats), 0 in
// the others.
inline void spread(float* out, int bin0, int bin1, float upper, float lower) {
    std::fill(out, out + 8, 0.0f);
    out[bin0] = lower;
    out[bin1] = upper;
}

// Rows of 8 floats become columns: in[j] holds lane j of pixels 0 ... 7, out
// gets pixel by pixel its 8 lanes.
__attribute__((target("avx2"))) void storeTransposed(const __m256 (&in)[8], float* out) {
    __m256 t[8], u[8];
    for (int j = 0; j < 8; j += 2) {
        t[j] = _mm256_unpacklo_ps(in[j], in[j + 1]);
        t[j + 1] = _mm256_unpackhi_ps(in[j], in[j + 1]);
    }
    for (int j = 0; j < 8; j += 4) {
        u[j] = _mm256_shuffle_ps(t[j], t[j + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[j + 1] = _mm256_shuffle_ps(t[j], t[j + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[j + 2] = _mm256_shuffle_ps(t[j + 1], t[j + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[j + 3] = _mm256_shuffle_ps(t[j + 1], t[j + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int j = 0; j < 4; ++j) {
        _mm256_storeu_ps(out + 8 * j, _mm256_permute2f128_ps(u[j], u[j + 4], 0x20));
        _mm256_storeu_ps(out + 8 * (j + 4), _mm256_permute2f128_ps(u[j], u[j + 4], 0x31));
    }
}

// For the cell-by-cell histogram (8 angle bins): the weight of every pixel and
// its two bin shares spread over 8 lanes (0 in the other six). False when some
// input lies outside what the plain loop meets (a non-finite or negative
// magnitude or mask, an angle beyond +-4), where only the plain loop is sure.
__attribute__((target("avx2"))) bool spreadAngleShares(const float* mask, const float* grad, const float* ori,
                                                       int pixels, float* weights, float* shares) {
    const __m256 zero = _mm256_setzero_ps(), largest = _mm256_set1_ps(FLT_MAX), angleLimit = _mm256_set1_ps(4.0f);
    const __m256 twoPi = _mm256_set1_ps(kTwoPi), bins = _mm256_set1_ps(8.0f), one = _mm256_set1_ps(1.0f);
    const __m256i eight = _mm256_set1_epi32(8);
    int i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256 m = _mm256_loadu_ps(mask + i), g = _mm256_loadu_ps(grad + i), o = _mm256_loadu_ps(ori + i);
        // Ordered comparisons: a NaN fails them all.
        const __m256 ordinary = _mm256_and_ps(
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(m, zero, _CMP_GE_OQ), _mm256_cmp_ps(m, largest, _CMP_LE_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(g, zero, _CMP_GE_OQ), _mm256_cmp_ps(g, largest, _CMP_LE_OQ))),
            _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), o), angleLimit, _CMP_LE_OQ));
        if (_mm256_movemask_ps(ordinary) != 0xff) return false;
        _mm256_storeu_ps(weights + i, _mm256_mul_ps(m, g));
        const __m256 a = _mm256_div_ps(_mm256_mul_ps(_mm256_add_ps(o, twoPi), bins), twoPi);
        const __m256i bin = _mm256_cvttps_epi32(a);
        const __m256 upper = _mm256_sub_ps(a, _mm256_cvtepi32_ps(bin));
        const __m256 lower = _mm256_sub_ps(one, upper);
        // Bins lie in 2 ... 14 here, so wrapping subtracts 8 at most once.
        const __m256i next = _mm256_add_epi32(bin, _mm256_set1_epi32(1));
        const __m256i bin0 = _mm256_sub_epi32(bin, _mm256_andnot_si256(_mm256_cmpgt_epi32(eight, bin), eight));
        const __m256i bin1 = _mm256_sub_epi32(next, _mm256_andnot_si256(_mm256_cmpgt_epi32(eight, next), eight));
        // Lane j of the 8 pixels first, then pixel by pixel.
        __m256 byBin[8];
        for (int j = 0; j < 8; ++j) {
            const __m256i lane = _mm256_set1_epi32(j);
            const __m256 isLower = _mm256_castsi256_ps(_mm256_cmpeq_epi32(bin0, lane));
            const __m256 isUpper = _mm256_castsi256_ps(_mm256_cmpeq_epi32(bin1, lane));
            byBin[j] = _mm256_or_ps(_mm256_and_ps(isLower, lower), _mm256_and_ps(isUpper, upper));
        }
        storeTransposed(byBin, shares + 8 * i);
    }
    for (; i < pixels; ++i) {
        if (!(mask[i] >= 0.0f && mask[i] <= FLT_MAX && grad[i] >= 0.0f && grad[i] <= FLT_MAX &&
              std::fabs(ori[i]) <= 4.0f))
            return false;
        weights[i] = mask[i] * grad[i];
        const AngleShare s = angleShare(ori[i], 8);
        spread(shares + 8 * i, s.bin0, s.bin1, s.upperShare, 1.0f - s.upperShare);
    }
    return true;
}

// Adds to the four cells of one row of cells (entries, 4 x 8 floats) every
// pixel of their supports: rows rowBegin ... rowBegin + length - 1 and per cell
// the columns colBegin[k] ... + length - 1, each pixel weighted by its entry of
// pairWeight (per cell length x length row-times-column weights, the product
// the plain loop forms first) times its own weight. Every entry receives its
// pixels in row-major order, as in the plain loop; pixels weighted 0 add +0 and
// change nothing.
__attribute__((target("avx2"))) void accumulateCellRow(int rowBegin, int length, const float* rowWeight,
                                                       const int* colBegin, const float* pairWeight, int patchSize,
                                                       const float* weights, const float* shares, float* entries) {
    __m256 acc0 = _mm256_loadu_ps(entries), acc1 = _mm256_loadu_ps(entries + 8);
    __m256 acc2 = _mm256_loadu_ps(entries + 16), acc3 = _mm256_loadu_ps(entries + 24);
    const int cellStride = length * length;
    for (int r = rowBegin; r < rowBegin + length; ++r) {
        if (rowWeight[r] == 0.0f) continue;
        const float* w = weights + r * patchSize;
        const float* sh = shares + 8 * r * patchSize;
        const float* p0 = pairWeight + (r - rowBegin) * length;
        const float *p1 = p0 + cellStride, *p2 = p0 + 2 * cellStride, *p3 = p0 + 3 * cellStride;
        const float *w0 = w + colBegin[0], *w1 = w + colBegin[1], *w2 = w + colBegin[2], *w3 = w + colBegin[3];
        const float *s0 = sh + 8 * colBegin[0], *s1 = sh + 8 * colBegin[1];
        const float *s2 = sh + 8 * colBegin[2], *s3 = sh + 8 * colBegin[3];
        for (int t = 0; t < length; ++t) {
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_set1_ps(p0[t] * w0[t]), _mm256_loadu_ps(s0 + 8 * t)));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_set1_ps(p1[t] * w1[t]), _mm256_loadu_ps(s1 + 8 * t)));
            acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(_mm256_set1_ps(p2[t] * w2[t]), _mm256_loadu_ps(s2 + 8 * t)));
            acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(_mm256_set1_ps(p3[t] * w3[t]), _mm256_loadu_ps(s3 + 8 * t)));
        }
    }
    _mm256_storeu_ps(entries, acc0);
    _mm256_storeu_ps(entries + 8, acc1);
    _mm256_storeu_ps(entries + 16, acc2);
    _mm256_storeu_ps(entries + 24, acc3);
}

}  // namespace

SIFTDescriptor::SIFTDescriptor(int cells, int bins, float clip, int size)
    : vec(cells * cells * bins, 0.0f),
      spatialCells(cells),
      angleBins(bins),
      clipValue(clip),
      patchSize(size),
      mask(size, size, CV_32F),
      grad(size, size, CV_32F),
      ori(size, size, CV_32F),
      gradX(size * size),
      gradY(size * size),
      cellIndex(2 * size),
      cellWeight(2 * size),
      pixelWeight_(size * size),
      binShares_(8 * size * size) {
    CV_Assert(cells > 0 && bins > 0 && size >= 2);
    computeCircularGaussMask(mask);
    precomputeBinsAndWeights();
    // Each row's run from its first to its last weighing pixel, widened to
    // whole vectors of 8 inside the row; empty where nothing weighs.
    maskSpans_.assign(size, Span{});
    for (int r = 0; r < size; ++r) {
        const float* m = mask.ptr<float>(r);
        int first = size, last = -1;
        for (int c = 0; c < size; ++c)
            if (m[c] > 0.0f) {
                first = std::min(first, c);
                last = c;
            }
        if (last < 0) continue;
        const int length = std::min(size, (last + 1 - first + 7) / 8 * 8);
        maskSpans_[r].begin = std::min(first, size - length);
        maskSpans_[r].end = maskSpans_[r].begin + length;
    }
}

void SIFTDescriptor::computeSiftDescriptor(cv::Mat& patch) {
    CV_Assert(patch.type() == CV_32FC1 && patch.rows == patchSize && patch.cols == patchSize);
    float mean, deviation;
    photometricallyNormalize(patch, mask, mean, deviation);
    describeNormalizedPatch(patch);
}

void SIFTDescriptor::describeNormalizedPatch(const cv::Mat& patch) {
    CV_Assert(patch.type() == CV_32FC1 && patch.rows == patchSize && patch.cols == patchSize);
    CV_Assert(grad.type() == CV_32FC1 && grad.size() == patch.size() && ori.type() == CV_32FC1 &&
              ori.size() == patch.size() && ori.isContinuous());
    const int last = patchSize - 1;
    const int stride = static_cast<int>(patch.step1());
    const bool avx2 = vectorised && cpuHasAvx2();
    for (int r = 0; r < patchSize; ++r) {
        const float* p = patch.ptr<float>(r);
        // One-sided differences on the first and last row.
        const float* up = r == 0 ? p : p - stride;
        const float* down = r == last ? p : p + stride;
        float* g = grad.ptr<float>(r);
        float* dx = gradX.data() + r * patchSize;
        float* dy = gradY.data() + r * patchSize;
        // Columns 1 ... done - 1 eight at a time, the others one by one.
        const int done = avx2 ? rowGradientsAvx2(p, up, down, patchSize, dx, dy, g) : 1;
        for (int c = 0; c < patchSize; c = c == 0 ? std::max(done, 1) : c + 1) {
            dx[c] = centralDifference(p + c, c, last, 1);
            dy[c] = down[c] - up[c];
            g[c] = std::sqrt(dx[c] * dx[c] + dy[c] * dy[c]);
        }
    }
    // The angle is the costliest step of the descriptor: all of them at once,
    // several to an instruction.
    if (vectorised && maskedAnglesOnly) {
        for (int r = 0; r < patchSize; ++r) {
            const int first = r * patchSize + maskSpans_[r].begin;
            atan2Many(gradY.data() + first, gradX.data() + first, ori.ptr<float>() + first,
                      maskSpans_[r].end - maskSpans_[r].begin);
        }
    } else if (vectorised)
        atan2Many(gradY.data(), gradX.data(), ori.ptr<float>(), patchSize * patchSize);
    else
        atan2ManyPlain(gradY.data(), gradX.data(), ori.ptr<float>(), patchSize * patchSize);
    sample();
}

void SIFTDescriptor::sample() {
    std::fill(vec.begin(), vec.end(), 0.0f);
    samplePatch();
    normalize();
    bool clipped = false;
    for (float& v : vec) {
        if (v > clipValue) {
            v = clipValue;
            clipped = true;
        }
    }
    if (clipped) normalize();
    for (float& v : vec) v = std::min(std::floor(512.0f * v), 255.0f);
}

void SIFTDescriptor::samplePatch() {
    if (samplePatchCellByCell()) return;
    const int upper = patchSize; // offset of the upper-cell half of the tables
    float* const entries = vec.data();
    for (int r = 0; r < patchSize; ++r) {
        const float* m = mask.ptr<float>(r);
        const float* g = grad.ptr<float>(r);
        const float* o = ori.ptr<float>(r);
        float* const rowEntries[2] = {entries + cellIndex[r] * spatialCells,
                                      entries + cellIndex[upper + r] * spatialCells};
        const float rowWeights[2] = {cellWeight[r], cellWeight[upper + r]};
        for (int c = 0; c < patchSize; ++c) {
            const float w = m[c] * g[c];
            if (!(w > 0.0f)) continue; // no combination would weigh more than 0
            const AngleShare share = angleShare(o[c], angleBins);
            const float lowShare = 1.0f - share.upperShare;
            const int colCells[2] = {cellIndex[c], cellIndex[upper + c]};
            const float colWeights[2] = {cellWeight[c], cellWeight[upper + c]};
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 2; ++x) {
                    const float weight = rowWeights[y] * colWeights[x] * w;
                    if (!(weight > 0.0f)) continue;
                    float* cell = rowEntries[y] + colCells[x];
                    cell[share.bin0] += weight * lowShare;
                    cell[share.bin1] += weight * share.upperShare;
                }
            }
        }
    }
}

bool SIFTDescriptor::samplePatchCellByCell() {
    if (!vectorised || !cellByCell_ || !cpuHasAvx2()) return false;
    const int pixels = patchSize * patchSize;
    CV_Assert(mask.isContinuous() && grad.isContinuous() && ori.isContinuous() && mask.total() == size_t(pixels) &&
              grad.total() == size_t(pixels) && ori.total() == size_t(pixels));
    if (maskedAnglesOnly) {
        // Outside the spans the mask is 0: those pixels hold weight 0 and
        // finite shares (from construction or an unmasked run), which add +0.
        for (int r = 0; r < patchSize; ++r) {
            const int first = r * patchSize + maskSpans_[r].begin;
            if (!spreadAngleShares(mask.ptr<float>() + first, grad.ptr<float>() + first, ori.ptr<float>() + first,
                                   maskSpans_[r].end - maskSpans_[r].begin, pixelWeight_.data() + first,
                                   binShares_.data() + 8 * first))
                return false;
        }
    } else if (!spreadAngleShares(mask.ptr<float>(), grad.ptr<float>(), ori.ptr<float>(), pixels,
                                  pixelWeight_.data(), binShares_.data())) {
        return false;
    }
    const int length = cellSupport_[0].end - cellSupport_[0].begin;
    const int colBegin[4] = {cellSupport_[0].begin, cellSupport_[1].begin, cellSupport_[2].begin,
                             cellSupport_[3].begin};
    for (int cy = 0; cy < 4; ++cy)
        accumulateCellRow(cellSupport_[cy].begin, length, &supportWeight_[static_cast<size_t>(cy) * patchSize],
                          colBegin, &pairWeight_[static_cast<size_t>(cy) * 4 * length * length], patchSize,
                          pixelWeight_.data(), binShares_.data(), vec.data() + 32 * cy);
    return true;
}

void SIFTDescriptor::normalize() {
    float sum = 0.0f;
    for (float v : vec) sum += v * v;
    // A patch without gradients keeps its zero descriptor instead of NaNs.
    if (sum <= 0.0f) return;
    const float norm = std::sqrt(sum);
    for (float& v : vec) v /= norm;
}

void SIFTDescriptor::precomputeBinsAndWeights() {
    const int evenSize = patchSize / 2 * 2;
    const float step = static_cast<float>(spatialCells + 1) / static_cast<float>(evenSize);
    for (int k = 0; k < patchSize; ++k) {
        const float v = k * step;
        const int b = static_cast<int>(std::floor(v));
        const float f = v - b;
        int lower = b - 1, higher = b;
        float lowerWeight = 1.0f - f, higherWeight = f;
        if (lower < 0) {
            lower = 0;
            lowerWeight = 0.0f;
        }
        if (higher < 0) {
            higher = 0;
            higherWeight = 0.0f;
        }
        if (lower >= spatialCells) {
            lower = spatialCells - 1;
            lowerWeight = 0.0f;
        }
        if (higher >= spatialCells) {
            higher = spatialCells - 1;
            higherWeight = 0.0f;
        }
        cellIndex[k] = lower * angleBins;
        cellIndex[patchSize + k] = higher * angleBins;
        cellWeight[k] = lowerWeight;
        cellWeight[patchSize + k] = higherWeight;
    }

    // The cell-by-cell histogram needs 4 x 4 cells of 8 bins, at most one
    // positive weight per coordinate and cell, and one support length for all
    // cells (padded with coordinates that weigh 0 in that cell).
    cellSupport_.assign(spatialCells, Span{patchSize, 0});
    supportWeight_.assign(static_cast<size_t>(spatialCells) * patchSize, 0.0f);
    cellByCell_ = spatialCells == 4 && angleBins == 8;
    for (int half = 0; half < 2; ++half)
        for (int k = 0; k < patchSize; ++k) {
            const float weight = cellWeight[half * patchSize + k];
            if (!(weight > 0.0f)) continue;
            const int cell = cellIndex[half * patchSize + k] / angleBins;
            float& slot = supportWeight_[static_cast<size_t>(cell) * patchSize + k];
            if (slot != 0.0f) cellByCell_ = false;
            slot = weight;
            cellSupport_[cell].begin = std::min(cellSupport_[cell].begin, k);
            cellSupport_[cell].end = std::max(cellSupport_[cell].end, k + 1);
        }
    int length = 0;
    for (const Span& support : cellSupport_) length = std::max(length, support.end - support.begin);
    for (Span& support : cellSupport_) {
        support.begin = std::max(0, std::min(support.begin, patchSize - length));
        support.end = support.begin + length;
    }
    // Row weight times column weight of every pixel of every cell's support,
    // rounded as the plain loop rounds it.
    pairWeight_.clear();
    if (!cellByCell_) return;
    pairWeight_.resize(static_cast<size_t>(spatialCells) * spatialCells * length * length);
    float* pair = pairWeight_.data();
    for (int cy = 0; cy < spatialCells; ++cy)
        for (int cx = 0; cx < spatialCells; ++cx)
            for (int r = 0; r < length; ++r) {
                const float rowWeight = supportWeight_[static_cast<size_t>(cy) * patchSize + cellSupport_[cy].begin + r];
                const float* colWeight = &supportWeight_[static_cast<size_t>(cx) * patchSize + cellSupport_[cx].begin];
                for (int t = 0; t < length; ++t) *pair++ = rowWeight * colWeight[t];
            }
}

void computeCircularGaussMask(cv::Mat& mask) {
    CV_Assert(mask.type() == CV_32FC1);
    const int h = mask.cols / 2;
    const int radius2 = h * h;
    const float denominator = 0.9f * static_cast<float>(radius2);
    for (int i = 0; i < mask.rows; ++i) {
        float* m = mask.ptr<float>(i);
        for (int j = 0; j < mask.cols; ++j) {
            const int d2 = (j - h) * (j - h) + (i - h) * (i - h);
            m[j] = d2 < radius2 ? std::exp(-static_cast<float>(d2) / denominator) : 0.0f;
        }
    }
}

namespace {

// photometricallyNormalize on N images with one mask; each image gets the
// operations it gets alone, and the N running sums, each a chain of dependent
// additions, advance side by side.
template <int N>
void normalizeGroup(cv::Mat* const* images, const cv::Mat& weightMask, float* means, float* deviations) {
    for (int q = 0; q < N; ++q)
        CV_Assert(images[q]->type() == CV_32FC1 && weightMask.type() == CV_32FC1 &&
                  images[q]->size() == weightMask.size());
    const int rows = weightMask.rows, cols = weightMask.cols;
    float sum[N] = {};
    int count = 0;
    for (int r = 0; r < rows; ++r) {
        const float* p[N];
        for (int q = 0; q < N; ++q) p[q] = images[q]->ptr<float>(r);
        const float* w = weightMask.ptr<float>(r);
        for (int c = 0; c < cols; ++c) {
            if (w[c] > 0.0f) {
                for (int q = 0; q < N; ++q) sum[q] += p[q][c];
                ++count;
            }
        }
    }
    // An empty mask has no statistics; the images are left as they are.
    if (count == 0) {
        std::fill(means, means + N, 0.0f);
        std::fill(deviations, deviations + N, 0.0f);
        return;
    }
    float mean[N], var[N] = {};
    for (int q = 0; q < N; ++q) mean[q] = sum[q] / count;
    for (int r = 0; r < rows; ++r) {
        const float* p[N];
        for (int q = 0; q < N; ++q) p[q] = images[q]->ptr<float>(r);
        const float* w = weightMask.ptr<float>(r);
        for (int c = 0; c < cols; ++c) {
            if (w[c] > 0.0f) {
                for (int q = 0; q < N; ++q) {
                    const float d = mean[q] - p[q][c];
                    var[q] += d * d;
                }
            }
        }
    }
    for (int q = 0; q < N; ++q) {
        const float deviation = std::sqrt(var[q] / count);
        means[q] = mean[q];
        deviations[q] = deviation;
        if (deviation < 0.0001) continue;
        const float gain = 50.0f / deviation;
        for (int r = 0; r < rows; ++r) {
            float* p = images[q]->ptr<float>(r);
            for (int c = 0; c < cols; ++c)
                p[c] = std::min(255.0f, std::max(0.0f, (p[c] - mean[q]) * gain + 128.0f));
        }
    }
}

}  // namespace

void photometricallyNormalize(cv::Mat& image, const cv::Mat& weightMask, float& mean, float& deviation) {
    cv::Mat* const one[1] = {&image};
    normalizeGroup<1>(one, weightMask, &mean, &deviation);
}

void photometricallyNormalizeMany(cv::Mat* const* images, int count, const cv::Mat& weightMask, float* means,
                                  float* deviations) {
    CV_Assert(count >= 0 && count <= 4);
    switch (count) {
        case 1: normalizeGroup<1>(images, weightMask, means, deviations); break;
        case 2: normalizeGroup<2>(images, weightMask, means, deviations); break;
        case 3: normalizeGroup<3>(images, weightMask, means, deviations); break;
        case 4: normalizeGroup<4>(images, weightMask, means, deviations); break;
        default: break;
    }
}
