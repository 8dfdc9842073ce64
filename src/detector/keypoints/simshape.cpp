// Similarity-normalised patches sampled around keypoints.
#include "src/detector/keypoints/simshape.h"
#include <algorithm>
#include <cmath>
#include <vector>

#include <immintrin.h>

#include "src/cpu.h"

SimShape::SimShape(int size, float regionScale)
    : patch(size, size, CV_32F), patchSize(size), measureRegionScale(regionScale) {}

bool SimShape::normalize(const cv::Mat& img, float x, float y, float s) {
    const float m = std::ceil(s * measureRegionScale);
    const float step = (2.0f * m + 1.0f) / static_cast<float>(patchSize);
    return interpolate(img, x, y, step, 0.0f, 0.0f, step, patch);
}

namespace {

// Per thread, reused from patch to patch: the sample columns of an unsheared
// grid and the two source rows last interpolated along them.
struct ColumnSampler {
    std::vector<int> x0;
    std::vector<float> fx;
    std::vector<unsigned char> inside;
    std::vector<float> rows[2];
    int rowIndex[2] = {-1, -1};
};

// Source row y of im interpolated at every sample column (0 where a column lies outside).
const float* interpolatedRow(const cv::Mat& im, int y, int keep, ColumnSampler& s) {
    for (int k = 0; k < 2; ++k)
        if (s.rowIndex[k] == y) return s.rows[k].data();
    const int k = s.rowIndex[0] == keep ? 1 : 0;
    const float* src = im.ptr<float>(y);
    float* h = s.rows[k].data();
    const int cols = static_cast<int>(s.x0.size());
    for (int i = 0; i < cols; ++i)
        h[i] = s.inside[i] ? (1.0f - s.fx[i]) * src[s.x0[i]] + s.fx[i] * src[s.x0[i] + 1] : 0.0f;
    s.rowIndex[k] = y;
    return h;
}

__attribute__((target("avx2"))) void blendRowsAvx2(const float* top, const float* bottom, float fy, int n,
                                                   float* out) {
    const __m256 upper = _mm256_set1_ps(1.0f - fy), lower = _mm256_set1_ps(fy);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_mul_ps(upper, _mm256_loadu_ps(top + i)),
                                                _mm256_mul_ps(lower, _mm256_loadu_ps(bottom + i))));
    for (; i < n; ++i) out[i] = (1.0f - fy) * top[i] + fy * bottom[i];
}

void blendRows(const float* top, const float* bottom, float fy, int n, float* out) {
    if (cpuHasAvx2()) {
        blendRowsAvx2(top, bottom, fy, n, out);
        return;
    }
    for (int i = 0; i < n; ++i) out[i] = (1.0f - fy) * top[i] + fy * bottom[i];
}

// One row of samples at (rx + i a11, ry + i a21), each on its own.
bool sampleRowPointwise(const cv::Mat& im, float rx, float ry, float a11, float a21, int halfCols, float* out,
                        int cols) {
    const float maxX = static_cast<float>(im.cols - 1), maxY = static_cast<float>(im.rows - 1);
    bool outside = false;
    for (int i = -halfCols; i < cols - halfCols; ++i) {
        const float wx = rx + i * a11;
        const float wy = ry + i * a21;
        if (wx >= 0.0f && wy >= 0.0f && wx < maxX && wy < maxY) {
            const int x0 = static_cast<int>(wx), y0 = static_cast<int>(wy);
            const float fx = wx - x0, fy = wy - y0;
            const float* top = im.ptr<float>(y0) + x0;
            const float* bottom = im.ptr<float>(y0 + 1) + x0;
            out[i + halfCols] = (1.0f - fy) * ((1.0f - fx) * top[0] + fx * top[1]) +
                                fy * ((1.0f - fx) * bottom[0] + fx * bottom[1]);
        } else {
            out[i + halfCols] = 0.0f;
            outside = true;
        }
    }
    return outside;
}

}  // namespace

bool interpolate(const cv::Mat& im, float ofsx, float ofsy, float a11, float a12, float a21, float a22,
                 cv::Mat& res) {
    CV_Assert(im.type() == CV_32FC1 && res.type() == CV_32FC1);
    bool outside = false;
    const int halfRows = res.rows / 2, halfCols = res.cols / 2;
    // floor(w) >= 0 and floor(w) < n - 1 are w >= 0 and w < n - 1; tested in
    // float, so a NaN or a far-off sample never reaches an int.
    const float maxX = static_cast<float>(im.cols - 1), maxY = static_cast<float>(im.rows - 1);
    // Without shear every row samples the same columns (ofsx + j * 0 is ofsx
    // unless ofsx is a zero) and every sample of a row has y = ry + i * 0 = ry
    // (ry not a zero): the source rows are interpolated along the columns once
    // and then blended row by row, with the operations of a sample on its own.
    const bool separable = a12 == 0.0f && a21 == 0.0f && ofsx != 0.0f;
    thread_local ColumnSampler sampler;
    if (separable) {
        const size_t cols = static_cast<size_t>(res.cols);
        sampler.x0.resize(cols);
        sampler.fx.resize(cols);
        sampler.inside.resize(cols);
        for (std::vector<float>& row : sampler.rows) row.resize(cols);
        sampler.rowIndex[0] = sampler.rowIndex[1] = -1;
        for (int i = -halfCols; i < res.cols - halfCols; ++i) {
            const float wx = ofsx + i * a11;
            const bool inside = wx >= 0.0f && wx < maxX;
            const int x0 = inside ? static_cast<int>(wx) : 0;
            sampler.inside[i + halfCols] = inside;
            sampler.x0[i + halfCols] = x0;
            sampler.fx[i + halfCols] = inside ? wx - x0 : 0.0f;
            outside = outside || !inside;
        }
    }
    const bool someColumnOutside = outside;
    outside = false;
    // The grid runs from -half over exactly rows (cols) samples, so an even
    // patch side stays inside the patch.
    for (int j = -halfRows; j < res.rows - halfRows; ++j) {
        const float rx = ofsx + j * a12;
        const float ry = ofsy + j * a22;
        float* out = res.ptr<float>(j + halfRows);
        if (a21 == 0.0f && ry != 0.0f) {
            if (!(ry >= 0.0f && ry < maxY)) {
                std::fill(out, out + res.cols, 0.0f);
                outside = true;
                continue;
            }
            const int y0 = static_cast<int>(ry);
            const float fy = ry - y0;
            if (separable) {
                const float* top = interpolatedRow(im, y0, y0 + 1, sampler);
                const float* bottom = interpolatedRow(im, y0 + 1, y0, sampler);
                blendRows(top, bottom, fy, res.cols, out);
                outside = outside || someColumnOutside;
                continue;
            }
            const float* top = im.ptr<float>(y0);
            const float* bottom = im.ptr<float>(y0 + 1);
            for (int i = -halfCols; i < res.cols - halfCols; ++i) {
                const float wx = rx + i * a11;
                if (wx >= 0.0f && wx < maxX) {
                    const int x0 = static_cast<int>(wx);
                    const float fx = wx - x0;
                    out[i + halfCols] = (1.0f - fy) * ((1.0f - fx) * top[x0] + fx * top[x0 + 1]) +
                                        fy * ((1.0f - fx) * bottom[x0] + fx * bottom[x0 + 1]);
                } else {
                    out[i + halfCols] = 0.0f;
                    outside = true;
                }
            }
            continue;
        }
        outside = sampleRowPointwise(im, rx, ry, a11, a21, halfCols, out, res.cols) || outside;
    }
    return outside;
}
