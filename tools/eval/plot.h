#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/eval/scoring.h"

// Text in the plots' font, its baseline starting at `at` (or centred on it).
void plot_text(cv::Mat& img, const std::string& s, cv::Point at, double scale, const cv::Scalar& colour, bool centred);

// Colour of the i-th tracker in the plot and the video (BGR).
cv::Scalar tracker_colour(size_t i);

struct PlotCurve {
    std::string name;
    SuccessCurve success;
    double auc = 0;
    size_t colour = 0;  // index for tracker_colour
};

// An OTB-style success plot: success rate against the overlap threshold,
// one curve per tracker, legend ordered by AUC. Returns the image.
cv::Mat draw_success_plot(const std::vector<PlotCurve>& curves, const std::string& title);

// Writes the plot as PNG; false when the file cannot be written.
bool write_success_plot(const std::string& path, const std::vector<PlotCurve>& curves, const std::string& title);
