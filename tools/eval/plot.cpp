// The success plot, drawn with OpenCV.
#include "tools/eval/plot.h"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/eval/files.h"
#include "tools/eval/sequence.h"

namespace {

// The margins leave a plot area of 630 by 435 pixels: 720 - 70 - 20 and 540 - 45 - 60.
constexpr int kWidth = 720, kHeight = 540;
constexpr int kLeft = 70, kRight = 20, kTop = 45, kBottom = 60;
const cv::Scalar kBlack(0, 0, 0), kGrid(220, 220, 220);

// Maps plot coordinates in [0, 1] to pixels, with y flipped because image rows grow downwards.
// Adding 0.5 before the cast rounds to the nearest pixel: (0, 0) gives (70, 480) and (1, 1) gives
// (700, 45).
cv::Point to_pixel(double x, double y)
{
    const double w = kWidth - kLeft - kRight, h = kHeight - kTop - kBottom;
    return {kLeft + static_cast<int>(x * w + 0.5), kTop + static_cast<int>((1 - y) * h + 0.5)};
}

}  // namespace

void plot_text(cv::Mat& img, const std::string& s, cv::Point at, double scale, const cv::Scalar& colour, bool centred)
{
    int base = 0;
    const cv::Size size = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &base);
    // Centring moves the text sideways only; at.y stays the baseline.
    if (centred)
        at.x -= size.width / 2;
    cv::putText(img, s, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1, cv::LINE_AA);
}

cv::Scalar tracker_colour(size_t i)
{
    // Red, blue, green, orange, magenta, brown, cyan, grey, olive, pink.
    static const cv::Scalar palette[] = {
        {40, 40, 220}, {200, 90, 30},  {50, 160, 40}, {0, 140, 255}, {180, 50, 200},
        {40, 80, 140}, {200, 200, 0},  {60, 60, 60},  {0, 130, 130}, {160, 120, 255}};
    // Wraps round after ten trackers, so index 10 has the colour of index 0.
    return palette[i % (sizeof palette / sizeof palette[0])];
}

cv::Mat draw_plot(const std::vector<PlotCurve>& curves, const PlotAxes& axes)
{
    cv::Mat img(kHeight, kWidth, CV_8UC3, cv::Scalar(255, 255, 255));
    char label[64];
    for (int i = 0; i <= axes.xTicks; ++i) {
        // v is the position as a fraction of the axis, and only the label is scaled by xMax: with
        // xMax 50 and 10 ticks, i = 3 is drawn at 0.3 and labelled 15.
        const double v = static_cast<double>(i) / axes.xTicks;
        cv::line(img, to_pixel(v, 0), to_pixel(v, 1), kGrid, 1);
        std::snprintf(label, sizeof label, axes.xMax > 1 ? "%.0f" : "%.1f", v * axes.xMax);
        plot_text(img, label, to_pixel(v, 0) + cv::Point(0, 20), 0.45, kBlack, true);
    }
    for (int i = 0; i <= 10; ++i) {
        const double v = i / 10.0;
        cv::line(img, to_pixel(0, v), to_pixel(1, v), kGrid, 1);
        std::snprintf(label, sizeof label, "%.1f", v);
        plot_text(img, label, to_pixel(0, v) + cv::Point(-34, 5), 0.45, kBlack, false);
    }
    // Drawn after the grid, so the frame covers the outermost grid lines.
    cv::rectangle(img, to_pixel(0, 1), to_pixel(1, 0), kBlack, 1);
    plot_text(img, axes.title, {kWidth / 2, 28}, 0.7, kBlack, true);
    plot_text(img, axes.xLabel, {kLeft + (kWidth - kLeft - kRight) / 2, kHeight - 15}, 0.55, kBlack, true);
    plot_text(img, axes.yLabel, {8, kTop - 12}, 0.5, kBlack, false);

    std::vector<const PlotCurve*> order;
    for (const PlotCurve& c : curves)
        order.push_back(&c);
    // Sorts pointers, leaving the caller's curves as they are. Being stable, it keeps equal scores
    // in input order, and curves and legend share the result.
    std::stable_sort(order.begin(), order.end(),
                     [](const PlotCurve* a, const PlotCurve* b) { return a->score > b->score; });

    for (const PlotCurve* c : order) {
        std::vector<cv::Point> line;
        // Spreads the points over the full width: with 51 values, index 25 lands at 0.5. The
        // minimum of 1 avoids 0 / 0 for a single point.
        const double last = std::max<size_t>(1, c->y.size() - 1);
        for (size_t i = 0; i < c->y.size(); ++i)
            line.push_back(to_pixel(i / last, c->y[i]));
        cv::polylines(img, line, false, tracker_colour(c->colour), 2, cv::LINE_AA);
    }

    const int rows = static_cast<int>(order.size());
    // The lower legend grows upwards with its rows: three rows start at (500, 408), 72 pixels
    // above the bottom of the plot area. The upper one starts at (500, 57) whatever its length.
    const cv::Point legend = axes.legendBelow ? to_pixel(1, 0) + cv::Point(-200, -12 - 20 * rows)
                                              : to_pixel(1, 1) + cv::Point(-200, 12);
    for (size_t k = 0; k < order.size(); ++k) {
        const cv::Point row = legend + cv::Point(0, static_cast<int>(k) * 20);
        cv::line(img, row + cv::Point(0, 8), row + cv::Point(24, 8), tracker_colour(order[k]->colour), 2, cv::LINE_AA);
        std::snprintf(label, sizeof label, " [%.3f]", order[k]->score);
        plot_text(img, order[k]->name + label, row + cv::Point(30, 13), 0.45, kBlack, false);
    }
    return img;
}

void write_plot(const std::string& path, const std::vector<PlotCurve>& curves, const PlotAxes& axes)
{
    std::vector<uchar> png;
    // Encoding in memory first means that no file is touched when it fails.
    if (!cv::imencode(".png", draw_plot(curves, axes), png))
        throw InputError("cannot write " + path + ": PNG encoding failed");
    write_file(path, std::string(png.begin(), png.end()));
}

PlotAxes success_axes(const std::string& title) { return {title, "Overlap threshold", "Success rate", 1, 10, false}; }

PlotAxes precision_axes(const std::string& title)
{
    return {title, "Location error threshold (pixels)", "Precision", kPrecisionMaxPixels, 10, true};
}

std::vector<double> precision_curve(const std::vector<double>& centreErrors)
{
    std::vector<double> curve;
    // Includes both ends, giving 51 values whose index is the threshold in pixels. This is the
    // even spacing draw_plot assumes.
    for (int px = 0; px <= kPrecisionMaxPixels; ++px)
        curve.push_back(precision_at(centreErrors, px));
    return curve;
}
