// Tests of the colortracker (colortracker).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/colortracker/colortracker.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::rectBox;

// Runs ColorTracker on painted frames whose content is known to the pixel and checks the box, its
// size, the confidence and the colour models. init builds the foreground and background models
// from a first frame; track then searches a new frame from the given corners and updates box and
// confidence. The extract functions and setTrackerPosition take no frame and read the one the
// tracker saw last, so the order of calls matters. Some tests call histMeanShiftIsotropicScale
// directly, to see the search apart from the update that follows it.
const cv::Vec3b kBackA(40, 120, 30), kBackB(60, 140, 50);   // greens
// With bins 16 values wide the four colours share no bin: their first channels 40, 60, 200 and 170
// already fall in bins 2, 3, 12 and 10.
const cv::Vec3b kTargetA(200, 40, 220), kTargetB(170, 70, 250);  // purples

// A two-tone checked background with a two-tone striped target rectangle.
cv::Mat scene(const cv::Rect& target, cv::Size size = {320, 240})
{
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const bool inTarget = target.contains({x, y});
            // The stripes are measured from the target's left edge and so travel with it, while
            // the 8-pixel checks stay fixed to the image. For a target at x = 100, columns 100 to
            // 103 are kTargetA and 104 to 107 kTargetB.
            const bool odd = inTarget ? ((x - target.x) / 4) % 2 : ((x / 8 + y / 8) % 2);
            image.at<cv::Vec3b>(y, x) = inTarget ? (odd ? kTargetB : kTargetA) : (odd ? kBackB : kBackA);
        }
    return image;
}

// The bottom-right corner is x + width, one past the last target pixel: kStart gives (100, 80) to
// (140, 120). The histograms count both corners as inside, so this box covers 41 x 41 pixels.
BBox boxOf(const cv::Rect& r) { return rectBox(r.x, r.y, r.width, r.height); }

cv::Point2f centre(const BBox& b) { return {(b.tl.x + b.br.x) / 2, (b.tl.y + b.br.y) / 2}; }

// Starts the search from the tracker's own current box, so repeated calls follow the target from
// frame to frame.
void track(ColorTracker& t, const cv::Mat& frame) { t.track(frame, t.bbox.tl.x, t.bbox.tl.y, t.bbox.br.x, t.bbox.br.y); }

const cv::Rect kStart(100, 80, 40, 40);

struct ShiftCase {
    const char* name;
    int dx, dy;
    friend void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }
};

class FollowsShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(FollowsShift, BoxMovesWithTheTarget)
{
    const ShiftCase c = GetParam();
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    const cv::Rect moved = kStart + cv::Point(c.dx, c.dy);
    track(t, scene(moved));

