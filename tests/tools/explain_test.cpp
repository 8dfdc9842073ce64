// The table and timeline the tools make of Quorum's per-frame explanation.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tests/support/test_support.h"
#include "tools/eval/explain.h"

namespace {

// Checks the explanation table and the timeline image on hand-built frames, with no tracker run
// behind them. One helper fills an explanation with fixed boxes, state and marginals and varies
// just the detection use, the source and the chosen value. The table test writes a CSV, reads it
// back and compares whole rows. The timeline test draws 400 frames and looks for the colour of the
// single accepted detection.
FrameExplanation explained(FrameExplanation::Detection use, FrameExplanation::Source source, int chosen)
{
    FrameExplanation e;
    e.trackers = {rect_polygon(0, 0, 10, 10), rect_polygon(5, 0, 10, 10), rect_polygon(20, 20, 10, 10)};
    e.output = rect_polygon(0, 0, 10, 10);
    if (use != FrameExplanation::Detection::Rejected)
        e.detection = rect_polygon(0, 5, 10, 10);
    e.detectionUse = use;
    e.source = source;
    e.chosen = chosen;
    // Printed lowest bit first, so 0b011 appears as 110 in the hmm_state column.
    e.hmmState = 0b011;
    e.marginals = {0.9, 0.6, 0.125};
    return e;
}

using quorum_test::linesOf;

TEST(ExplanationTable, HoldsOverlapsDecisionsAndStatePerFrame)
{
    const Polygon truth = rect_polygon(0, 0, 10, 10);
    // frames[0] stays default-constructed as the initialisation, so frames[1] gives the first row,
    // numbered 2.
    std::vector<ExplainedFrame> frames(4);
    frames[1] = {explained(FrameExplanation::Detection::Accepted, FrameExplanation::Source::Detection, 0), truth};
    frames[2] = {explained(FrameExplanation::Detection::Skipped, FrameExplanation::Source::Trackers, 0b011), truth};
    frames[3] = {explained(FrameExplanation::Detection::Rejected, FrameExplanation::Source::Previous, 0), Polygon()};
    const std::string path = testing::TempDir() + "quorum_explain_" + std::to_string(getpid()) + ".csv";
    ASSERT_TRUE(write_explanation_csv(path, frames));
    const std::vector<std::string> rows = linesOf(path);
    // Removed before the assertions, so a failing one leaves no file behind.
    std::remove(path.c_str());
    ASSERT_EQ(rows.size(), 4u) << "the initialisation frame has no row";
    EXPECT_EQ(rows[0], "frame,overlap_flock,overlap_kcf,overlap_colour,overlap_detector,overlap_output,detection,"
                       "hmm_state,chosen,marginal_flock,marginal_kcf,marginal_colour");
    // Overlaps: identical 1, half shifted 50/150, disjoint 0.
    EXPECT_EQ(rows[1], "2,1.0000,0.3333,0.0000,0.3333,1.0000,accepted,110,detector,0.9000,0.6000,0.1250");
    // The chosen value is a bit set when the trackers are the source: 0b011 gives flock+kcf.
    EXPECT_EQ(rows[2], "3,1.0000,0.3333,0.0000,0.3333,1.0000,skipped,110,flock+kcf,0.9000,0.6000,0.1250");
    EXPECT_EQ(rows[3], "4,,,,,,rejected,110,previous,0.9000,0.6000,0.1250") << "no ground truth, no overlaps";
}

TEST(ExplanationTimeline, HasOneColumnPerFrameAndMarksDetections)
{
    const Polygon truth = rect_polygon(0, 0, 10, 10);
    std::vector<ExplainedFrame> frames(
        400, {explained(FrameExplanation::Detection::Rejected, FrameExplanation::Source::Trackers, 1), truth});
    frames[200].explanation = explained(FrameExplanation::Detection::Accepted, FrameExplanation::Source::Detection, 0);
    const cv::Mat plot = draw_timeline(frames, "test");
    ASSERT_FALSE(plot.empty());
    EXPECT_GE(plot.cols, 800 + 90) << "two pixels per frame";
    // The accepted detection shows in the detector's colour.
    const cv::Vec3b accepted(60, 180, 60);
    cv::Mat mask;
    // Equal lower and upper bounds keep exact matches only.
    cv::inRange(plot, accepted, accepted, mask);
    EXPECT_GT(cv::countNonZero(mask), 0);
}

}  // namespace
