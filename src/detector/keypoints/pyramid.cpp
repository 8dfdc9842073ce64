// The Hessian keypoint pyramid: scale-space responses, extrema and their refinement.
#include "src/detector/keypoints/pyramid.h"
#include "src/check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <utility>

#include <immintrin.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "src/cpu.h"
#include "src/detector/keypoints/blur.h"

namespace {

// Kernel side: floor(6 sigma + 1), made odd.
int blurKernelSize(float sigma) {
    int k = static_cast<int>(std::floor(6.0f * sigma + 1.0f));
    if (k % 2 == 0) ++k;
    return k;
}

// Images smaller than this are filtered on one thread; splitting them costs
// more than it gains.
constexpr int kParallelPixels = 1 << 15;

// Bands of rows to split image into, perThread for each OpenCV thread.
int stripesFor(const cv::Mat& image, int perThread) {
    return image.rows * image.cols >= kParallelPixels ? std::min(image.rows, perThread * cv::getNumThreads()) : 1;
}

void blurInto(const cv::Mat& src, cv::Mat& dst, float sigma) {
    const int k = blurKernelSize(sigma);
    const int stripes = stripesFor(src, 1);
    // A view is left to OpenCV, which reads the pixels around it.
    if (!src.isSubmatrix() && blurRowsMatchesOpenCv(k, sigma)) {
        const cv::Mat kernel = cv::getGaussianKernel(k, sigma, CV_32F);
        if (src.data == dst.data) {
            blurRows(src, dst, kernel, 0, src.rows);
            return;
        }
        dst.create(src.size(), src.type());
        // Each band filters its kernel's reach of rows beyond it again, so one band a thread.
        cv::parallel_for_(
            cv::Range(0, src.rows), [&](const cv::Range& rows) { blurRows(src, dst, kernel, rows.start, rows.end); },
            stripes);
        return;
    }
    const cv::Size kernel(k, k);
    if (src.data == dst.data || stripes == 1) {
        cv::GaussianBlur(src, dst, kernel, sigma, sigma, cv::BORDER_REPLICATE);
        return;
    }
    dst.create(src.size(), src.type());
    // A band of rows filtered as a view of the whole image reads its neighbour
    // rows beyond the band and replicates only at the image border, so every
    // band gets the values of one blur of the whole image.
    cv::parallel_for_(
        cv::Range(0, src.rows),
        [&](const cv::Range& rows) {
            cv::Mat band = dst.rowRange(rows);
            cv::GaussianBlur(src.rowRange(rows), band, kernel, sigma, sigma, cv::BORDER_REPLICATE);
        },
        stripes);
}

// Response of one row for columns 1 ... returned end - 1, eight at a time,
// with the plain loop's operations in its order.
__attribute__((target("avx2"))) int responseRowAvx2(const float* up, const float* mid, const float* down, int cols,
                                                     float norm2, float* res) {
    const __m256 two = _mm256_set1_ps(2.0f), quarter = _mm256_set1_ps(0.25f), scale = _mm256_set1_ps(norm2);
    int c = 1;
    for (; c + 8 <= cols - 1; c += 8) {
        const __m256 v2 = _mm256_mul_ps(two, _mm256_loadu_ps(mid + c));
        const __m256 dxx =
            _mm256_add_ps(_mm256_sub_ps(_mm256_loadu_ps(mid + c - 1), v2), _mm256_loadu_ps(mid + c + 1));
        const __m256 dyy = _mm256_add_ps(_mm256_sub_ps(_mm256_loadu_ps(up + c), v2), _mm256_loadu_ps(down + c));
        const __m256 dxy = _mm256_mul_ps(
            quarter, _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_loadu_ps(up + c + 1), _mm256_loadu_ps(up + c - 1)),
                                                 _mm256_loadu_ps(down + c - 1)),
                                   _mm256_loadu_ps(down + c + 1)));
        _mm256_storeu_ps(res + c,
                         _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(dxx, dyy), _mm256_mul_ps(dxy, dxy)), scale));
    }
    return c;
}

