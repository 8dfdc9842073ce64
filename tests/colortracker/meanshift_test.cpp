// Tests of the meanshift (colortracker).
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/colortracker/colortracker.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::rectBox;

// A disc whose colour fades from red at its centre to purple at its rim, on
// a two-tone checked green background.
cv::Mat disc(cv::Point centre, double radius)
{
    cv::Mat image(240, 320, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            // Distance as a fraction of the radius: 0 at the centre, 1 at the rim. Channels are in
            // blue, green, red order, so halfway out the blue is 40 + 160 * 0.5 = 120.
            const double d = std::hypot(x - centre.x, y - centre.y) / radius;
            cv::Vec3b& px = image.at<cv::Vec3b>(y, x);
            if (d <= 1)
                px = cv::Vec3b(static_cast<uchar>(40 + 160 * d), 30, 240);
            else
                px = (x / 8 + y / 8) % 2 ? cv::Vec3b(60, 140, 50) : cv::Vec3b(40, 120, 30);
        }
    return image;
}

// The search one pixel at a time, every weight from its three bin values.
struct Search {
    cv::Point centre;
    double scale;
    // Completed steps before the centre settled, or 15 if it never did.
    int iterations;
};
// Reference for histMeanShiftIsotropicScale. It reads the tracker's current planes and models, so
// init and preprocessImage must come first. Results are compared exactly, so the order of
// operations and the float or double type of each variable matter here.
Search plainSearch(ColorTracker& t, double x1, double y1, double x2, double y2)
{
    const int cols = t.planes[0].cols, rows = t.planes[0].rows;
    const double a0 = 0.5 * (x2 - x1), b0 = 0.5 * (y2 - y1);
    float cx = x1 + a0, cy = y1 + b0;
    // The margins ex and ey widen the window by 5 pixels on each side of the current half sizes a
    // and b.
    double s = 1, ex = 5, ey = 5, a = a0, b = b0;
    Histogram p(16, 256);
    int count = 15;
    for (int k = 1; k <= 15; ++k) {
        const double ha = a + ex, hb = b + ey;
        // The window is clamped to the image and its upper ends are excluded by the loops, so a
        // box beyond the border gives an empty window.
        const int xlo = std::max(0, static_cast<int>(cx - ha)), xhi = std::min(cols - 1, static_cast<int>(cx + ha));
        const int ylo = std::max(0, static_cast<int>(cy - hb)), yhi = std::min(rows - 1, static_cast<int>(cy + hb));
        t.extractForegroundHistogram(xlo, ylo, xhi, yhi, p);
        const double rhoF = p.computeSimilarity(&t.fgModel), rhoB = p.computeSimilarity(&t.bgModel);
        double sg = 0, sx = 0, sy = 0, sr = 0, sk = 0, sBeta = 0, sq = 0;
        for (int y = ylo; y < yhi; ++y)
            for (int x = xlo; x < xhi; ++x) {
                const double d2 = std::pow((cx - x) / ha, 2) + std::pow((cy - y) / hb, 2);
                // Only pixels inside the ellipse inscribed in the window count.
                if (!(d2 <= 1))
                    continue;
                const int v0 = t.planes[0].at<uchar>(y, x), v1 = t.planes[1].at<uchar>(y, x),
                          v2 = t.planes[2].at<uchar>(y, x);
                const double q = t.fgModel.getValue(v0, v1, v2), beta = t.bgModel.getValue(v0, v1, v2),
                             pi = p.getValue(v0, v1, v2);
                const double wf = std::sqrt(q / pi), wb = std::sqrt(beta / pi);
                // Colours that fit the background better get no pull. With q = 0.04, beta = 0.01,
                // pi = 0.01 and both similarities 0.5, the weight is 2 / 0.5 - 1 / 0.5 = 2.
                double w = wf / rhoF - wb / rhoB;
                if (w < 0)
                    w = 0;
                const double g = w * 0.6369426751592356;
                sg += g;
                sx += g * (x - cx);
                sy += g * (y - cy);
                // Measured against the starting half sizes, not the current ones, because s is
                // relative to the starting box.
                sr += g * std::sqrt(std::pow((x - cx) / a0, 2) + std::pow((y - cy) / b0, 2));
                sk += w * 0.6369426751592356 * (1 - d2);
                if (wb > wf)
                    sBeta += pi;
                sq += q;
            }
        const float nx = cx + sx / sg, ny = cy + sy / sg;
        // Few background-like pixels push the scale up, many push it down: a ratio of 0.2 gives
        // 0.3, cut to 0.05, and 0.52 gives -0.02.
        const double cb = std::max(-0.05, std::min(0.05, 0.5 - sBeta / sq));
        // Pulls the scale back towards 1: s = 1.2 gives -0.18, cut to -0.1.
        const double cs = std::max(-0.1, std::min(0.1, -std::log(s)));
        // A move under about 0.32 pixels ends the search before this step's centre and scale are
        // taken over. In an empty window nx is NaN, the comparison is false and the check below
        // decides.
        if ((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) < 0.1) {
            count = k - 1;
            break;
        }
        if (!(std::isfinite(sg) && sg > 0)) {
            // Only the first step may widen the margin, from 5 to 15. For the box from -30 to -6
            // the window then reaches x = 9 instead of -1 and meets the disc.
            if (k == 1) {
                ex *= 3;
                ey *= 3;
            }
            continue;
        }
        s = 0.7 * s + 0.3 * (cs + cb + (1 - sk / sg) * s + (sr / sg) / s);
        cx = nx;
        cy = ny;
        // Undoes the widening after the first usable step.
        if (ex > 5) {
            ex /= 3;
            ey /= 3;
        }
        // Sizes derive from the starting box each time, so scales do not compound.
        a = a0 * s;
        b = b0 * s;
    }
    return {{static_cast<int>(cx), static_cast<int>(cy)}, s, count};
}

