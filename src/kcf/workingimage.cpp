// The KCF tracker's working image, converted region by region.
#include "src/kcf/workingimage.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "src/check.h"

void WorkingImage::start(const cv::Mat& frame, bool half)
{
    half_ = half;
    if (frame.empty()) {
        frame_.release();
        float_.release();
        half_image_.release();
        return;
    }
    frame_ = frame;
    float_.create(frame.size(), CV_32F);
    if (frame.channels() != 1)
        grey_.create(frame.size(), frame.depth());
    // The size cv::resize gives for a factor of 0.5.
    if (half)
        half_image_.create(cv::saturate_cast<int>(frame.rows * 0.5), cv::saturate_cast<int>(frame.cols * 0.5), CV_32F);
}

void WorkingImage::fill_float(const cv::Rect& region)
{
    const cv::Mat frame = frame_(region);
    cv::Mat grey = frame;
    if (frame.channels() != 1) {
        grey = grey_(region);
        if (frame.channels() == 3)
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        else if (frame.channels() == 4)
            cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
        else
            cv::extractChannel(frame, grey, 0);
    }
    cv::Mat out = float_(region);
    grey.convertTo(out, CV_32F);
}

void WorkingImage::fill(const cv::Rect& region)
{
    const cv::Rect r = region & cv::Rect(cv::Point(0, 0), image().size());
    if (r.empty())
        return;
    if (!half_) {
        fill_float(r);
        return;
    }
    // Reduced on its own, a part of the frame gives the whole frame's bits
    // where the cubic taps stay inside it and OpenCV's vector blocks fall on
    // the same columns: it starts on an even row and on a column that is a
    // multiple of 32 (16 reduced columns, the widest vector), with two
    // reduced pixels to spare on the top, left and bottom and nineteen (past
    // the scalar tail of a row) on the right, unless it reaches the frame's
    // edge.
    const int ox = r.x < 2 ? 0 : (r.x - 2) / 16 * 16;
    const int oy = std::max(0, r.y - 2) & ~1;
    const cv::Rect source(cv::Point(2 * ox, 2 * oy), cv::Point(std::min(frame_.cols, 2 * (r.br().x + 18) + 2),
                                                                std::min(frame_.rows, 2 * (r.br().y + 2) + 2)));
    fill_float(source);
    const cv::Size reduced(cv::saturate_cast<int>(source.width * 0.5), cv::saturate_cast<int>(source.height * 0.5));
    reduced_.resize(reduced.area());
    cv::Mat part(reduced, CV_32F, reduced_.data());
    cv::resize(float_(source), part, cv::Size(), 0.5, 0.5, cv::INTER_CUBIC);
    QUORUM_ASSERT(part.data == reinterpret_cast<uchar*>(reduced_.data()));
    part(cv::Rect(r.x - ox, r.y - oy, r.width, r.height)).copyTo(half_image_(r));
}
