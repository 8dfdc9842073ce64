// Quorum's per-frame explanation as the tools show it: the table, the
// timeline and the marks in the overlay video.
#include "tools/eval/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/eval/overlay.h"
#include "tools/eval/plot.h"

namespace {

// Shows FrameExplanation records in three forms: a CSV row per explained frame, a timeline image,
// and marks drawn onto a video frame. They share one bit order, bit k for tracker k, and take
// names and colours from part_name and part_colour, so a part looks the same in each picture. For
// the timeline, Layout turns frame numbers and overlaps into pixels. A missing overlap travels as
// NaN, which becomes an empty CSV field or a break in a curve.
const cv::Scalar kBlack(0, 0, 0), kGrid(220, 220, 220), kSkipped(0, 140, 255), kRejected(175, 175, 175);

// An accepted detection takes the detector's own colour, so it matches the detector's row in the
// timeline. With no default label, the compiler can warn when an enumerator is added but not
// handled.
cv::Scalar detection_colour(FrameExplanation::Detection d)
{
    switch (d) {
    case FrameExplanation::Detection::Accepted:
        return part_colour(3);
    case FrameExplanation::Detection::Skipped:
        return kSkipped;
    case FrameExplanation::Detection::Rejected:
        break;
    }
    return kRejected;
}

// Overlap with the ground truth; NaN when the frame has none.
double overlap_or_nan(const Polygon& region, const Polygon& truth)
{
    // NaN rather than 0, since 0 would read as a complete miss.
    return truth.empty() ? std::nan("") : polygon_overlap(region, truth);
}

std::string number(double v)
{
    if (std::isnan(v))
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// Where things go in the timeline.
struct Layout {
    // Sizes in pixels; `curves` is the height of the overlap plot and `row` that of one strip row.
    static constexpr int left = 90, right = 20, top = 50, curves = 260, row = 12, gap = 14;
    int width = 0, frames = 0;
    int x(int frame) const
    {
        // The first frame sits on the left edge of the plot and the last on the right edge. With
        // width 900 and 101 frames the span is 790, so frame 50 lands at 90 + 395 = 485. A single
        // frame would divide by zero and is put at the left edge instead.
        const double span = width - left - right;
        return left + static_cast<int>(std::lround(frames > 1 ? span * frame / (frames - 1) : 0));
    }
    // Image rows grow downwards, hence 1 - overlap: 1 maps to row 50, 0.5 to 180 and 0 to 310.
    int y(double overlap) const { return top + static_cast<int>(std::lround((1 - overlap) * curves)); }
    int stripTop(int strip) const  // strips: HMM state (3 rows), chosen (4 rows), detection (1 row)
    {
        // Rows taken by the strips above: none, 3, then 3 + 4. The strips start at 340, 390 and
        // 452, so `strip` must be 0 to 2 and the array must follow any change in the row counts.
        const int rowsBefore[] = {0, 3, 7};
        return top + curves + 30 + strip * gap + rowsBefore[strip] * row;
    }
    int height() const { return stripTop(2) + row + 45; }
};

void strip_cell(cv::Mat& img, const Layout& l, int frame, int top, const cv::Scalar& colour)
{
    // A cell reaches at least one pixel past x0, so it stays visible when frames are packed
    // tightly. For the last frame x(frame + 1) lies beyond the plot, which is why the right end is
    // limited again when drawing.
    const int x0 = l.x(frame), x1 = std::max(x0 + 1, l.x(frame + 1) - (l.frames > 300 ? 0 : 1));
    cv::rectangle(img, cv::Point(x0, top + 1), cv::Point(std::min(x1, l.width - l.right), top + l.row - 1), colour,
                  cv::FILLED);
}

}  // namespace

const char* part_name(int part)
{
    static const char* names[] = {"flock", "kcf", "colour", "detector"};
    // Numbers out of range fall back to the nearest part instead of reading past the table.
    return names[std::clamp(part, 0, 3)];
}

cv::Scalar part_colour(int part)
{
    // Sky blue, yellow, magenta, green.
    static const cv::Scalar colours[] = {{230, 160, 40}, {30, 200, 230}, {200, 60, 200}, {60, 180, 60}};
    // The order must match the names in part_name, since callers pass both the same index.
    return colours[std::clamp(part, 0, 3)];
}

const char* detection_name(FrameExplanation::Detection d)
{
    switch (d) {
    case FrameExplanation::Detection::Accepted:
        return "accepted";
    case FrameExplanation::Detection::Skipped:
        return "skipped";
    case FrameExplanation::Detection::Rejected:
        break;
    }
    return "rejected";
}

std::string chosen_name(const FrameExplanation& e)
{
    // Bits in `chosen` are ignored here; draw_timeline and draw_explanation do the same for
    // Source::Previous.
    if (e.source == FrameExplanation::Source::Previous)
        return "previous";
    // With chosen = 5 the trackers give "flock+colour"; an accepted detection with chosen = 2
    // gives "detector+kcf".
    std::string name = e.source == FrameExplanation::Source::Detection ? "detector" : "";
    for (int k = 0; k < 3; ++k)
        if ((e.chosen >> k) & 1)
            name += (name.empty() ? "" : "+") + std::string(part_name(k));
    return name;
}

std::string hmm_state_name(int state)
{
    std::string s;
    // The lowest bit comes first, the reverse of usual binary notation: state 1 gives "100" and
    // state 3 gives "110".
    for (int k = 0; k < 3; ++k)
        s += (state >> k) & 1 ? '1' : '0';
    return s;
}

bool write_explanation_csv(const std::string& path, const std::vector<ExplainedFrame>& frames)
{
    std::ofstream out(path);
    out << "frame,overlap_flock,overlap_kcf,overlap_colour,overlap_detector,overlap_output,detection,hmm_state,"
           "chosen,marginal_flock,marginal_kcf,marginal_colour\n";
    for (size_t i = 0; i < frames.size(); ++i) {
        // Frames without an explanation get no row, but the frame column still counts them, so its
        // numbers can jump.
        if (!frames[i].explanation)
            continue;
        const FrameExplanation& e = *frames[i].explanation;
        const Polygon& truth = frames[i].truth;
        out << i + 1;
        // The array order must match the header's flock, kcf, colour columns.
        for (const Polygon& p : e.trackers)
            out << ',' << number(overlap_or_nan(p, truth));
        // Empty both when nothing was detected and when the frame has no ground truth.
        out << ',' << (e.detection.empty() ? "" : number(overlap_or_nan(e.detection, truth)));
        out << ',' << number(overlap_or_nan(e.output, truth)) << ',' << detection_name(e.detectionUse) << ','
            << hmm_state_name(e.hmmState) << ',' << chosen_name(e);
        for (double m : e.marginals)
            out << ',' << number(m);
        out << '\n';
    }
    return static_cast<bool>(out);
}

cv::Mat draw_timeline(const std::vector<ExplainedFrame>& frames, const std::string& title)
{
    Layout l;
    // Even an empty run gets an axis of one frame, so the drawing below has a valid range.
    l.frames = std::max<int>(1, static_cast<int>(frames.size()));
    // Two pixels per frame plus the margins, within limits: 1000 frames give 2110 pixels, while
    // 395 or fewer give the minimum of 900.
    l.width = std::clamp(l.left + l.right + 2 * l.frames, 900, 2400);
    cv::Mat img(l.height(), l.width, CV_8UC3, cv::Scalar(255, 255, 255));

    char label[32];
    for (int i = 0; i <= 4; ++i) {
        const double v = i / 4.0;
        cv::line(img, {l.left, l.y(v)}, {l.width - l.right, l.y(v)}, kGrid, 1);
        std::snprintf(label, sizeof label, "%.2f", v);
        plot_text(img, label, {l.left - 40, l.y(v) + 5}, 0.4, kBlack, false);
    }
    // About ten frame labels, at multiples of 1, 2 or 5 times a power of ten.
    int step = 1;
    // The inner test stops the step from growing as soon as ten or fewer intervals remain. For 250
    // frames it climbs through 1, 2, 5, 10 and 20 to 50, which labels frames 1, 51, 101, 151 and
    // 201.
    for (int scale = 1; l.frames / step > 10; scale *= 10)
        for (int m : {1, 2, 5})
            if (l.frames / step > 10)
                step = m * scale;
    for (int f = 0; f < l.frames; f += step) {
        cv::line(img, {l.x(f), l.y(0)}, {l.x(f), l.y(0) + 4}, kBlack, 1);
        plot_text(img, std::to_string(f + 1), {l.x(f), l.height() - 25}, 0.4, kBlack, true);
    }
    // Drawn after the grid so that the black border covers the grey lines at 0 and 1.
    cv::rectangle(img, {l.left, l.y(1)}, {l.width - l.right, l.y(0)}, kBlack, 1);
    plot_text(img, title, {l.width / 2, 22}, 0.6, kBlack, true);
    plot_text(img, "overlap", {8, l.top + 12}, 0.45, kBlack, false);
    plot_text(img, "frame", {l.width / 2, l.height() - 8}, 0.45, kBlack, true);

    // Legend: the parts, the output, the fate of detections.
    int lx = l.left;
    // Each call moves lx on by the width of its entry, estimated at 8 pixels per character, so the
    // call order is the order on screen.
    auto legend = [&](const std::string& name, const cv::Scalar& colour, int thickness) {
        cv::line(img, {lx, 38}, {lx + 20, 38}, colour, thickness, cv::LINE_AA);
        plot_text(img, name, {lx + 24, 42}, 0.4, kBlack, false);
        lx += 34 + static_cast<int>(name.size()) * 8;
    };
    for (int k = 0; k < 3; ++k)
        legend(part_name(k), part_colour(k), 2);
    legend("output", kBlack, 3);
    for (auto d : {FrameExplanation::Detection::Accepted, FrameExplanation::Detection::Skipped})
        legend(std::string("detection ") + detection_name(d), detection_colour(d), 5);

    // Curves, broken where a frame has no explanation or no ground truth.
    auto curve = [&](auto regionOf, const cv::Scalar& colour, int thickness) {
        std::vector<cv::Point> run;
        auto flush = [&] {
            // A lone point makes no line, so an explained frame between two gaps leaves no mark on
            // the curve.
            if (run.size() > 1)
                cv::polylines(img, run, false, colour, thickness, cv::LINE_AA);
            run.clear();
        };
        for (size_t i = 0; i < frames.size(); ++i) {
            const double v = frames[i].explanation ? overlap_or_nan(regionOf(*frames[i].explanation), frames[i].truth)
                                                   : std::nan("");
            if (std::isnan(v))
                flush();
            else
                run.emplace_back(l.x(static_cast<int>(i)), l.y(v));
        }
        // The last run ends with the frames, not with a gap, and would be lost without this call.
        flush();
    };
    // The explicit reference return type avoids copying a polygon for every frame. The output
    // curve follows the parts so that it lies on top of them.
    for (int k = 0; k < 3; ++k)
        curve([k](const FrameExplanation& e) -> const Polygon& { return e.trackers[k]; }, part_colour(k), 1);
    curve([](const FrameExplanation& e) -> const Polygon& { return e.output; }, kBlack, 2);

    const char* stripNames[] = {"HMM state", "chosen", "detection"};
    for (int s = 0; s < 3; ++s)
        plot_text(img, stripNames[s], {8, l.stripTop(s) - 3}, 0.4, kBlack, false);
    for (int k = 0; k < 4; ++k) {
        // The HMM state covers only the three trackers; the detector has a row in the "chosen"
        // strip alone.
        if (k < 3)
            plot_text(img, part_name(k), {l.left - 50, l.stripTop(0) + k * l.row + 10}, 0.33, kBlack, false);
        plot_text(img, part_name(k), {l.left - 50, l.stripTop(1) + k * l.row + 10}, 0.33, kBlack, false);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].explanation)
            continue;
        const FrameExplanation& e = *frames[i].explanation;
        const int f = static_cast<int>(i);
        for (int k = 0; k < 3; ++k) {
            if ((e.hmmState >> k) & 1)
                strip_cell(img, l, f, l.stripTop(0) + k * l.row, part_colour(k));
            if (e.source != FrameExplanation::Source::Previous && ((e.chosen >> k) & 1))
                strip_cell(img, l, f, l.stripTop(1) + k * l.row, part_colour(k));
        }
        // Trackers averaged into the detector's box have their rows filled as well, by the loop
        // above.
        if (e.source == FrameExplanation::Source::Detection)
            strip_cell(img, l, f, l.stripTop(1) + 3 * l.row, part_colour(3));
        // The box is tested, not detectionUse, because that field is Rejected by default and would
        // mark frames where nothing was detected.
        if (!e.detection.empty())
            strip_cell(img, l, f, l.stripTop(2), detection_colour(e.detectionUse));
        // A detection that fired also shows its overlap among the curves.
        if (!e.detection.empty() && !frames[i].truth.empty())
            cv::circle(img, {l.x(f), l.y(polygon_overlap(e.detection, frames[i].truth))}, 3,
                       detection_colour(e.detectionUse), cv::FILLED, cv::LINE_AA);
    }
    return img;
}