// Response into out, reusing its buffer when the size matches.
void computeHessianResponse(const cv::Mat& image, float norm, cv::Mat& out, bool vectorised) {
    out.create(image.size(), CV_32F);
    const int rows = image.rows, cols = image.cols;
    if (rows <= 2) {
        out.setTo(0.0f);
        return;
    }
    out.row(0).setTo(0.0f);
    out.row(rows - 1).setTo(0.0f);
    const float norm2 = norm * norm;
    vectorised = vectorised && cpuHasAvx2();
    cv::parallel_for_(
        cv::Range(1, rows - 1),
        [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r) {
                const float* up = image.ptr<float>(r - 1);
                const float* mid = image.ptr<float>(r);
                const float* down = image.ptr<float>(r + 1);
                float* res = out.ptr<float>(r);
                res[0] = 0.0f;
                res[cols - 1] = 0.0f;
                const int done = vectorised ? responseRowAvx2(up, mid, down, cols, norm2, res) : 1;
                for (int c = done; c + 1 < cols; ++c) {
                    const float v2 = 2.0f * mid[c];
                    const float dxx = mid[c - 1] - v2 + mid[c + 1];
                    const float dyy = up[c] - v2 + down[c];
                    const float dxy = 0.25f * (up[c + 1] - up[c - 1] + down[c - 1] - down[c + 1]);
                    res[c] = (dxx * dyy - dxy * dxy) * norm2;
                }
            }
        },
        stripesFor(image, 4));
}

// Every second pixel of every second row into out, reusing its buffer when
// the size matches.
void halfInto(const cv::Mat& image, cv::Mat& out) {
    out.create(image.rows / 2, image.cols / 2, image.type());
    for (int r = 0; r < out.rows; ++r) {
        const float* in = image.ptr<float>(2 * r);
        float* res = out.ptr<float>(r);
        for (int c = 0; c < out.cols; ++c) res[c] = in[2 * c];
    }
}

// The three responses around one level, rows r - 1, r and r + 1 of each.
struct ResponseRows {
    const float* at[3][3]; // [low, current, high][row]
};

// Extremum candidates of one row of the current level from column c on,
// eight at a time while eight columns remain before end (radius 1), appended
// to found in column order; returns the first column left to the plain loop.
// Lane j is a candidate when response c + j passes the positive limit and no
// value of its 3 x 3 x 3 window is greater, or passes the negative limit and
// none is smaller; the plain tests' results, NaNs included (a NaN passes no
// limit and rejects nothing). The current level's window is tested first:
// most lanes fail there, and the other two levels are then not read.
// Columns c - 1 ... end must exist.
__attribute__((target("avx2"))) int extremaRowAvx2(const ResponseRows& rows, int r, int c, int end,
                                                  float positiveLimit, float negativeLimit,
                                                  std::vector<cv::Point>& found) {
    const __m256 positive = _mm256_set1_ps(positiveLimit), negative = _mm256_set1_ps(negativeLimit);
    for (; c + 8 <= end; c += 8) {
        const __m256 v = _mm256_loadu_ps(rows.at[1][1] + c);
        __m256 isMax = _mm256_cmp_ps(v, positive, _CMP_GT_OQ);
        __m256 isMin = _mm256_cmp_ps(v, negative, _CMP_LT_OQ);
        if (_mm256_movemask_ps(_mm256_or_ps(isMax, isMin)) == 0) continue;
        int mask = 0;
        for (const int level : {1, 0, 2}) {
            for (const float* row : rows.at[level])
                for (int dc = -1; dc <= 1; ++dc) {
                    const __m256 n = _mm256_loadu_ps(row + c + dc);
                    isMax = _mm256_and_ps(isMax, _mm256_cmp_ps(n, v, _CMP_NGT_UQ));
                    isMin = _mm256_and_ps(isMin, _mm256_cmp_ps(n, v, _CMP_NLT_UQ));
                }
            mask = _mm256_movemask_ps(_mm256_or_ps(isMax, isMin));
            if (mask == 0) break;
        }
        for (; mask != 0; mask &= mask - 1) found.emplace_back(c + __builtin_ctz(mask), r);
    }
    return c;
}

}  // namespace

HessianDetector::HessianDetector(const HessianSettings& settings)
    : par(settings),
      edgeScoreLimit((settings.edgeRatio + 1.0f) * (settings.edgeRatio + 1.0f) / settings.edgeRatio),
      finalLimit(settings.responseThreshold * settings.responseThreshold),
      positiveLimit(static_cast<float>(0.8 * finalLimit)),
      negativeLimit(-positiveLimit) {}

