// Every public operation and member of the colour tracker subsystem, called in
// the form the fusion core uses, with the stated member types and defaults.

#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "src/colortracker/colortracker.h"
#include "src/colortracker/histogram.h"
#include "tests/support/test_support.h"

using quorum_test::rectBox;

// Pins down the interface in two ways: static assertions fix the member types at compile time, and
// the calls that follow must compile and run in the order a caller would make them. The first test
// takes one histogram from construction through filling, normalising, blending and clearing. The
// second starts a tracker, tracks a frame, corrects its position and then calls the lower-level
// steps directly, which work on the planes and models left by the earlier calls.
TEST(ColorTrackerInterface, HistogramMembersAndOperations)
{
    static_assert(std::is_same_v<decltype(Histogram::data), std::vector<double>>);
    static_assert(std::is_same_v<decltype(Histogram::binsPerDim), int>);
    static_assert(std::is_same_v<decltype(Histogram::valueRange), int>);
    static_assert(std::is_same_v<decltype(Histogram::binWidth), int>);
    static_assert(std::is_same_v<decltype(Histogram::invBinWidth), float>);

    Histogram h(16, 256);
    EXPECT_TRUE(h.data.empty());
    EXPECT_EQ(h.binsPerDim, 16);
    EXPECT_EQ(h.valueRange, 256);
    // The widths stay 0 until the first insertion, which sets binWidth to 256 / 16 = 16.
    EXPECT_EQ(h.binWidth, 0);
    EXPECT_EQ(h.invBinWidth, 0.0f);

    // With bins 16 wide, (17, 0, 255) falls in bin (1, 0, 15). The query (31, 15, 240) below falls
    // in the same bin, so it must return the full weight.
    std::vector<int> first = {17}, second = {0}, third = {255};
    std::vector<double> weights = {1.0};
    h.insertValues(first, second, third, weights);
    EXPECT_EQ(h.data.size(), 4096u);
    EXPECT_EQ(h.binWidth, 16);
    double v = h.getValue(31, 15, 240);
    EXPECT_EQ(v, 1.0);
    h.normalize();

    Histogram other = h;  // deep copy
    double similarity = h.computeSimilarity(&other);
    EXPECT_NEAR(similarity, 1.0, 1e-12);
    h.addExpHist(0.02, other);
    // Blending with an identical copy leaves one bin at 1 and the other 4095 at 0, so a minimum of
    // 1 shows that empty bins do not count.
    double minimum = h.getMin();
    EXPECT_EQ(minimum, 1.0);
    other.transformByWeight(0.5);
    other.transformToWeights();
    h.multiplyByWeights(&other);
    h.clear();
    EXPECT_EQ(h.data.size(), 4096u);
}

TEST(ColorTrackerInterface, TrackerMembersAndOperations)
{
    static_assert(std::is_same_v<decltype(ColorTracker::bbox), BBox>);
    static_assert(std::is_same_v<decltype(ColorTracker::planes), std::vector<cv::Mat>>);
    static_assert(std::is_same_v<decltype(ColorTracker::prevPlanes), std::vector<cv::Mat>>);
    static_assert(std::is_same_v<decltype(ColorTracker::scratchHist), Histogram>);
    static_assert(std::is_same_v<decltype(ColorTracker::fgModel), Histogram>);
    static_assert(std::is_same_v<decltype(ColorTracker::bgModel), Histogram>);
    static_assert(std::is_same_v<decltype(ColorTracker::refWidth), double>);
    static_assert(std::is_same_v<decltype(ColorTracker::refHeight), double>);
    static_assert(std::is_same_v<decltype(ColorTracker::confidence), double>);

    ColorTracker tracker;
    EXPECT_EQ(tracker.confidence, 0.0);
    EXPECT_EQ(tracker.planes.size(), 3u);
    EXPECT_EQ(tracker.prevPlanes.size(), 3u);
    for (Histogram* hist : {&tracker.scratchHist, &tracker.fgModel, &tracker.bgModel}) {
        EXPECT_EQ(hist->binsPerDim, 16);
        EXPECT_EQ(hist->valueRange, 256);
        EXPECT_TRUE(hist->data.empty());
    }

    cv::Mat image(100, 120, CV_8UC3, cv::Scalar(200, 30, 30));
    image(cv::Rect(50, 40, 20, 20)).setTo(cv::Scalar(20, 200, 40));
    BBox box = rectBox(50, 40, 20, 20);
    tracker.init(image, box);
    EXPECT_EQ(tracker.refWidth, 20.0);
    EXPECT_EQ(tracker.refHeight, 20.0);
    EXPECT_EQ(tracker.planes[0].type(), CV_8UC1);

    BBox& current = tracker.bbox;
    tracker.track(image, current.tl.x, current.tl.y, current.br.x, current.br.y);
    double confidence = tracker.confidence;
    EXPECT_GE(confidence, 0.0);
    tracker.setTrackerPosition(box, true, true, 0.1);
    tracker.setTrackerPosition(box, true, true, 0.9);

    tracker.preprocessImage(image);
    Histogram fg(16, 256), bg(16, 256);
    // The extraction calls get the last pixel of the box, 50 + 20 - 1 = 69, while the search below
    // gets its edge, 70.
    tracker.extractForegroundHistogram(50, 40, 69, 59, fg);
    tracker.extractBackgroundHistogram(50, 40, 69, 59, bg);
    EXPECT_EQ(fg.data.size(), 4096u);
    double scale = 0;
    // A search never reports -1, so the check below fails if the count is not written.
    int iterations = -1;
    cv::Point centre = tracker.histMeanShiftIsotropicScale(50, 40, 70, 60, &scale, &iterations);
    EXPECT_GE(iterations, 0);
    // The iteration count is optional, and leaving it out must not change the centre.
    cv::Point centreOnly = tracker.histMeanShiftIsotropicScale(50, 40, 70, 60, &scale, nullptr);
    EXPECT_EQ(centre, centreOnly);
}
