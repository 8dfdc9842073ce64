// The pyramid's Gaussian blur: a row pass into a ring of the kernel's length
// of filtered rows, then a column pass over the ring, one output row at a
// time, so the filtered rows stay in cache.
#include "src/detector/keypoints/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <immintrin.h>

#include "src/check.h"
#include "src/cpu.h"

namespace {

constexpr int kLanes = 8;

// Row pass of one row for columns [begin, end): out[x] is kx[0] in[x - shift]
// + kx[1] in[x - shift + 1] + ..., added in that order. Four vectors at a time keep four chains of dependent
// multiply-adds in flight.
__attribute__((target("avx2,fma"))) void rowPass(const float* in, int shift, const float* kx, int k, float* out,
                                                int begin, int end) {
    const __m256 zero = _mm256_setzero_ps();
    int x = begin;
    for (; x + 4 * kLanes <= end; x += 4 * kLanes) {
        const float* p = in + (x - shift);
        const __m256 k0 = _mm256_set1_ps(kx[0]);
        __m256 a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p), k0, zero);
        __m256 a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + kLanes), k0, zero);
        __m256 a2 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 2 * kLanes), k0, zero);
        __m256 a3 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 3 * kLanes), k0, zero);
        for (int j = 1; j < k; ++j) {
            const __m256 kj = _mm256_set1_ps(kx[j]);
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p + j), kj, a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + j + kLanes), kj, a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(p + j + 2 * kLanes), kj, a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(p + j + 3 * kLanes), kj, a3);
        }
        _mm256_storeu_ps(out + x, a0);
        _mm256_storeu_ps(out + x + kLanes, a1);
        _mm256_storeu_ps(out + x + 2 * kLanes, a2);
        _mm256_storeu_ps(out + x + 3 * kLanes, a3);
    }
    for (; x + kLanes <= end; x += kLanes) {
        const float* p = in + (x - shift);
        __m256 a = _mm256_fmadd_ps(_mm256_loadu_ps(p), _mm256_set1_ps(kx[0]), zero);
        for (int j = 1; j < k; ++j) a = _mm256_fmadd_ps(_mm256_loadu_ps(p + j), _mm256_set1_ps(kx[j]), a);
        _mm256_storeu_ps(out + x, a);
    }
    for (; x < end; ++x) {
        const float* p = in + (x - shift);
        float a = std::fma(kx[0], p[0], 0.0f);
        for (int j = 1; j < k; ++j) a = std::fma(kx[j], p[j], a);
        out[x] = a;
    }
}

// Column pass of one output row for columns [begin, width): rows[j] is the
// filtered row j below the output's (negative: above), ky[j] its weight; the
// centre's product first, then each mirrored pair's sum from the centre out.
__attribute__((target("avx2,fma"))) void columnPass(const float* const* rows, const float* ky, int radius, float* out,
                                                   int begin, int width) {
    const __m256 zero = _mm256_setzero_ps();
    int x = begin;
    for (; x + kLanes <= width; x += kLanes) {
        __m256 a = _mm256_fmadd_ps(_mm256_loadu_ps(rows[0] + x), _mm256_set1_ps(ky[0]), zero);
        for (int j = 1; j <= radius; ++j)
            a = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(rows[j] + x), _mm256_loadu_ps(rows[-j] + x)),
                                _mm256_set1_ps(ky[j]), a);
        _mm256_storeu_ps(out + x, a);
    }
    for (; x < width; ++x) {
        float a = std::fma(ky[0], rows[0][x], 0.0f);
        for (int j = 1; j <= radius; ++j) a = std::fma(rows[j][x] + rows[-j][x], ky[j], a);
        out[x] = a;
    }
}

// The column pass of two output rows at once, rows[0] centred on the first
// (out0) and rows[1] on the second (out1), with each output's operations as
// in columnPass. Step j adds rows j and -j to the first and rows 1 + j and
// 1 - j to the second, so each filtered row is loaded once for both.
__attribute__((target("avx2,fma"))) void columnPassTwoRows(const float* const* rows, const float* ky, int radius,
                                                          float* out0, float* out1, int width) {
    const __m256 zero = _mm256_setzero_ps();
    int x = 0;
    for (; x + 2 * kLanes <= width; x += 2 * kLanes) {
        const __m256 k0 = _mm256_set1_ps(ky[0]);
        // Rows j of the first output and 1 - j of the second, for the next step.
        __m256 lower0 = _mm256_loadu_ps(rows[1] + x), lower1 = _mm256_loadu_ps(rows[1] + x + kLanes);
        __m256 upper0 = _mm256_loadu_ps(rows[0] + x), upper1 = _mm256_loadu_ps(rows[0] + x + kLanes);
        __m256 a0 = _mm256_fmadd_ps(upper0, k0, zero), a1 = _mm256_fmadd_ps(upper1, k0, zero);
        __m256 b0 = _mm256_fmadd_ps(lower0, k0, zero), b1 = _mm256_fmadd_ps(lower1, k0, zero);
        for (int j = 1; j <= radius; ++j) {
            const __m256 kj = _mm256_set1_ps(ky[j]);
            const __m256 down0 = _mm256_loadu_ps(rows[j + 1] + x), down1 = _mm256_loadu_ps(rows[j + 1] + x + kLanes);
            const __m256 up0 = _mm256_loadu_ps(rows[-j] + x), up1 = _mm256_loadu_ps(rows[-j] + x + kLanes);
            a0 = _mm256_fmadd_ps(_mm256_add_ps(lower0, up0), kj, a0);
            a1 = _mm256_fmadd_ps(_mm256_add_ps(lower1, up1), kj, a1);
            b0 = _mm256_fmadd_ps(_mm256_add_ps(down0, upper0), kj, b0);
            b1 = _mm256_fmadd_ps(_mm256_add_ps(down1, upper1), kj, b1);
            lower0 = down0;
            lower1 = down1;
            upper0 = up0;
            upper1 = up1;
        }
        _mm256_storeu_ps(out0 + x, a0);
        _mm256_storeu_ps(out0 + x + kLanes, a1);
        _mm256_storeu_ps(out1 + x, b0);
        _mm256_storeu_ps(out1 + x + kLanes, b1);
    }
    columnPass(rows, ky, radius, out0, x, width);
    columnPass(rows + 1, ky, radius, out1, x, width);
}

}  // namespace

