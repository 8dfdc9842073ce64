#pragma once

#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "tools/eval/explain.h"
#include "tools/eval/polygon.h"

// A region's outline, sub-pixel accurate; nothing for fewer than two vertices.
void draw_region(cv::Mat& img, const Polygon& p, const cv::Scalar& colour, int thickness);
// Text with a dark outline, readable on any frame.
void draw_label(cv::Mat& img, const std::string& s, cv::Point at, const cv::Scalar& colour);

// A video of the sequence with the ground truth (white) and every tracker's
// region in its own colour, a legend and the frame number.
class OverlayVideo {
public:
    // Throws InputError when the file cannot be opened for writing.
    // `truthLegend`: the sequence has a ground truth to name in the legend.
    OverlayVideo(const std::string& path, const cv::Size& frameSize, double fps, std::vector<std::string> names,
                 bool truthLegend);
    // `regions` holds one region per tracker (empty: none on this frame);
    // `index` counts from 0 and is shown from 1.
    // `explained`, when given, adds Quorum's parts and state (draw_explanation).
    void write(const cv::Mat& frame, int index, const Polygon& truth, const std::vector<Polygon>& regions,
               const FrameExplanation* explained = nullptr);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> names_;
    bool truthLegend_;
    cv::VideoWriter writer_;
    cv::Mat canvas_;
};
