// FHOG features of an image patch for the KCF tracker.
#include "src/kcf/fhog.h"

#include <algorithm>
#include <iostream>

#include "src/check.h"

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

    // I, M, O and H in one buffer. Only H needs zeros (the kit adds to it,
    // and leaves the last FHOG plane alone); the rest is written in full.
    buffer_.resize(n * (depth + 2) + nh * channels);
    float* I = buffer_.data();
    float* M = I + n * depth;
    float* O = M + n;
    float* H = O + n;
    std::fill(H, H + nh * channels, 0.f);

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
        for (int r = 0; r < hb; ++r) {
            const float* w = window.ptr<float>(r);
            float* out = map.ptr<float>(r);
            for (int c = 0; c < wb; ++c)
                out[c] = plane[static_cast<size_t>(c) * hb + r] * w[c];
        }
    }
    return maps_;
}