bool write_timeline(const std::string& path, const std::vector<ExplainedFrame>& frames, const std::string& title)
{
    // OpenCV picks the image format from the extension of `path`.
    return cv::imwrite(path, draw_timeline(frames, title));
}

void draw_explanation(cv::Mat& canvas, const FrameExplanation& e)
{
    for (int k = 0; k < 3; ++k) {
        // Thick lines mark the trackers behind the output; when the previous box was kept, all
        // three stay thin.
        const bool chosen = e.source != FrameExplanation::Source::Previous && ((e.chosen >> k) & 1);
        draw_region(canvas, e.trackers[k], part_colour(k), chosen ? 3 : 1);
    }
    if (!e.detection.empty()) {
        const bool accepted = e.detectionUse == FrameExplanation::Detection::Accepted;
        draw_region(canvas, e.detection, detection_colour(e.detectionUse), accepted ? 3 : 1);
    }
    // The labels start 150 pixels from the right edge, or at 8 when the frame is too narrow: 640
    // columns give 490, 120 give 8.
    const int x = std::max(8, canvas.cols - 150);
    draw_label(canvas, "HMM " + hmm_state_name(e.hmmState), {x, 18}, cv::Scalar(255, 255, 255));
    for (int k = 0; k < 3; ++k)
        draw_label(canvas, std::string(part_name(k)) + ((e.hmmState >> k) & 1 ? " correct" : " wrong"),
                   {x + 8, 36 + 16 * k}, part_colour(k));
    // Takes the line after the three trackers, at row 84. It is drawn even without a detected box
    // and then shows whatever detectionUse holds.
    draw_label(canvas, std::string("detection ") + detection_name(e.detectionUse), {x, 36 + 16 * 3},
               detection_colour(e.detectionUse));
}