void HessianDetector::detectPyramidKeypoints(const cv::Mat& image) {
    if (image.empty()) return;
    CV_Assert(image.type() == CV_32FC1);
    float pixelSpacing = 1.0f;
    float assumedBlur = 0.5f;
    // Each octave blurs into buffers of its own size kept from image to image.
    octave_ = 0;
    if (octaves_.empty()) octaves_.emplace_back();
    cv::Mat& firstLevel = octaves_[0].first;
    // A view into a larger image is copied first: blurring the view itself
    // would read the pixels around it instead of replicating its own border.
    const bool ownCopy = par.upscale > 0 || image.isSubmatrix();
    if (par.upscale > 0) {
        firstLevel = doubleImage(image);
        pixelSpacing = 0.5f;
        assumedBlur = 1.0f;
    } else if (ownCopy) {
        image.copyTo(firstLevel);
    }
    const cv::Mat& source = ownCopy ? firstLevel : image;
    if (assumedBlur < par.baseSigma) {
        // Blurring from the source straight into the first level equals a copy
        // blurred in place.
        blurInto(source, firstLevel, std::sqrt(par.baseSigma * par.baseSigma - assumedBlur * assumedBlur));
    } else if (!ownCopy) {
        image.copyTo(firstLevel);
    }
    const int minSide = 2 * par.border + 2;
    while (octaves_[octave_].first.rows > minSide && octaves_[octave_].first.cols > minSide) {
        if (octaves_.size() == static_cast<size_t>(octave_) + 1) octaves_.emplace_back();
        detectOctaveKeypoints(octaves_[octave_].first, pixelSpacing, octaves_[octave_ + 1].first);
        pixelSpacing *= 2.0f;
        ++octave_;
    }
    octave_ = 0;
}

void HessianDetector::detectOctaveKeypoints(const cv::Mat& firstLevel, float pixelSpacing,
                                            cv::Mat& nextOctaveFirstLevel) {
    if (octaves_.size() <= static_cast<size_t>(octave_)) octaves_.resize(octave_ + 1);
    Octave& octave = octaves_[octave_];
    // Sized here, so the public views below and the buffers stay one storage.
    octave.visited.create(firstLevel.size(), CV_8U);
    for (cv::Mat& response : octave.responses) response.create(firstLevel.size(), CV_32F);
    visited = octave.visited;
    visited.setTo(0);
    curResponse = octave.responses[0];
    highResponse = octave.responses[1];
    lowResponse = octave.responses[2];
    const float step = std::pow(2.0f, 1.0f / static_cast<float>(par.scalesPerOctave));
    const float blurFactor = std::sqrt(step * step - 1.0f);
    // The level scale is carried in double and rounded to float where it is
    // used, so the top of the octave is 1.6, 2.0158737, 2.5398419, 3.2000003,
    // 4.0317478 rather than products rounded level by level.
    double sigma = par.baseSigma;
    levelImage = firstLevel;
    computeHessianResponse(levelImage, static_cast<float>(sigma * sigma), curResponse, vectorised);
    for (int i = 1; i <= par.scalesPerOctave + 1; ++i) {
        // Neither levelImage nor lowerLevelImage refers to this buffer now.
        cv::Mat& nextImage = octave.levels[(i - 1) % 3];
        blurInto(levelImage, nextImage, static_cast<float>(blurFactor * sigma));
        const double nextSigma = sigma * step;
        computeHessianResponse(nextImage, static_cast<float>(nextSigma * nextSigma), highResponse, vectorised);
        if (i >= 2) findLevelKeypoints(static_cast<float>(sigma), pixelSpacing);
        if (i == par.scalesPerOctave) halfInto(nextImage, nextOctaveFirstLevel);
        lowerLevelImage = levelImage;
        levelImage = nextImage;
        // The old low response becomes the buffer of the next high one.
        std::swap(lowResponse, curResponse);
        std::swap(curResponse, highResponse);
        sigma = nextSigma;
    }
}

