#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/eval/scoring.h"

// Text in the plots' font, its baseline starting at `at` (or centred on it).
void plot_text(cv::Mat& img, const std::string& s, cv::Point at, double scale, const cv::Scalar& colour, bool centred);

// Colour of the i-th tracker in the plot and the video (BGR).
cv::Scalar tracker_colour(size_t i);

// One tracker's curve: y at evenly spaced x from 0 to the axes' xMax.
struct PlotCurve {
    std::string name;
    std::vector<double> y;
    double score = 0;   // shown in the legend, which it orders
    size_t colour = 0;  // index for tracker_colour
};

struct PlotAxes {
    std::string title, xLabel, yLabel;
    double xMax = 1;
    int xTicks = 10;           // grid lines across
    bool legendBelow = false;  // for rising curves, which fill the top right
};

// An OTB-style plot of rates in [0, 1], one curve per tracker, legend
// ordered by score. Returns the image.
cv::Mat draw_plot(const std::vector<PlotCurve>& curves, const PlotAxes& axes);

// Writes the plot as PNG; throws InputError when the file cannot be written.
void write_plot(const std::string& path, const std::vector<PlotCurve>& curves, const PlotAxes& axes);

// The axes of the success plot (overlap thresholds 0..1, score: AUC) and of
// the precision plot (centre-error thresholds 0..kPrecisionMaxPixels px,
// score: precision at 20 px).
PlotAxes success_axes(const std::string& title);
PlotAxes precision_axes(const std::string& title);
constexpr int kPrecisionMaxPixels = 50;

// Precision at 0, 1, ..., kPrecisionMaxPixels pixels.
std::vector<double> precision_curve(const std::vector<double>& centreErrors);
