// SIFT-like descriptors of similarity-normalised patches.
#include "src/detector/keypoints/siftdesc.h"
#include <algorithm>
#include <cmath>

#include "src/detector/keypoints/arctan.h"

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
      cellWeight(2 * size) {
    CV_Assert(cells > 0 && bins > 0 && size >= 2);
    computeCircularGaussMask(mask);
    precomputeBinsAndWeights();
}

void SIFTDescriptor::computeSiftDescriptor(cv::Mat& patch) {
    CV_Assert(patch.type() == CV_32FC1 && patch.rows == patchSize && patch.cols == patchSize);
    CV_Assert(grad.type() == CV_32FC1 && grad.size() == patch.size() && ori.type() == CV_32FC1 &&
              ori.size() == patch.size() && ori.isContinuous());
    float mean, deviation;
    photometricallyNormalize(patch, mask, mean, deviation);

    const int last = patchSize - 1;
    const int stride = static_cast<int>(patch.step1());
    for (int r = 0; r < patchSize; ++r) {
        const float* p = patch.ptr<float>(r);
        float* g = grad.ptr<float>(r);
        float* dx = gradX.data() + r * patchSize;
        float* dy = gradY.data() + r * patchSize;
        for (int c = 0; c < patchSize; ++c) {
            dx[c] = centralDifference(p + c, c, last, 1);
            dy[c] = centralDifference(p + c, r, last, stride);
            g[c] = std::sqrt(dx[c] * dx[c] + dy[c] * dy[c]);
        }
    }
    // The angle is the costliest step of the descriptor: all of them at once,
    // several to an instruction.
    atan2Many(gradY.data(), gradX.data(), ori.ptr<float>(), patchSize * patchSize);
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
    const int upper = patchSize; // offset of the upper-cell half of the tables
    const float bins = static_cast<float>(angleBins);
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
            // a >= angleBins / 2 since the angle is at least -pi: truncation is floor.
            const float a = (o[c] + kTwoPi) * bins / kTwoPi;
            const int bin = static_cast<int>(a);
            const float fa = a - bin;
            const float lowShare = 1.0f - fa;
            const int bin0 = wrapBin(bin, angleBins), bin1 = wrapBin(bin + 1, angleBins);
            const int colCells[2] = {cellIndex[c], cellIndex[upper + c]};
            const float colWeights[2] = {cellWeight[c], cellWeight[upper + c]};
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 2; ++x) {
                    const float weight = rowWeights[y] * colWeights[x] * w;
                    if (!(weight > 0.0f)) continue;
                    float* cell = rowEntries[y] + colCells[x];
                    cell[bin0] += weight * lowShare;
                    cell[bin1] += weight * fa;
                }
            }
        }
    }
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

void photometricallyNormalize(cv::Mat& image, const cv::Mat& weightMask, float& mean, float& deviation) {
    CV_Assert(image.type() == CV_32FC1 && weightMask.type() == CV_32FC1 && image.size() == weightMask.size());
    float sum = 0.0f;
    int count = 0;
    for (int r = 0; r < image.rows; ++r) {
        const float* p = image.ptr<float>(r);
        const float* w = weightMask.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c) {
            if (w[c] > 0.0f) {
                sum += p[c];
                ++count;
            }
        }
    }
    // An empty mask has no statistics; the image is left as it is.
    if (count == 0) {
        mean = 0.0f;
        deviation = 0.0f;
        return;
    }
    mean = sum / count;
    float var = 0.0f;
    for (int r = 0; r < image.rows; ++r) {
        const float* p = image.ptr<float>(r);
        const float* w = weightMask.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c) {
            if (w[c] > 0.0f) {
                const float d = mean - p[c];
                var += d * d;
            }
        }
    }
    deviation = std::sqrt(var / count);
    if (deviation < 0.0001) return;
    const float gain = 50.0f / deviation;
    for (int r = 0; r < image.rows; ++r) {
        float* p = image.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c)
            p[c] = std::min(255.0f, std::max(0.0f, (p[c] - mean) * gain + 128.0f));
    }
}