void HessianDetector::findLevelKeypoints(float levelSigma, float pixelSpacing) {
    // A border below 2 would let the extremum search read outside the
    // responses.
    QUORUM_ASSERT(par.border >= 2);
    const int n = (par.useExtremaRadius && par.extremaRadius > 0) ? par.extremaRadius : 1;
    const int rows = curResponse.rows, cols = curResponse.cols;
    const int rowBegin = std::max(n + 1, par.border), rowEnd = std::min(rows - par.border, rows - n - 1);
    const int colBegin = std::max(n + 1, par.border), colEnd = std::min(cols - par.border, cols - n - 1);
    if (rowBegin >= rowEnd || colBegin >= colEnd) return;
    // The extremum tests only read the responses, so bands of rows are searched
    // side by side; the candidates are then refined one by one in row-major
    // order, as refinement marks visited positions.
    const int stripes = std::min(rowEnd - rowBegin, stripesFor(curResponse, 4));
    candidates_.resize(stripes);
    const bool vectorised = this->vectorised && cpuHasAvx2();
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& range) {
            for (int stripe = range.start; stripe < range.end; ++stripe) {
                std::vector<cv::Point>& found = candidates_[stripe];
                found.clear();
                const int first = rowBegin + (rowEnd - rowBegin) * stripe / stripes;
                const int end = rowBegin + (rowEnd - rowBegin) * (stripe + 1) / stripes;
                for (int r = first; r < end; ++r) {
                    const float* row = curResponse.ptr<float>(r);
                    int c = colBegin;
                    if (vectorised && n == 1) {
                        ResponseRows around;
                        const cv::Mat* levels[3] = {&lowResponse, &curResponse, &highResponse};
                        for (int l = 0; l < 3; ++l)
                            for (int dr = -1; dr <= 1; ++dr) around.at[l][dr + 1] = levels[l]->ptr<float>(r + dr);
                        c = extremaRowAvx2(around, r, c, colEnd, positiveLimit, negativeLimit, found);
                    }
                    for (; c < colEnd; ++c) {
                        const float v = row[c];
                        if (v > positiveLimit) {
                            if (isMax(v, curResponse, r, c, n) && isMax(v, lowResponse, r, c, n) &&
                                isMax(v, highResponse, r, c, n))
                                found.emplace_back(c, r);
                        } else if (v < negativeLimit) {
                            if (isMin(v, curResponse, r, c, n) && isMin(v, lowResponse, r, c, n) &&
                                isMin(v, highResponse, r, c, n))
                                found.emplace_back(c, r);
                        }
                    }
                }
            }
        },
        stripes);
    for (int stripe = 0; stripe < stripes; ++stripe)
        for (const cv::Point& p : candidates_[stripe]) localizeKeypoint(p.y, p.x, levelSigma, pixelSpacing);
}

void HessianDetector::localizeKeypoint(int r, int c, float levelSigma, float pixelSpacing) {
    const int rows = curResponse.rows, cols = curResponse.cols;
    float b[3] = {0.0f, 0.0f, 0.0f};
    float gx = 0.0f, gy = 0.0f, gs = 0.0f;
    for (int pass = 0; pass < 5; ++pass) {
        const float* c0 = curResponse.ptr<float>(r);
        const float* cu = curResponse.ptr<float>(r - 1);
        const float* cd = curResponse.ptr<float>(r + 1);
        const float* l0 = lowResponse.ptr<float>(r);
        const float* lu = lowResponse.ptr<float>(r - 1);
        const float* ld = lowResponse.ptr<float>(r + 1);
        const float* h0 = highResponse.ptr<float>(r);
        const float* hu = highResponse.ptr<float>(r - 1);
        const float* hd = highResponse.ptr<float>(r + 1);

        const float v2 = 2.0f * c0[c];
        const float dxx = c0[c - 1] - v2 + c0[c + 1];
        const float dyy = cu[c] - v2 + cd[c];
        const float dxy = 0.25f * (cd[c + 1] - cd[c - 1] - cu[c + 1] + cu[c - 1]);
        const float dss = l0[c] - v2 + h0[c];
        const float dxs = 0.25f * (h0[c + 1] - h0[c - 1] - l0[c + 1] + l0[c - 1]);
        const float dys = 0.25f * (hd[c] - hu[c] - ld[c] + lu[c]);
        gx = 0.5f * (c0[c + 1] - c0[c - 1]);
        gy = 0.5f * (cd[c] - cu[c]);
        gs = 0.5f * (h0[c] - l0[c]);

        if (pass == 0) {
            const float trace = dxx + dyy;
            const float edgeScore = trace * trace / (dxx * dyy - dxy * dxy);
            if (edgeScore >= edgeScoreLimit || edgeScore < 0.0f) return;
        }

        float A[9] = {dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss};
        b[0] = -gx;
        b[1] = -gy;
        b[2] = -gs;
        solveLinear3x3(A, b);
        if (std::isnan(b[0]) || std::isnan(b[1]) || std::isnan(b[2])) return;

        int newR = r, newC = c;
        if (b[0] > 0.6) {
            if (c >= cols - 3) return;
            newC = c + 1;
        }
        if (b[1] > 0.6) {
            if (r >= rows - 3) return;
            newR = r + 1;
        }
        if (b[0] < -0.6) {
            if (c <= 3) return;
            newC = c - 1;
        }
        if (b[1] < -0.6) {
            if (r <= 3) return;
            newR = r - 1;
        }
        if ((newR == r && newC == c) || pass == 4) break;
        r = newR;
        c = newC;
    }
    const float ox = b[0], oy = b[1], os = b[2];
    if (std::fabs(ox) > 1.5f || std::fabs(oy) > 1.5f || std::fabs(os) > 1.5f) return;

    const float response = curResponse.ptr<float>(r)[c] + 0.5f * (gx * ox + gy * oy + gs * os);
    if (std::fabs(response) < finalLimit) return;

    unsigned char& seen = visited.ptr<unsigned char>(r)[c];
    if (seen) return;
    seen = 1;

    const float scale = levelSigma * powf(2.0f, os / static_cast<float>(par.scalesPerOctave));
    const int type = getHessianPointType(levelImage.ptr<float>(r) + c, response);
    if (keypointCallback)
        keypointCallback->onHessianKeypointDetected(lowerLevelImage, (c + ox) * pixelSpacing,
                                                    (r + oy) * pixelSpacing, scale * pixelSpacing,
                                                    pixelSpacing, type, response);
}

