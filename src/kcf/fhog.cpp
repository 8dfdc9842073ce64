// FHOG features of an image patch for the KCF tracker.
#include "src/kcf/fhog.h"

#include <algorithm>
#include <iostream>

#include <opencv2/core/hal/intrin.hpp>

#include "src/check.h"

namespace {

// map(r, c) = plane[c * rows + r] * window(r, c): a column-major plane laid
// out row-major and windowed, 4 x 4 blocks at a time.
void windowed_transpose(const float* plane, const cv::Mat& window, cv::Mat& map)
{
    const int rows = map.rows, cols = map.cols;
    auto at = [&](int r, int c) { return plane[static_cast<size_t>(c) * rows + r]; };
    int r = 0;
#if CV_SIMD128
    for (; r + 4 <= rows; r += 4) {
        int c = 0;
        for (; c + 4 <= cols; c += 4) {
            cv::v_float32x4 columns[4], lanes[4];
            for (int k = 0; k < 4; ++k)
                columns[k] = cv::v_load(&plane[static_cast<size_t>(c + k) * rows + r]);
            cv::v_transpose4x4(columns[0], columns[1], columns[2], columns[3], lanes[0], lanes[1], lanes[2],
                               lanes[3]);
            for (int k = 0; k < 4; ++k)
                cv::v_store(map.ptr<float>(r + k) + c, lanes[k] * cv::v_load(window.ptr<float>(r + k) + c));
        }
        for (; c < cols; ++c)
            for (int k = r; k < r + 4; ++k)
                map.ptr<float>(k)[c] = at(k, c) * window.ptr<float>(k)[c];
    }
#endif
    for (; r < rows; ++r) {
        const float* w = window.ptr<float>(r);
        float* out = map.ptr<float>(r);
        for (int c = 0; c < cols; ++c)
            out[c] = at(r, c) * w[c];
    }
}

}  // namespace

std::vector<cv::Mat> FHoG::extract(const cv::Mat& image, int variant, int binSize, int nOrients, int softBin,
                                   float clip)
{
    FHoG features;
    return features.compute(image, variant, binSize, nOrients, softBin, clip);
}

const std::vector<cv::Mat>& FHoG::compute(const cv::Mat& image, int variant, int binSize, int nOrients, int softBin,
                                          float clip, const cv::Mat& window)
{
    if (image.cols < 2 || image.rows < 2) {
        std::cerr << "I must be at least 2x2." << std::endl;
        maps_.clear();
        return maps_;
    }
    if (binSize < 1 || nOrients < 1) {
        std::cerr << "FHoG: the bin size and the orientation count must be positive." << std::endl;
        maps_.clear();
        return maps_;
    }
    const int rows = image.rows;
    const int cols = image.cols;
    const int depth = image.channels();
    const int hb = rows / binSize;
    const int wb = cols / binSize;
    int channels = variant == 0 ? nOrients : variant == 1 ? 4 * nOrients : 3 * nOrients + 5;
    const size_t n = static_cast<size_t>(rows) * cols;
    const size_t nh = static_cast<size_t>(hb) * wb;

    // I, M, O and H in one buffer, all written in full but the parts of H
    // that need zeros: the histograms gradHist adds to, and the last FHOG
    // plane, which the kit leaves alone and variant 2 drops.
    buffer_.resize(n * (depth + 2) + nh * channels);
    float* I = buffer_.data();
    float* M = I + n * depth;
    float* O = M + n;
    float* H = O + n;
    if (variant == 0)
        std::fill(H, H + nh * channels, 0.f);
    else if (variant != 1 && variant != 2)
        std::fill(H + nh * (channels - 1), H + nh * channels, 0.f);

    // Column-major planes are row-major transposes.
    const cv::Mat* source = &image;
    if (image.depth() != CV_32F) {
        image.convertTo(source_, CV_32F);
        source = &source_;
    }
    if (depth == 1) {
        cv::Mat plane(cols, rows, CV_32F, I);
        cv::transpose(*source, plane);
    } else {
        cv::split(*source, planes_);
        for (int c = 0; c < depth; ++c) {
            cv::Mat plane(cols, rows, CV_32F, I + c * n);
            cv::transpose(planes_[c], plane);
        }
    }
    for (size_t i = 0; i < n * depth; ++i)
        I[i] /= 255.f;

    gradMag(I, M, O, rows, cols, depth, true, scratch_);
    if (variant == 0) {
        gradHist(M, O, H, rows, cols, binSize, nOrients, softBin, false, scratch_);
    } else if (variant == 1) {
        hog(M, O, H, rows, cols, binSize, nOrients, softBin, false, clip, scratch_);
    } else {
        fhog(M, O, H, rows, cols, binSize, nOrients, softBin, clip, scratch_);
        if (variant == 2)
            --channels;
    }

    // The maps of the last call keep their storage when the size repeats.
    QUORUM_ASSERT(window.empty() || (window.type() == CV_32FC1 && window.rows == hb && window.cols == wb));
    maps_.resize(channels);
    for (int k = 0; k < channels; ++k) {
        cv::Mat& map = maps_[k];
        map.create(hb, wb, CV_32F);
        if (nh == 0)
            continue;
        const float* plane = H + k * nh;
        if (window.empty()) {
            cv::transpose(cv::Mat(wb, hb, CV_32F, const_cast<float*>(plane)), map);
            continue;
        }
        windowed_transpose(plane, window, map);
    }
    return maps_;
}
