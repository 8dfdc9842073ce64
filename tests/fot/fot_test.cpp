// Tests of the fot (fot).
#include "src/fot/fot.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/fot/texture.h"

namespace {

// Drives a FoTTracker through initTracker and track on synthetic frames and compares the resulting
// box and confidence with positions known in advance. Frames are warps of one fixed texture, so
// the true motion is exact and needs no stored data. The fixture supplies that texture, a 120 x
// 100 start box, an uninitialised tracker and default properties, which a test may edit before it
// calls initTracker. Several tests also write bbox, confidence or prevGray between calls, as a
// caller that re-positions the tracker would, and check that the next track starts from those
// values.
BBox rect(float x, float y, float w, float h) { return BBox{{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}}; }

// Returns the largest distance between matching corners, so a bound on it bounds each of the four
// corners; averaging could hide a single bad one.
float cornerError(const BBox& a, const BBox& b)
{
    float worst = 0;
    const cv::Point2f pa[4] = {a.tl, a.tr, a.bl, a.br};
    const cv::Point2f pb[4] = {b.tl, b.tr, b.bl, b.br};
    for (int i = 0; i < 4; ++i)
        worst = std::max(worst, static_cast<float>(cv::norm(pa[i] - pb[i])));
    return worst;
}

std::string describe(const BBox& b)
{
    std::ostringstream os;
    os << b.tl << " " << b.tr << " " << b.bl << " " << b.br;
    return os.str();
}

BBox shifted(const BBox& b, float dx, float dy)
{
    const cv::Point2f d(dx, dy);
    return BBox{b.tl + d, b.tr + d, b.bl + d, b.br + d};
}

class FoTTracking : public ::testing::Test {
protected:
    // Builds three channels that differ from one another, for example 100 becomes (100, 155, 110),
    // so the grey image the tracker derives is not simply one of its input channels.
    cv::Mat colour(const cv::Mat& grey)
    {
        cv::Mat out;
        cv::merge(std::vector<cv::Mat>{grey, 255 - grey, grey / 2 + 60}, out);
        return out;
    }
    cv::Mat first = makeTexture(480, 640, 7);
    BBox start = rect(250, 180, 120, 100);
    FoTTracker fot;
    Properties p;
};

TEST_F(FoTTracking, FollowsATranslatedPatchWithinAPixel)
{
    // Passes a three-channel first frame, which makes the CV_8UC1 check on prevGray below a check
    // of the conversion.
    cv::Mat frame0 = colour(first);
    fot.initTracker(frame0, start, p);
    EXPECT_EQ(fot.confidence, 1.0);
    ASSERT_EQ(fot.prevGray.type(), CV_8UC1);

    // Integer and sub-pixel steps, accumulated over four frames.
    const cv::Point2f steps[4] = {{3, -2}, {2.5f, 1.5f}, {-4, 0.5f}, {1, 3}};
    // Holds the shift since the first frame: (3, -2), (5.5, -0.5), (1.5, 0), then (2.5, 3). Each
    // frame is warped from the first one by this total, so resampling blur does not build up,
    // while tracker drift does and must still stay under one pixel.
    cv::Point2f total(0, 0);
    for (const cv::Point2f& step : steps) {
        total += step;
        cv::Mat frame = colour(warped(first, total.x, total.y));
        fot.track(frame);
        const BBox expected = shifted(start, total.x, total.y);
        EXPECT_LT(cornerError(fot.bbox, expected), 1.0f) << describe(fot.bbox) << " vs " << describe(expected);
        EXPECT_GT(fot.confidence, 0.9);
    }
}

TEST_F(FoTTracking, ScalesAboutTheOldCentreWithTheCentringShift)
{
    fot.initTracker(first, start, p);
    const float s = 1.05f;
    // Centre of the start box: 250 + 120 / 2 and 180 + 100 / 2.
    const cv::Point2f c(310, 230);
    cv::Mat frame = warped(first, 0, 0, s, c.x, c.y);
    fot.track(frame);

    const float w = 120, h = 100;
    // Works out to (-3, -2.5). The top-left corner is expected at 310 - 63 - 3 = 244 and 230 -
    // 52.5 - 2.5 = 175, while the bottom-right corner comes back to its old place, (370, 280).
    const cv::Point2f extra(-w * (s - 1) * 0.5f, -h * (s - 1) * 0.5f);
    const BBox& b = fot.bbox;
    const BBox expected{c + s * (start.tl - c) + extra, c + s * (start.tr - c) + extra,
                        c + s * (start.bl - c) + extra, c + s * (start.br - c) + extra};
    EXPECT_NEAR((b.tr.x - b.tl.x) / w, s, 0.01) << describe(b);
    EXPECT_NEAR((b.bl.y - b.tl.y) / h, s, 0.01) << describe(b);
    EXPECT_LT(cornerError(b, expected), 1.5f) << describe(b) << " vs " << describe(expected);
    // The same shift enters the inlier test: every tracker misses the model
    // by about 3 px, so none is an inlier.
    EXPECT_EQ(fot.confidence, 0.0);
}

TEST_F(FoTTracking, GreyFrameIsTrackedAsItIsAndCopiedIntoPrevGray)
{
    fot.initTracker(first, start, p);
    // Different data pointers show that prevGray has pixels of its own, so a caller can reuse its
    // image without altering the next flow.
    EXPECT_NE(fot.prevGray.data, first.data);
    cv::Mat frame = warped(first, 2, 1);
    const cv::Mat before = frame.clone();
    fot.track(frame);
    EXPECT_NE(fot.prevGray.data, frame.data);
    EXPECT_EQ(cv::norm(fot.prevGray, frame, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
}

// The core may write the grey frame of a detection into prevGray in place:
// the next frame must flow from that image, not from the one tracked last.
TEST_F(FoTTracking, PrevGrayOverwrittenInPlaceIsTheNextStart)
{
    fot.initTracker(first, start, p);
    cv::Mat moved = warped(first, 2, 1);
    fot.track(moved);
    // Remembered to prove that copyTo below reused the allocation, as it does when size and type
    // already match.
    const uchar* buffer = fot.prevGray.data;
    first.copyTo(fot.prevGray);
    ASSERT_EQ(fot.prevGray.data, buffer);
    // Box and tracker positions go back together with the image, so all three describe the first
    // frame again. Flow from the moved frame to itself would be zero and leave the box about 2.2
    // px off, over the limit.
    fot.bbox = start;
    fot.structure->resetPosition(fot.bbox);
    fot.track(moved);
    EXPECT_LT(cornerError(fot.bbox, shifted(start, 2, 1)), 1.0f) << describe(fot.bbox);
}

// Grey frames that are views into larger images are read, never written,
// also when a colour frame follows.
TEST_F(FoTTracking, GreyViewsIntoLargerImagesStayUntouched)
{
    fot.initTracker(first, start, p);
    std::vector<cv::Mat> wholes;
    for (int k = 1; k <= 4; ++k) {
        cv::Mat frame = warped(first, k, 0);
        if (k % 2 == 0) {
            fot.track(frame);
            continue;
        }
        cv::Mat whole;
        cv::copyMakeBorder(frame, whole, 20, 20, 20, 20, cv::BORDER_CONSTANT, cv::Scalar(7));
        // The view shares pixels with the larger image and skips its border through the row step,
        // so a stray write would show up in the whole image.
        cv::Mat view = whole(cv::Rect(20, 20, frame.cols, frame.rows));
        // Images are stored in pairs, an untouched clone and then the tracked original. They are
        // compared only after all frames have run, which also catches a write made during a later
        // frame.
        wholes.push_back(whole.clone());
        fot.track(view);
        wholes.push_back(whole);
    }
    for (size_t i = 0; i < wholes.size(); i += 2)
        EXPECT_EQ(cv::norm(wholes[i], wholes[i + 1], cv::NORM_INF), 0.0) << "view " << i / 2;
    EXPECT_LT(cornerError(fot.bbox, shifted(start, 4, 0)), 1.0f) << describe(fot.bbox);
}

TEST_F(FoTTracking, BackwardPassRunsOnlyWithTheFbBit)
{
    cv::Mat frame = warped(first, 2, 1);
    fot.initTracker(first, start, p);
    fot.track(frame);
    EXPECT_FALSE(fot.fbEnabled);
    for (const LocalTracker& t : fot.structure->localTrackers)
        EXPECT_EQ(t.backwardPosition, cv::Point2f(0, 0));

    FoTTracker withFb;
    // 22 is 16 + 4 + 2; adding 8 turns on the forward-backward check and gives 30.
    p.fot_predictorType = 22 | 8;
    withFb.initTracker(first, start, p);
    withFb.track(frame);
    EXPECT_TRUE(withFb.fbEnabled);
    for (const LocalTracker& t : withFb.structure->localTrackers)
        EXPECT_LT(cv::norm(t.backwardPosition - t.position), 0.1) << t.backwardPosition << " vs " << t.position;
    EXPECT_LT(cornerError(withFb.bbox, shifted(start, 2, 1)), 1.0f) << describe(withFb.bbox);
}

TEST_F(FoTTracking, FlatFrameKeepsTheBoxWithZeroConfidence)
{
    fot.initTracker(first, start, p);
    // A uniform image offers no texture to follow, so the box must stay exactly where it was.
    cv::Mat flat(480, 640, CV_8UC1, cv::Scalar(128));
    fot.track(flat);
    EXPECT_EQ(cornerError(fot.bbox, start), 0.0f) << describe(fot.bbox);
    EXPECT_EQ(fot.confidence, 0.0);
}

TEST_F(FoTTracking, ConfidenceLatchesAtOrBelowPointTwo)
{
    struct Case {
        double before;
        double after;
    };
    // 0.2f as a double is slightly above 0.2, so the 0.2 case lies below the limit and is expected
    // to come out as the widened value. The comparison is exact, hence the constant must be built
    // from the float.
    const double widened = 0.2f;
    const Case cases[] = {{1.0, 1.0}, {0.25, 1.0}, {widened, widened}, {0.2, widened}, {0.05, widened}};
    cv::Mat frame = warped(first, 1, 1);
    for (const Case& c : cases) {
        FoTTracker tracker;
        tracker.initTracker(first, start, p);
        // Set after initTracker, which itself puts the confidence at 1.0.
        tracker.confidence = c.before;
        tracker.track(frame);
        EXPECT_EQ(tracker.confidence, c.after) << "from " << c.before;
    }
}

TEST_F(FoTTracking, WithoutMmpConfidenceIsOneWhileThereAreInliers)
{
    // 6 is 4 + 2, without the Markov bit 16, so each mmp stays at its starting value of 1.
    p.fot_predictorType = 6;
    fot.initTracker(first, start, p);
    for (int k = 1; k <= 3; ++k) {
        cv::Mat frame = warped(first, k, 0);
        fot.track(frame);
        EXPECT_EQ(fot.confidence, 1.0) << "frame " << k;
        for (const LocalTracker& t : fot.structure->localTrackers)
            EXPECT_EQ(t.mmp, 1.0f);
    }
}

TEST_F(FoTTracking, EmptyFlockKeepsTheBoxWithZeroConfidence)
{
    p.fot_numberOfLocalTrackers = 0;
    fot.initTracker(first, start, p);
    EXPECT_TRUE(fot.structure->localTrackers.empty());
    cv::Mat frame = warped(first, 2, 2);
    fot.track(frame);
    EXPECT_EQ(cornerError(fot.bbox, start), 0.0f);
    EXPECT_EQ(fot.confidence, 0.0);
}

TEST_F(FoTTracking, AreaLessBoxIsTrackedWithoutFault)
{
    // Zero width makes left and right corners coincide, so the mapping between box and unit square
    // has no inverse. The test asks only for finite corners and a confidence in range; both
    // comparisons are false for NaN.
    BBox line = rect(300, 200, 0, 60);
    fot.initTracker(first, line, p);
    cv::Mat frame = warped(first, 2, -1);
    fot.track(frame);
    for (const cv::Point2f& q : {fot.bbox.tl, fot.bbox.tr, fot.bbox.bl, fot.bbox.br})
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << describe(fot.bbox);
    EXPECT_TRUE(fot.confidence >= 0.0 && fot.confidence <= 1.0) << fot.confidence;
}

TEST(FoTTrackerLifecycle, TrackBeforeInitChangesNothing)
{
    FoTTracker fot;
    cv::Mat frame = makeTexture(60, 80, 3);
    // Neither a previous image nor a structure has been set up yet, so the call has to leave the
    // box null.
    fot.track(frame);
    EXPECT_TRUE(fot.bbox.isNull());
    EXPECT_EQ(fot.confidence, 0.0);
}

TEST_F(FoTTracking, ResetOnADetectionRestartsFromCellCentres)
{
    fot.initTracker(first, start, p);
    cv::Mat frame = warped(first, 3, 0);
    fot.track(frame);
    BBox detection = shifted(start, 3, 0);
    // prevGray needs no change here, because the detection lies in the frame just tracked. The
    // next motion is therefore only (2, 1).
    fot.bbox = detection;
    fot.confidence = 1.0;
    fot.structure->resetPosition(fot.bbox);
    for (const LocalTracker& t : fot.structure->localTrackers) {
        EXPECT_EQ(t.position, t.cellCenter);
        EXPECT_EQ(t.mmp, 1.0f);
    }
    cv::Mat next = warped(first, 5, 1);
    fot.track(next);
    EXPECT_LT(cornerError(fot.bbox, shifted(start, 5, 1)), 1.0f) << describe(fot.bbox);
}

}  // namespace
