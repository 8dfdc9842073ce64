#pragma once

#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "tools/eval/polygon.h"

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
    void write(const cv::Mat& frame, int index, const Polygon& truth, const std::vector<Polygon>& regions);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> names_;
    bool truthLegend_;
    cv::VideoWriter writer_;
    cv::Mat canvas_;
};