cv::Mat HessianDetector::hessianResponse(const cv::Mat& image, float norm) {
    cv::Mat out;
    computeHessianResponse(image, norm, out, vectorised);
    return out;
}

bool isMax(float value, const cv::Mat& im, int r, int c, int radius) {
    for (int y = r - radius; y <= r + radius; ++y) {
        const float* row = im.ptr<float>(y);
        for (int x = c - radius; x <= c + radius; ++x)
            if (row[x] > value) return false;
    }
    return true;
}

bool isMin(float value, const cv::Mat& im, int r, int c, int radius) {
    for (int y = r - radius; y <= r + radius; ++y) {
        const float* row = im.ptr<float>(y);
        for (int x = c - radius; x <= c + radius; ++x)
            if (row[x] < value) return false;
    }
    return true;
}

int getHessianPointType(float* ptr, float value) {
    if (value < 0.0f) return 2;
    return (ptr[-1] - 2.0f * ptr[0] + ptr[1] < 0.0f) ? 0 : 1;
}

void solveLinear3x3(float* A, float* b) {
    auto swapRows = [&](int p, int q) {
        for (int k = 0; k < 3; ++k) std::swap(A[3 * p + k], A[3 * q + k]);
        std::swap(b[p], b[q]);
    };
    int pivot = 0;
    if (std::fabs(A[3]) > std::fabs(A[0])) pivot = 1;
    if (std::fabs(A[6]) > std::fabs(A[3 * pivot])) pivot = 2;
    if (pivot != 0) swapRows(0, pivot);
    for (int row = 1; row < 3; ++row) {
        const float f = A[3 * row] / A[0];
        A[3 * row] = 0.0f;
        A[3 * row + 1] -= f * A[1];
        A[3 * row + 2] -= f * A[2];
        b[row] -= f * b[0];
    }
    if (std::fabs(A[7]) > std::fabs(A[4])) swapRows(1, 2);
    const float f = A[7] / A[4];
    A[7] = 0.0f;
    A[8] -= f * A[5];
    b[2] -= f * b[1];

    b[2] = b[2] / A[8];
    b[1] = (b[1] - A[5] * b[2]) / A[4];
    b[0] = (b[0] - A[1] * b[1] - A[2] * b[2]) / A[0];
}

cv::Mat gaussianBlur(cv::Mat image, float sigma) {
    cv::Mat out;
    blurInto(image, out, sigma);
    return out;
}

void gaussianBlurInplace(cv::Mat& image, float sigma) { blurInto(image, image, sigma); }

cv::Mat halfImage(const cv::Mat& image) {
    cv::Mat out;
    halfInto(image, out);
    return out;
}

cv::Mat doubleImage(const cv::Mat& image) {
    const int rows = image.rows, cols = image.cols;
    cv::Mat out(2 * rows, 2 * cols, CV_32F);
    for (int r = 0; r < rows; ++r) {
        const float* in = image.ptr<float>(r);
        const float* below = image.ptr<float>(std::min(r + 1, rows - 1));
        float* even = out.ptr<float>(2 * r);
        float* odd = out.ptr<float>(2 * r + 1);
        for (int c = 0; c < cols; ++c) {
            const int right = std::min(c + 1, cols - 1);
            even[2 * c] = in[c];
            even[2 * c + 1] = 0.5f * (in[c] + in[right]);
            odd[2 * c] = 0.5f * (in[c] + below[c]);
            odd[2 * c + 1] = 0.25f * (in[c] + in[right] + below[c] + below[right]);
        }
    }
    return out;
}