    const cv::Point2f got = centre(t.bbox), want = centre(boxOf(moved));
    EXPECT_NEAR(got.x, want.x, 1.0) << "box centre " << got << " target centre " << want;
    EXPECT_NEAR(got.y, want.y, 1.0) << "box centre " << got << " target centre " << want;
    // The target keeps its size here, so the scale estimate may move the box by no more than 2
    // pixels.
    EXPECT_NEAR(t.bbox.br.x - t.bbox.tl.x, 40.0, 2.0);
    EXPECT_NEAR(t.bbox.br.y - t.bbox.tl.y, 40.0, 2.0);
    EXPECT_GT(t.confidence, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Offsets, FollowsShift,
                         ::testing::Values(ShiftCase{"right", 6, 0}, ShiftCase{"up", 0, -5},
                                           ShiftCase{"diagonal", 4, 4}, ShiftCase{"left_down", -7, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorTracker, FollowsAMovingTargetOverFrames)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    cv::Rect target = kStart;
    for (int frame = 0; frame < 10; ++frame) {
        // The target ends (50, 30) from its start, further than its own width, so the box has to
        // be carried along; a search stuck at kStart would lose it.
        target += cv::Point(5, 3);
        track(t, scene(target));
    }
    const cv::Point2f got = centre(t.bbox), want = centre(boxOf(target));
    EXPECT_NEAR(got.x, want.x, 1.5) << got << " vs " << want;
    EXPECT_NEAR(got.y, want.y, 1.5) << got << " vs " << want;
}

TEST(ColorTracker, GrowingTargetGrowsTheBox)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    // 20 % larger, grown towards the bottom right: a search whose centre does
    // not move keeps its scale, so the growth has to shift the centre too.
    track(t, scene(cv::Rect(100, 80, 48, 48)));
    const double width = t.bbox.br.x - t.bbox.tl.x, height = t.bbox.br.y - t.bbox.tl.y;
    EXPECT_GT(width, 40.2);
    EXPECT_LT(width, 48);
    // One scale serves both axes, so a square box stays square.
    EXPECT_NEAR(width, height, 1e-3);
}

TEST(ColorTracker, BoxGrowsWithATargetThatMovesAndGrows)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    // The size follows slowly (three tenths of the estimate per frame), but
    // it follows on every frame.
    cv::Rect target = kStart;
    double previous = 40;
    for (int frame = 0; frame < 8; ++frame) {
        target = cv::Rect(target.x + 4, target.y + 2, target.width + 2, target.height + 2);
        track(t, scene(target));
        const double width = t.bbox.br.x - t.bbox.tl.x;
        // Each frame has to add some width, yet the box must lag behind the target. After eight
        // frames the target is 56 wide, while the box has passed 43.
        EXPECT_GT(width, previous) << "frame " << frame;
        EXPECT_LT(width, target.width) << "frame " << frame;
        previous = width;
    }
    EXPECT_GT(previous, 43);
}

TEST(ColorTracker, SearchStoppingInItsFirstIterationKeepsTheSize)
{
    // A plain target of 41 x 41 pixels, symmetric about the box centre.
    ColorTracker t;
    BBox box = boxOf(kStart);
    cv::Mat frame = scene(kStart);
    // Columns 100 to 140 and rows 80 to 120 reach 20 pixels to each side of the centre (120, 100).
    // The pulls cancel out, so the first iteration finds no shift and the search ends there.
    frame(cv::Rect(100, 80, 41, 41)).setTo(cv::Scalar(kTargetA[0], kTargetA[1], kTargetA[2]));
    t.init(frame, box);

    double scale = 0;
    // Starts at -1 so that the 0 expected below must have been written by the search; 0 is the
    // index of the first iteration.
    int iterations = -1;
    const cv::Point c = t.histMeanShiftIsotropicScale(100, 80, 140, 120, &scale, &iterations);
    EXPECT_EQ(iterations, 0);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(c, cv::Point(120, 100));

    // Copied before track, because the confidence is measured against the background model as it
    // was before this frame.
    const Histogram background = t.bgModel;
    track(t, frame);
    EXPECT_FLOAT_EQ(t.bbox.tl.x, 100);
    EXPECT_FLOAT_EQ(t.bbox.tl.y, 80);
    EXPECT_FLOAT_EQ(t.bbox.br.x, 140);
    EXPECT_FLOAT_EQ(t.bbox.br.y, 120);

    // No iteration penalty: the confidence is the plain dissimilarity of the
    // new window to the old background model.
    Histogram window(16, 256);
    t.extractForegroundHistogram(100, 80, 140, 120, window);
    // Similarity is 1 for equal histograms and 0 for disjoint ones. The window holds the target
    // colour and the old background greens, so the confidence comes close to 1.
    const double expected = 1 - background.computeSimilarity(&window);
    EXPECT_NEAR(t.confidence, expected, 1e-12);
    EXPECT_GT(t.confidence, 0.9);
}

TEST(ColorTracker, SearchFailingEveryIterationPaysTheFullPenalty)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    // One target colour fills the frame: no candidate colour is background,
    // so the background term is undefined in every iteration.
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(kTargetA[0], kTargetA[1], kTargetA[2]));

    // The search runs on a copy, which leaves t as init made it for the track call below.
    // preprocessImage has to come first, since the search takes no frame.
    ColorTracker probe = t;
    probe.preprocessImage(frame);
    double scale = 0;
    int iterations = -1;
    probe.histMeanShiftIsotropicScale(100, 80, 140, 120, &scale, &iterations);
    // The search used up its iterations without an estimate, so the scale keeps its neutral value
    // 1.
    EXPECT_EQ(iterations, 15);
    EXPECT_EQ(scale, 1.0);

    track(t, frame);
    // The old background holds greens and the window one purple, so the plain dissimilarity is 1;
    // after fifteen iterations 0.2 of it is left.
    EXPECT_NEAR(t.confidence, 0.2, 1e-12);
    EXPECT_NEAR(t.bbox.br.x - t.bbox.tl.x, 40, 1e-4);
}

