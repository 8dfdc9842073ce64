// The fusion core's account of its decision, on frames of a generated
// sequence where the right decision is known.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/core.h"
#include "src/region.h"
#include "tests/support/test_support.h"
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
    CoreExplanation, Decision,
    testing::Values(
        DecisionCase{"DetectionOnTheTargetIsAccepted", true, 0.05f, Explanation::Detection::Accepted,
                     Explanation::Source::Detection},
        DecisionCase{"DetectionAwayFromTrustedTrackersIsSkipped", true, 2.5f, Explanation::Detection::Skipped,
                     Explanation::Source::Trackers},
        DecisionCase{"NoDetectionIsRejected", false, 0, Explanation::Detection::Rejected,
                     Explanation::Source::Trackers}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

}  // namespace
