#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The KCF tracker's grey float frame (0..255), reduced by 0.5 for large
// targets, converted only where windows are cut from it: a window is a small
// part of a large frame.
class WorkingImage {
public:
    // Starts a frame (kept as a header); an empty frame gives an empty image.
    void start(const cv::Mat& frame, bool half);
    // Of the size converting the whole frame gives; only the pixels of the
    // regions filled since start() are set.
    const cv::Mat& image() const { return half_ ? half_image_ : float_; }
    // Sets the pixels of region (inside image()) to the bits converting the
    // whole frame gives them.
    void fill(const cv::Rect& region);

private:
    // float_ over region of the frame.
    void fill_float(const cv::Rect& region);

    bool half_ = false;
    cv::Mat frame_;
    cv::Mat grey_;               // grey conversion of a colour frame
    cv::Mat float_;              // grey frame as float
    cv::Mat half_image_;         // float_ reduced by 0.5
    std::vector<float> reduced_; // a part of float_ reduced by 0.5
};