TEST(ColorTracker, TargetColoursDominatingTheBackgroundGiveNoConfidence)
{
    // Background in the target's own stripes, with a few green blocks.
    cv::Mat frame = scene(cv::Rect(0, 0, 320, 240));
    // One 4 x 4 block in each 32 x 32 cell is 16 of 1024 pixels, so the background is nearly all
    // target colours but not entirely.
    for (int y = 0; y < 240; y += 32)
        for (int x = 0; x < 320; x += 32)
            frame(cv::Rect(x, y, 4, 4)).setTo(cv::Scalar(kBackA[0], kBackA[1], kBackA[2]));
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(frame, box);
    track(t, frame);
    // Exactly zero is expected, not just a small value.
    EXPECT_EQ(t.confidence, 0.0);
}

TEST(ColorTracker, RepositioningBlendsTheTargetAndReplacesTheBackground)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    // A new frame with a larger target elsewhere; the tracker sees it first.
    const cv::Rect there(180, 120, 60, 50);
    track(t, scene(there));

    // Copied after track and not after init, so that the blend is compared with the model
    // setTrackerPosition actually starts from.
    const Histogram before = t.fgModel;
    Histogram atBox(16, 256), ring(16, 256);
    t.extractForegroundHistogram(180, 120, 240, 170, atBox);
    t.extractBackgroundHistogram(180, 120, 240, 170, ring);
    BBox target = boxOf(there);
    t.setTrackerPosition(target, true, true, 0.9);

    ASSERT_EQ(t.fgModel.data.size(), before.data.size());
    // The last argument is the share of the new histogram: a bin with 0.2 before and 0.6 at the
    // new box becomes 0.02 + 0.54 = 0.56.
    for (size_t i = 0; i < before.data.size(); ++i)
        ASSERT_NEAR(t.fgModel.data[i], 0.1 * before.data[i] + 0.9 * atBox.data[i], 1e-15) << "bin " << i;
    // The background is taken over whole, without any share of the old one.
    EXPECT_EQ(t.bgModel.data, ring.data);
    EXPECT_EQ(t.refWidth, 60);
    EXPECT_EQ(t.refHeight, 50);
    EXPECT_EQ(t.bbox.tl, target.tl);
    EXPECT_EQ(t.bbox.br, target.br);
}

TEST(ColorTracker, BoxPastTheLeftAndTopBordersKeepsItsCorners)
{
    const cv::Mat frame = scene(cv::Rect(0, 0, 30, 30));
    BBox box = rectBox(-10, -8, 40, 38);  // reaches to (30, 30)
    Histogram clipped(16, 256);

    ColorTracker t;
    t.init(frame, box);
    EXPECT_EQ(t.bbox.tl, cv::Point2f(-10, -8));
    EXPECT_EQ(t.bbox.br, cv::Point2f(30, 30));
    t.extractForegroundHistogram(0, 0, 30, 30, clipped);
    // The models see just the part of the box inside the image, (0, 0) to (30, 30), while bbox
    // keeps the corners it was given.
    EXPECT_EQ(t.fgModel.data, clipped.data);
    // The reference size comes from the clipped box too: 30, not 40.
    EXPECT_EQ(t.refWidth, 30);

    ColorTracker moved;
    BBox elsewhere = boxOf(kStart);
    moved.init(frame, elsewhere);
    // A share of 1.0 leaves nothing of the old model, so the result can be compared exactly.
    moved.setTrackerPosition(box, true, true, 1.0);
    EXPECT_EQ(moved.bbox.tl, cv::Point2f(-10, -8));
    EXPECT_EQ(moved.fgModel.data, clipped.data);

    // Tracking does not clip either: the target's centre pulls the box, which
    // still reaches past the border.
    track(t, frame);
    EXPECT_LT(t.bbox.tl.x, 0);
    EXPECT_LT(t.bbox.tl.y, 0);
}

