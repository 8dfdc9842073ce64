// The overlay video: every tracker's region drawn on the frames.
#include "tools/eval/overlay.h"

#include <opencv2/imgproc.hpp>

#include "tools/eval/plot.h"
#include "tools/eval/sequence.h"

// Builds each frame of the comparison video on a colour canvas and hands it to the encoder. The
// constructor opens the output or throws InputError, and each write adds one picture. Later layers
// cover earlier ones: ground truth, explanation, tracker regions, then text. Regions and legend
// names are matched by index through tracker_colour, so both lists must use the same order.
// draw_explanation uses the drawing helpers too.
void draw_region(cv::Mat& img, const Polygon& p, const cv::Scalar& colour, int thickness)
{
    // Lets callers pass an empty polygon for a frame without truth or region.
    if (p.size() < 2)
        return;
    std::vector<cv::Point> pts;
    // Four bits of sub-pixel precision keep rotated boxes smooth.
    for (const cv::Point2d& v : p)
        pts.emplace_back(cvRound(v.x * 16), cvRound(v.y * 16));
    // The last argument is the number of fractional bits and must match the factor 16 above: 10.3
    // is stored as 165 and drawn at 10.3125.
    cv::polylines(img, pts, true, colour, thickness, cv::LINE_AA, 4);
}

void draw_label(cv::Mat& img, const std::string& s, cv::Point at, const cv::Scalar& colour)
{
    // The thick black text goes first and leaves an outline around the coloured one, readable on
    // any background.
    cv::putText(img, s, at, cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
    cv::putText(img, s, at, cv::FONT_HERSHEY_SIMPLEX, 0.45, colour, 1, cv::LINE_AA);
}

OverlayVideo::OverlayVideo(const std::string& path, const cv::Size& frameSize, double fps,
                           std::vector<std::string> names, bool truthLegend)
    : path_(path), names_(std::move(names)), truthLegend_(truthLegend)
{
    // H.264 plays in browsers; builds of OpenCV without an H.264 encoder keep MPEG-4 part 2.
    writer_.open(path, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), fps, frameSize);
    if (!writer_.isOpened())
        writer_.open(path, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, frameSize);
    if (!writer_.isOpened())
        throw InputError("cannot write the video " + path);
}

void OverlayVideo::write(const cv::Mat& frame, int index, const Polygon& truth, const std::vector<Polygon>& regions,
                         const FrameExplanation* explained)
{
    // Grey frames are converted so that the marks can have colours. Both branches fill the video's
    // own canvas, so the caller's frame stays unmarked.
    if (frame.channels() == 1)
        cv::cvtColor(frame, canvas_, cv::COLOR_GRAY2BGR);
    else
        frame.copyTo(canvas_);
    const cv::Scalar white(255, 255, 255);
    draw_region(canvas_, truth, white, 1);
    if (explained)
        draw_explanation(canvas_, *explained);
    for (size_t t = 0; t < regions.size(); ++t)
        draw_region(canvas_, regions[t], tracker_colour(t), 2);

    draw_label(canvas_, "frame " + std::to_string(index + 1), {8, 18}, white);
    int y = 38;
    // Follows the constructor's flag, not this frame's truth, so the legend does not jump when the
    // truth is missing for a while.
    if (truthLegend_) {
        draw_label(canvas_, "ground truth", {8, y}, white);
        y += 18;
    }
    // Goes on from wherever y stands: row 38, or 56 below the ground truth entry.
    for (size_t t = 0; t < names_.size(); ++t, y += 18)
        draw_label(canvas_, names_[t], {8, y}, tracker_colour(t));
    // The canvas has the size of `frame`, which must equal the frameSize given to the constructor.
    writer_.write(canvas_);
}