struct SearchCase {
    const char* name;
    cv::Point target;
    double radius;
    double x1, y1, x2, y2;  // the box the search starts from
    friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
};

class SearchMatchesPixelByPixel : public ::testing::TestWithParam<SearchCase> {};

// Every colour's weight is worked out once per bin and the column terms once
// per window; the numbers must be those of the plain per-pixel search.
TEST_P(SearchMatchesPixelByPixel, SameScaleCentreAndIterations)
{
    const SearchCase c = GetParam();
    ColorTracker t;
    BBox box = rectBox(100, 80, 40, 40);
    t.init(disc({120, 100}, 20), box);
    cv::Mat frame = disc(c.target, c.radius);
    cv::Mat noise(frame.size(), CV_8UC3);
    // Adds 0 to 23 to each channel, so the frame's colours differ from those the models learned.
    cv::randu(noise, 0, 24);
    t.preprocessImage(frame + noise);

    double scale = 0;
    int iterations = -1;
    const cv::Point centre = t.histMeanShiftIsotropicScale(c.x1, c.y1, c.x2, c.y2, &scale, &iterations);
    // Runs second on the same tracker, so the match also needs the first search to leave planes
    // and models unchanged.
    const Search want = plainSearch(t, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(scale, want.scale);
    EXPECT_EQ(iterations, want.iterations);
    EXPECT_EQ(centre, want.centre);
}

// The shrunk case has fractional corners, so truncation counts. The far one never sees a pixel and
// ends at its start, (920, 100), with scale 1 after 15 iterations.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SearchMatchesPixelByPixel,
    ::testing::Values(SearchCase{"shifted", {126, 103}, 20, 100, 80, 140, 120},
                      SearchCase{"grown", {124, 104}, 26, 100, 80, 140, 120},
                      SearchCase{"shrunk", {118, 96}, 14, 100.3, 80.7, 140.2, 120.9},
                      SearchCase{"at_the_border", {10, 100}, 12, -30, 88, -6, 112},
                      SearchCase{"far_outside", {120, 100}, 20, 900, 80, 940, 120}),
    [](const auto& info) { return std::string(info.param.name); });

struct BackwardCase {
    const char* name;
    cv::Point target;
    double radius;
    bool checked, damped;  // what the forward and backward scales must lead to
    friend void PrintTo(const BackwardCase& c, std::ostream* os) { *os << c.name; }
};

class BackwardCheck : public ::testing::TestWithParam<BackwardCase> {};

// The box tracked from is smaller than the reference size, and not square,
// so the damping's one factor from the widths shows in both sides.
TEST_P(BackwardCheck, ConfirmsOrDampsTheScale)
{
    const BackwardCase c = GetParam();
    const cv::Mat before = disc({120, 100}, 20), after = disc(c.target, c.radius);
    BBox box = rectBox(100, 80, 40, 40);
    const double x1 = 102, y1 = 84, x2 = 138, y2 = 116, w0 = 36, h0 = 32;

    // Two trackers replay the forward and backward searches separately to predict what track must
    // do on the third. The backward one never receives the new frame, so it searches the old one.
    ColorTracker forward, backward, t;
    forward.init(before, box);
    backward.init(before, box);
    t.init(before, box);
    forward.preprocessImage(after);
    double s = 0, sb = 1;
    const cv::Point centre = forward.histMeanShiftIsotropicScale(x1, y1, x2, y2, &s);
    // An accepted scale is smoothed: s = 1.1 turns 36 into 36 * 1.03 = 37.08.
    double width = 0.3 * w0 * s + 0.7 * w0, height = 0.3 * h0 * s + 0.7 * h0;
    // Fails if the scene does not take the branch its case is meant to cover.
    ASSERT_EQ(std::abs(std::log(s)) > 0.05, c.checked) << "forward scale " << s;
    if (c.checked) {
        backward.histMeanShiftIsotropicScale(centre.x - width / 2, centre.y - height / 2, centre.x + width / 2,
                                             centre.y + height / 2, &sb);
        // A backward search that undoes the forward one gives a product near 1: 1.2 * 0.84 = 1.008
        // confirms, 1.2 * 1.0 damps.
        ASSERT_EQ(std::abs(std::log(s * sb)) > 0.1, c.damped) << "forward " << s << " backward " << sb;
    }
    if (c.damped) {
        // Damping pulls towards the reference size 40. Here alpha is 0.111, so s = 1.1 gives a
        // width of 4.44 + 3.96 + 28.4 = 36.8.
        const double alpha = 0.1 * 40 / w0;
        width = alpha * 40 + 0.1 * s * w0 + (0.9 - alpha) * w0;
        height = alpha * 40 + 0.1 * s * h0 + (0.9 - alpha) * h0;
    }

    t.track(after, x1, y1, x2, y2);
    EXPECT_NEAR(t.bbox.br.x - t.bbox.tl.x, width, 1e-4) << "scale " << s << " backward " << sb;
    EXPECT_NEAR(t.bbox.br.y - t.bbox.tl.y, height, 1e-4) << "scale " << s << " backward " << sb;
    // The centre must be the forward search's, whatever the backward check decides about the size.
    EXPECT_NEAR(t.bbox.tl.x + t.bbox.br.x, 2.0 * centre.x, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Scales, BackwardCheck,
                         ::testing::Values(BackwardCase{"small_change_unchecked", {122, 101}, 16, false, false},
                                           BackwardCase{"undone_backwards", {122, 101}, 14, true, false},
                                           BackwardCase{"not_undone_damped", {124, 102}, 24, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
