#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "src/kcf/gradient.h"

// HOG-family features of a grey patch, one matrix per channel.
class FHoG {
public:
    // image: grey values 0..255 (any depth; colour votes with its strongest
    // channel). variant 0: orientation histograms (nOrients channels);
    // 1: HOG (4 nOrients); 2: FHOG without its zero plane (3 nOrients + 4);
    // other: all 3 nOrients + 5 FHOG planes. Every map has rows / binSize rows
    // and cols / binSize columns. Images under 2 x 2 give an empty list.
    static std::vector<cv::Mat> extract(const cv::Mat& image, int variant = 2, int binSize = 4, int nOrients = 9,
                                        int softBin = -1, float clip = 0.2f);
    // The same maps, in matrices and scratch of this object that the next
    // call overwrites; once the patch size settles it allocates nothing.
    // With a window (32F, of the maps' size) every map comes multiplied by
    // it, as cv::multiply(map, window) gives, in the pass that lays it out.
    const std::vector<cv::Mat>& compute(const cv::Mat& image, int variant = 2, int binSize = 4, int nOrients = 9,
                                        int softBin = -1, float clip = 0.2f, const cv::Mat& window = cv::Mat());

private:
    std::vector<float> buffer_;  // I, M, O and H of the kit
    cv::Mat source_;             // the image as float, when it is not
    std::vector<cv::Mat> planes_;
    GradientScratch scratch_;
    std::vector<cv::Mat> maps_;
};
