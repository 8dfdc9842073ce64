// Tests of the synth (tools).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tools/synth/synth.h"

namespace {

// Signed distance of a pixel centre to the truth outline (positive inside).
double inside_by(const Polygon& truth, int x, int y)
{
    // pointPolygonTest wants points of int or float coordinates, so the polygon is copied into
    // floats first.
    std::vector<cv::Point2f> contour(truth.begin(), truth.end());
    // Pixel (3, 4) covers 3 to 4 by 4 to 5, so its centre is (3.5, 4.5). The last argument asks
    // for the distance instead of just the side.
    return cv::pointPolygonTest(contour, cv::Point2f(x + 0.5f, y + 0.5f), true);
}

// Time runs from 0 at the first frame to 1 at the last, and the generator's event constants are
// fractions of that span. The tests convert them to frame indices, so they hold for another frame
// count only if the events still span enough frames.
class Synthetic : public testing::Test {
protected:
    static constexpr int kFrames = 60;
    SyntheticSequence sequence{SyntheticSequence::Options{kFrames, {320, 240}}};

    // First frame at or after time t. With 60 frames, t = 0.36 gives 0.36 * 59 = 21.24, hence
    // frame 22.
    int frame_at(double t) const { return static_cast<int>(std::ceil(t * (kFrames - 1))); }
};

TEST_F(Synthetic, TruthCoversEveryVisibleTargetPixel)
{
    for (int i = 0; i < kFrames; ++i) {
        const SyntheticSequence::Frame f = sequence.frame(i);
        ASSERT_EQ(f.truth.size(), 4u);
        ASSERT_EQ(f.image.type(), CV_8UC3);
        int outside = 0, shown = 0;
        for (int y = 0; y < f.visible.rows; ++y) {
            const uchar* v = f.visible.ptr<uchar>(y);
            for (int x = 0; x < f.visible.cols; ++x) {
                if (!v[x])
                    continue;
                ++shown;
                // Half a pixel of anti-aliasing on the outline.
                outside += inside_by(f.truth, x, y) < -0.75;
            }
        }
        EXPECT_EQ(outside, 0) << "frame " << i;
        // Away from the occluders the target shows over its whole outline.
        const double t = static_cast<double>(i) / (kFrames - 1);
        // Both windows are half-open: a frame exactly at the end time counts as unoccluded, which
        // fits frame_at() giving the first frame after the event.
        const bool occluded = (t >= SyntheticSequence::kBarStart && t < SyntheticSequence::kBarEnd) ||
                              (t >= SyntheticSequence::kHiddenStart && t < SyntheticSequence::kHiddenEnd);
        if (!occluded) {
            const double area = polygon_area(f.truth);
            // The slack grows with the area and with the outline. For an area of 1600 it is 80 + 2
            // * 40 = 160 pixels.
            EXPECT_NEAR(shown, area, 0.05 * area + 2 * std::sqrt(area)) << "frame " << i;
        }
    }
}

TEST_F(Synthetic, HiddenThenReappearsFarAway)
{
    // One frame past the first hidden one, to stay clear of the boundary.
    const int hidden = frame_at(SyntheticSequence::kHiddenStart) + 1;
    const int back = frame_at(SyntheticSequence::kHiddenEnd);
    const SyntheticSequence::Frame during = sequence.frame(hidden);
    const SyntheticSequence::Frame after = sequence.frame(back);
    EXPECT_EQ(cv::countNonZero(during.visible), 0);
    EXPECT_GT(cv::countNonZero(after.visible), 0.9 * polygon_area(after.truth));
    // The truth is given even while nothing is visible, so the jump can be measured from the
    // hidden position to the new one.
    const double jump = cv::norm(polygon_centre(after.truth) - polygon_centre(during.truth));
    EXPECT_GT(jump, 80) << "the target must come back elsewhere, so that re-detection matters";
}

TEST_F(Synthetic, PartlyOccludedByTheBar)
{
    // The middle of the bar's interval, where the target should be neither fully shown nor fully
    // covered.
    const SyntheticSequence::Frame f =
        sequence.frame(frame_at((SyntheticSequence::kBarStart + SyntheticSequence::kBarEnd) / 2));
    const double shown = cv::countNonZero(f.visible) / polygon_area(f.truth);
    EXPECT_GT(shown, 0.3);
    EXPECT_LT(shown, 0.8);
}

TEST_F(Synthetic, MovesScalesRotatesAndDarkens)
{
    const SyntheticSequence::Frame first = sequence.frame(0);
    const SyntheticSequence::Frame mid = sequence.frame(frame_at(0.36));
    const SyntheticSequence::Frame dark =
        sequence.frame(frame_at((SyntheticSequence::kDarkStart + SyntheticSequence::kDarkEnd) / 2));
    EXPECT_GT(polygon_area(mid.truth), 1.3 * polygon_area(first.truth));
    // Direction of the edge from vertex 0 to vertex 1, in degrees. It relies on the truth keeping
    // its vertex order from frame to frame.
    auto angle = [](const Polygon& p) { return std::atan2(p[1].y - p[0].y, p[1].x - p[0].x) * 180 / M_PI; };
    double maxAngle = 0;
    // The largest tilt is sought over the whole sequence, so the test doesn't depend on when it
    // occurs.
    for (int i = 0; i < kFrames; ++i)
        maxAngle = std::max(maxAngle, std::abs(angle(sequence.frame(i).truth)));
    EXPECT_GT(maxAngle, 15);
    // Channel 1 is green in OpenCV's BGR order; the mean is over the whole image, not just the
    // target.
    EXPECT_LT(cv::mean(dark.image)[1], 0.7 * cv::mean(first.image)[1]);
}

TEST_F(Synthetic, SameIndexSameFrame)
{
    // A second generator with equal options is asked for scattered frames. Identical pixels show
    // that a frame depends on the options and its index, not on which frames were asked for
    // earlier.
    const SyntheticSequence other(SyntheticSequence::Options{kFrames, {320, 240}});
    for (int i : {0, 17, kFrames - 1}) {
        EXPECT_EQ(cv::norm(sequence.frame(i).image, other.frame(i).image, cv::NORM_INF), 0) << "frame " << i;
    }
}

}  // namespace
