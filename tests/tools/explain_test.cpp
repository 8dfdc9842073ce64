// The per-frame explanation: what the fusion core records about its decision
// on frames of a generated sequence where the right decision is known, and the
// table and timeline the tools make of it.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/core.h"
#include "src/region.h"
#include "tests/support/test_support.h"
#include "tools/eval/explain.h"
#include "tools/synth/synth.h"

namespace {

using quorum_test::CoutCapture;

BBox toBBox(const Polygon& p)
{
    std::vector<cv::Point_<float>> points(p.begin(), p.end());
    return votpolygon2bbox(points);
}

BBox moved(const BBox& b, float dx)
{
    BBox m = b;
    for (cv::Point_<float>* p : {&m.tl, &m.tr, &m.bl, &m.br})
        p->x += dx;
    return m;
}

struct DecisionCase {
    std::string name;
    bool detection;           // the detector fired
    float detectionShift;     // in target widths, from the true box
    Explanation::Detection expected;
    Explanation::Source source;
};

class Decision : public testing::TestWithParam<DecisionCase> {};

// Frame 1 of the generated sequence, all three trackers on the target, the HMM
// trusting them all (as after the start): a detection on the target is taken,
// one far away is skipped, no detection leaves the trackers to decide.
TEST_P(Decision, IsRecordedAsKnown)
{
    const DecisionCase& c = GetParam();
    const SyntheticSequence sequence(SyntheticSequence::Options{20, {320, 240}});
    SyntheticSequence::Frame first = sequence.frame(0), next = sequence.frame(1);
    BBox start = toBBox(first.truth);
    const BBox truth = toBBox(next.truth);
    const float width = truth.br.x - truth.tl.x;

    Core core;
    Properties properties;
    CoutCapture quiet;
    core.init(first.image, start, properties);
    cv::Mat gray;
    std::vector<cv::Mat> planes;
    coreGray(next.image, gray);
    corePlanes(next.image, planes);

    BBox det = c.detection ? moved(truth, c.detectionShift * width) : BBox();
    BBox detAxis = det;
    detAxis.convertToAxisAlignBBox(true);
    BBox fotBox = truth, kcfBox = truth, colorBox = truth;
    core.boxes = {det, fotBox, kcfBox, colorBox};
    std::vector<double> observations(9, 0.9);
    const BBox output = core.decide(det, detAxis, fotBox, kcfBox, colorBox, observations, next.image, gray, planes);

    EXPECT_EQ(core.explanation.detection, c.expected);
    EXPECT_EQ(core.explanation.source, c.source);
    if (c.source == Explanation::Source::Trackers)
        EXPECT_EQ(core.explanation.chosen, 7) << "all three agree and are trusted";
    else
        EXPECT_EQ(core.explanation.chosen, 0);
    EXPECT_GT(output.overlapGeneral(truth), 0.9) << "the output is on the target in every case";
}

INSTANTIATE_TEST_SUITE_P(
    Explanation, Decision,
    testing::Values(
        DecisionCase{"DetectionOnTheTargetIsAccepted", true, 0.05f, Explanation::Detection::Accepted,
                     Explanation::Source::Detection},
        DecisionCase{"DetectionAwayFromTrustedTrackersIsSkipped", true, 2.5f, Explanation::Detection::Skipped,
                     Explanation::Source::Trackers},
        DecisionCase{"NoDetectionIsRejected", false, 0, Explanation::Detection::Rejected,
                     Explanation::Source::Trackers}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

FrameExplanation explained(Explanation::Detection use, Explanation::Source source, int chosen)
{
    FrameExplanation e;
    e.trackers = {rect_polygon(0, 0, 10, 10), rect_polygon(5, 0, 10, 10), rect_polygon(20, 20, 10, 10)};
    e.output = rect_polygon(0, 0, 10, 10);
    if (use != Explanation::Detection::Rejected)
        e.detection = rect_polygon(0, 5, 10, 10);
    e.decision.detection = use;
    e.decision.source = source;
    e.decision.chosen = chosen;
    e.hmmState = 0b011;
    e.marginals = {0.9, 0.6, 0.125};
    return e;
}

std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST(ExplanationTable, HoldsOverlapsDecisionsAndStatePerFrame)
{
    const Polygon truth = rect_polygon(0, 0, 10, 10);
    std::vector<ExplainedFrame> frames(4);
    frames[1] = {explained(Explanation::Detection::Accepted, Explanation::Source::Detection, 0), truth};
    frames[2] = {explained(Explanation::Detection::Skipped, Explanation::Source::Trackers, 0b011), truth};
    frames[3] = {explained(Explanation::Detection::Rejected, Explanation::Source::Previous, 0), Polygon()};
    const std::string path = testing::TempDir() + "quorum_explain_" + std::to_string(getpid()) + ".csv";
    ASSERT_TRUE(write_explanation_csv(path, frames));
    const std::vector<std::string> rows = lines(path);
    std::remove(path.c_str());
    ASSERT_EQ(rows.size(), 4u) << "the initialisation frame has no row";
    EXPECT_EQ(rows[0], "frame,overlap_flock,overlap_kcf,overlap_colour,overlap_detector,overlap_output,detection,"
                       "hmm_state,chosen,marginal_flock,marginal_kcf,marginal_colour");
    // Overlaps: identical 1, half shifted 50/150, disjoint 0.
    EXPECT_EQ(rows[1], "2,1.0000,0.3333,0.0000,0.3333,1.0000,accepted,110,detector,0.9000,0.6000,0.1250");
    EXPECT_EQ(rows[2], "3,1.0000,0.3333,0.0000,0.3333,1.0000,skipped,110,flock+kcf,0.9000,0.6000,0.1250");
    EXPECT_EQ(rows[3], "4,,,,,,rejected,110,previous,0.9000,0.6000,0.1250") << "no ground truth, no overlaps";
}

TEST(ExplanationTimeline, HasOneColumnPerFrameAndMarksDetections)
{
    const Polygon truth = rect_polygon(0, 0, 10, 10);
    std::vector<ExplainedFrame> frames(
        400, {explained(Explanation::Detection::Rejected, Explanation::Source::Trackers, 1), truth});
    frames[200].explanation = explained(Explanation::Detection::Accepted, Explanation::Source::Detection, 0);
    const cv::Mat plot = draw_timeline(frames, "test");
    ASSERT_FALSE(plot.empty());
    EXPECT_GE(plot.cols, 800 + 90) << "two pixels per frame";
    // The accepted detection shows in the detector's colour.
    const cv::Vec3b accepted(60, 180, 60);
    cv::Mat mask;
    cv::inRange(plot, accepted, accepted, mask);
    EXPECT_GT(cv::countNonZero(mask), 0);
}

}  // namespace