TEST(ColorTracker, WindowBesideTheImageLooksWiderInTheSecondIteration)
{
    const cv::Rect atBorder(0, 100, 20, 20);
    ColorTracker t;
    BBox box = boxOf(atBorder);
    t.init(scene(atBorder), box);
    // Half-width 10.5 plus 5 pixels ends left of column 0; plus 15 it reaches in.
    double scale = 0;
    int iterations = 0;
    // The window's centre is x = -19.5. In the first iteration its right edge is at -19.5 + 15.5 =
    // -4, still outside; in the second it is at -19.5 + 25.5 = 6, which covers the target's first
    // columns.
    const cv::Point c = t.histMeanShiftIsotropicScale(-30, 100, -9, 120, &scale, &iterations);
    EXPECT_GT(c.x, -19) << "the search never reached the target";
    EXPECT_GE(iterations, 2);
}

TEST(ColorTracker, GreyFramesActAsThreeEqualPlanes)
{
    cv::Mat colour = scene(kStart), grey;
    // Channel 1 still separates target from background: 40 and 70 against 120 and 140.
    cv::extractChannel(colour, grey, 1);
    cv::Mat merged;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, merged);
    cv::Mat movedGrey;
    cv::extractChannel(scene(kStart + cv::Point(5, 2)), movedGrey, 1);
    cv::Mat movedMerged;
    cv::merge(std::vector<cv::Mat>{movedGrey, movedGrey, movedGrey}, movedMerged);

    ColorTracker fromGrey, fromColour;
    BBox box = boxOf(kStart);
    fromGrey.init(grey, box);
    fromColour.init(merged, box);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cv::norm(fromGrey.planes[i], grey, cv::NORM_INF), 0.0) << "plane " << i;
    }
    track(fromGrey, movedGrey);
    track(fromColour, movedMerged);
    EXPECT_EQ(fromGrey.bbox.tl, fromColour.bbox.tl);
    EXPECT_EQ(fromGrey.bbox.br, fromColour.bbox.br);
    EXPECT_EQ(fromGrey.confidence, fromColour.confidence);
    // The target moved 5 pixels to the right. Without this check, two trackers that both stayed at
    // x = 100 would pass the comparisons above.
    EXPECT_GT(fromGrey.bbox.tl.x, 102);
}

TEST(ColorTracker, WithoutModelsTheBoxStaysAndConfidenceIsZero)
{
    const cv::Mat frame = scene(kStart);
    ColorTracker t;
    // A box without area gives no foreground samples, so init leaves the foreground model without
    // bins.
    BBox empty = rectBox(110, 90, 0, 0);
    t.init(frame, empty);
    EXPECT_TRUE(t.fgModel.data.empty());
    // A nonzero value first, so that the 0 below must come from track.
    t.confidence = 0.7;
    track(t, scene(kStart + cv::Point(5, 0)));
    EXPECT_EQ(t.bbox.tl, empty.tl);
    EXPECT_EQ(t.bbox.br, empty.br);
    EXPECT_EQ(t.confidence, 0.0);

    // A repositioning with area gives the tracker a whole model to follow.
    const cv::Rect now = kStart + cv::Point(5, 0);
    BBox box = boxOf(now);
    Histogram expected(16, 256);
    t.extractForegroundHistogram(now.x, now.y, now.br().x, now.br().y, expected);
    t.setTrackerPosition(box, true, true, 0.1);
    // The share 0.1 is not applied when there is no old model. Blending into a histogram without
    // bins would leave it empty, so the new one is taken whole.
    EXPECT_EQ(t.fgModel.data, expected.data);
    track(t, scene(now + cv::Point(4, 0)));
    EXPECT_NEAR(centre(t.bbox).x, centre(box).x + 4, 1.0);
    EXPECT_GT(t.confidence, 0.5);
}