bool canBlurRows() {
    static const bool supported = cpuHasAvx2() && __builtin_cpu_supports("fma");
    return supported;
}

bool blurRowsMatchesOpenCv(int k, float sigma) {
    if (!canBlurRows()) return false;
    static std::mutex mutex;
    static std::vector<std::pair<std::pair<int, float>, bool>> probed;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& known : probed)
        if (known.first == std::make_pair(k, sigma)) return known.second;
    // Wide and tall enough for whole vectors, tails and both borders.
    cv::Mat probe(2 * k + 21, 4 * kLanes * 2 + 13, CV_32F);
    cv::RNG(7).fill(probe, cv::RNG::UNIFORM, -255.0f, 255.0f);
    cv::Mat expected, own(probe.size(), CV_32F);
    cv::GaussianBlur(probe, expected, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
    blurRows(probe, own, cv::getGaussianKernel(k, sigma, CV_32F), 0, probe.rows);
    const bool same = std::memcmp(own.data, expected.data, own.total() * own.elemSize()) == 0;
    probed.emplace_back(std::make_pair(k, sigma), same);
    return same;
}

void blurRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, int rowBegin, int rowEnd) {
    QUORUM_ASSERT(canBlurRows());
    QUORUM_ASSERT(src.type() == CV_32FC1 && dst.type() == CV_32FC1 && dst.size() == src.size());
    QUORUM_ASSERT(kernel.type() == CV_32F && kernel.isContinuous() && kernel.total() % 2 == 1);
    QUORUM_ASSERT(0 <= rowBegin && rowBegin <= rowEnd && rowEnd <= src.rows);
    // In place, an output row is written once every row the later outputs
    // read has been filtered, but only when one call goes through all rows.
    QUORUM_ASSERT(src.data != dst.data || (rowBegin == 0 && rowEnd == src.rows));
    if (rowBegin == rowEnd || src.cols == 0) return;
    // OpenCV leaves a single row or column unfiltered across it: its kernel
    // there is the single weight 1.
    static const float one = 1.0f;
    const int width = src.cols, height = src.rows;
    const int k = width == 1 ? 1 : static_cast<int>(kernel.total());
    const int radius = height == 1 ? 0 : static_cast<int>(kernel.total()) / 2;
    const float* kx = width == 1 ? &one : kernel.ptr<float>();
    const float* ky = height == 1 ? &one : kernel.ptr<float>() + radius;
    const int reach = k / 2; // columns of border on each side of a row
    // Columns [inner, outer) read the source row directly; those nearer a
    // side read a copy with that side's border replicated.
    const int inner = std::min(width, (reach + kLanes - 1) / kLanes * kLanes);
    const int outer = std::max(inner, width - reach);
    // Kept per thread (bands run on OpenCV's threads), so that a frame's
    // blurs allocate nothing once the sizes have been seen; every element
    // read below is written first in this call.
    struct Scratch {
        std::vector<float> left, right, ring;
        std::vector<const float*> taps;
    };
    thread_local Scratch scratch;
    std::vector<float>& left = scratch.left;
    std::vector<float>& right = scratch.right;
    std::vector<float>& ring = scratch.ring;
    std::vector<const float*>& taps = scratch.taps;
    left.resize(static_cast<size_t>(inner + 2 * reach));
    right.resize(static_cast<size_t>(width - outer + 2 * reach));
    const int span = 2 * radius + 2; // filtered rows the ring holds: two outputs' reach
    ring.resize(static_cast<size_t>(span) * width);
    taps.resize(static_cast<size_t>(span));
    const int first = rowBegin - radius; // the ring's first source row, slot 0
    auto slot = [&](int y) { return ring.data() + static_cast<size_t>((y - first) % span) * width; };
    auto column = [&](const float* in, int c) { return in[std::clamp(c, 0, width - 1)]; };
    auto filterRow = [&](int y) {
        const float* in = src.ptr<float>(std::clamp(y, 0, height - 1));
        float* out = slot(y);
        // Output column x reads source columns x - reach ... x + reach.
        for (int i = 0; i < inner + 2 * reach; ++i) left[i] = column(in, i - reach);
        rowPass(left.data(), 0, kx, k, out, 0, inner);
        rowPass(in, reach, kx, k, out, inner, outer);
        for (int i = 0; i < width - outer + 2 * reach; ++i) right[i] = column(in, outer + i - reach);
        rowPass(right.data(), outer, kx, k, out, outer, width);
    };
    for (int y = first; y < rowBegin + radius; ++y) filterRow(y);
    for (int y = rowBegin; y < rowEnd; y += 2) {
        const bool two = y + 1 < rowEnd;
        filterRow(y + radius);
        if (two) filterRow(y + 1 + radius);
        for (int j = -radius; j <= radius + (two ? 1 : 0); ++j) taps[j + radius] = slot(y + j);
        if (two)
            columnPassTwoRows(taps.data() + radius, ky, radius, dst.ptr<float>(y), dst.ptr<float>(y + 1), width);
        else
            columnPass(taps.data() + radius, ky, radius, dst.ptr<float>(y), 0, width);
    }
}