TEST(ColorTracker, RepositioningOnABoxWithoutAreaKeepsTheModels)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    const Histogram fg = t.fgModel, bg = t.bgModel, scratch = t.scratchHist;
    // The boxes have no width, lie past the bottom right of the 320 x 240 image, and end at -40
    // before its top left. Each is stored as the position, but models, scratch histogram and
    // reference size stay as they were.
    for (BBox degenerate : {rectBox(50, 50, 0, 30), rectBox(400, 300, 20, 20), rectBox(-60, -60, 20, 20)}) {
        t.setTrackerPosition(degenerate, true, true, 0.9);
        EXPECT_EQ(t.bbox.tl, degenerate.tl);
        EXPECT_EQ(t.fgModel.data, fg.data);
        EXPECT_EQ(t.bgModel.data, bg.data);
        EXPECT_EQ(t.scratchHist.data, scratch.data);
        EXPECT_EQ(t.refWidth, 40);
    }
}

TEST(ColorTracker, BoxOutsideTheImageKeepsTheModelsAndGivesNoConfidence)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    const Histogram fg = t.fgModel, bg = t.bgModel;
    for (BBox far : {rectBox(1000, 1000, 40, 40), rectBox(-500, 50, 40, 40)}) {
        // Set directly, because init or setTrackerPosition would be a different route to a box
        // outside the image.
        t.bbox = far;
        t.confidence = 0.5;
        track(t, scene(kStart));
        EXPECT_EQ(t.bbox.tl, far.tl);
        EXPECT_EQ(t.bbox.br, far.br);
        EXPECT_EQ(t.confidence, 0.0);
        EXPECT_EQ(t.fgModel.data, fg.data);
        EXPECT_EQ(t.bgModel.data, bg.data);
    }
    // The box still moves onto the search's whole-pixel centre.
    t.track(scene(kStart), 1000.5, 1000.25, 1040.5, 1040.25);
    // The centre (1020.5, 1020.25) becomes (1020, 1020), and half the size, 20, is taken off again
    // to reach 1000.
    EXPECT_EQ(t.bbox.tl, cv::Point2f(1000, 1000));
    EXPECT_EQ(t.bbox.br, cv::Point2f(1040, 1040));
    EXPECT_EQ(t.confidence, 0.0);
    EXPECT_EQ(t.fgModel.data, fg.data);
    EXPECT_EQ(t.bgModel.data, bg.data);

    // Nor does a box that is not a box.
    t.track(scene(kStart), 100, 80, 100, 120);
    EXPECT_EQ(t.confidence, 0.0);
    t.track(scene(kStart), NAN, 80, 140, 120);
    EXPECT_EQ(t.confidence, 0.0);
}

// Both histograms pixel by pixel, straight from their definitions.
struct HistogramBoxCase {
    const char* name;
    int x1, y1, x2, y2;
    friend void PrintTo(const HistogramBoxCase& c, std::ostream* os) { *os << c.name; }
};

class HistogramsOfABox : public ::testing::TestWithParam<HistogramBoxCase> {};

TEST_P(HistogramsOfABox, MatchPixelByPixel)
{
    const HistogramBoxCase& c = GetParam();
    cv::Mat frame(60, 80, CV_8UC3);
    // The fixed seed gives the same frame on each run; the upper bound 256 is exclusive.
    cv::RNG rng(7);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    ColorTracker t;
    BBox box = rectBox(10, 10, 20, 20);
    t.init(frame, box);

    std::vector<int> v[3], u[3];
    std::vector<double> weights;
    // Integer halves: for x from 21 to 44 the half is 11 and the centre 32, which leaves 11 pixels
    // on the left and 12 on the right.
    const int gx = (c.x2 - c.x1) / 2, gy = (c.y2 - c.y1) / 2;
    const double rx = gx * 1.4142 + 1, ry = gy * 1.4142 + 1;
    for (int y = c.y1; y <= c.y2; ++y)
        for (int x = c.x1; x <= c.x2; ++x) {
            // The weight falls from the centre to zero at the ellipse. For the Even box a corner
            // gives 2 * (10 / 15.142)^2, about 0.87, and still counts. For OddSizes the far corner
            // gives about 1.05 and gets weight 0.
            const double d2 = std::pow((c.x1 + gx - x) / rx, 2) + std::pow((c.y1 + gy - y) / ry, 2);
            for (int i = 0; i < 3; ++i)
                v[i].push_back(frame.at<cv::Vec3b>(y, x)[i]);
            // A pixel outside the ellipse is kept with weight 0, since insertValues uses the
            // weights only when there is one per sample.
            weights.push_back(d2 <= 1 ? 0.6369426751592356 * (1 - d2) : 0.0);
        }
    const int dx = (c.x2 - c.x1) / 2, dy = (c.y2 - c.y1) / 2;
    // The ring reaches half the box size beyond each side and is cut at the image. For
    // RingCutByTheImage the columns start at max(0, 2 - 14) = 0. AtTheBorders covers the whole
    // frame, so its ring has no pixels.
    for (int y = std::max(0, c.y1 - dy); y < std::min(frame.rows, c.y2 + dy + 1); ++y)
        for (int x = std::max(0, c.x1 - dx); x < std::min(frame.cols, c.x2 + dx + 1); ++x)
            if (x < c.x1 || x > c.x2 || y < c.y1 || y > c.y2)
                for (int i = 0; i < 3; ++i)
                    u[i].push_back(frame.at<cv::Vec3b>(y, x)[i]);
    Histogram fgExpected(16, 256), bgExpected(16, 256);
    fgExpected.insertValues(v[0], v[1], v[2], weights);
    bgExpected.insertValues(u[0], u[1], u[2], {});

    Histogram fg(16, 256), bg(16, 256);
    t.extractForegroundHistogram(c.x1, c.y1, c.x2, c.y2, fg);
    t.extractBackgroundHistogram(c.x1, c.y1, c.x2, c.y2, bg);
    // ReversedAcross gives -10 * 20, so the foreground call leaves its histogram without bins,
    // whereas the background one still has all 4096.
    const bool hasArea = (c.x2 - c.x1) * (c.y2 - c.y1) > 0;
    EXPECT_EQ(fg.data.empty(), !hasArea);
    ASSERT_EQ(bg.data.size(), 4096u);
    for (size_t i = 0; i < 4096; ++i) {
        if (hasArea) {
            // Exact equality needs the samples added in the same row-by-row order, because
            // rounding in a floating-point sum depends on the order.
            ASSERT_EQ(fg.data[i], fgExpected.data[i]) << "foreground bin " << i;
        }
        ASSERT_EQ(bg.data[i], bgExpected.data[i]) << "background bin " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, HistogramsOfABox,
                         ::testing::Values(HistogramBoxCase{"Even", 20, 14, 40, 34},
                                           HistogramBoxCase{"OddSizes", 21, 15, 44, 40},
                                           HistogramBoxCase{"AtTheBorders", 0, 0, 79, 59},
                                           HistogramBoxCase{"RingCutByTheImage", 2, 40, 30, 59},
                                           HistogramBoxCase{"ReversedAcross", 40, 20, 30, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorTracker, ForegroundOfABoxWithoutAreaIsUntouched)
{
    ColorTracker t;
    BBox box = boxOf(kStart);
    t.init(scene(kStart), box);
    Histogram h = t.fgModel;
    const std::vector<double> before = h.data;
    // The area test multiplies corner differences, so equal x corners count as no area even though
    // one pixel column lies between them.
    t.extractForegroundHistogram(10, 10, 10, 50, h);  // one pixel wide
    t.extractForegroundHistogram(10, 50, 30, 20, h);  // reversed vertically
    EXPECT_EQ(h.data, before);

    // Reversed on both axes the area test passes, but no pixel lies in the
    // box: the histogram is cleared and stays all zeros.
    t.extractForegroundHistogram(30, 50, 10, 20, h);
    EXPECT_EQ(h.data, std::vector<double>(4096, 0.0));
    Histogram fresh(16, 256);
    t.extractForegroundHistogram(30, 50, 10, 20, fresh);
    EXPECT_EQ(fresh.data, std::vector<double>(4096, 0.0));
}

}  // namespace
