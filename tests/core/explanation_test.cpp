// The fusion core's account of its decision, and the choice among trackers
// the HMM holds wrong, on frames of a generated sequence where the right
// decision is known.

#include <algorithm>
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

// A core started on frame 0 of the generated sequence, deciding frame 1
// from boxes the test gives.
struct SecondFrame {
    explicit SecondFrame(const Properties& settings)
        : sequence(SyntheticSequence::Options{20, {320, 240}}), first(sequence.frame(0)), next(sequence.frame(1)),
          truth(toBBox(next.truth)), width(truth.br.x - truth.tl.x)
    {
        Properties properties = settings;
        BBox start = toBBox(first.truth);
        CoutCapture quiet;
        core.init(first.image, start, properties);
        coreGray(next.image, gray);
        corePlanes(next.image, planes);
    }

    BBox decide(BBox det, BBox fotBox, BBox kcfBox, BBox colorBox, double observation)
    {
        return decide(det, fotBox, kcfBox, colorBox, std::vector<double>(9, observation));
    }

    // Observations per tracker (template, colour, confidence), flock first.
    BBox decide(BBox det, BBox fotBox, BBox kcfBox, BBox colorBox, std::vector<double> observations)
    {
        BBox detAxis = det;
        detAxis.convertToAxisAlignBBox(true);
        core.boxes = {det, fotBox, kcfBox, colorBox};
        CoutCapture quiet;
        return core.decide(det, detAxis, fotBox, kcfBox, colorBox, observations, next.image, gray, planes);
    }

    SyntheticSequence sequence;
    SyntheticSequence::Frame first, next;
    BBox truth;
    float width;
    Core core;
    cv::Mat gray;
    std::vector<cv::Mat> planes;
};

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
    Properties properties;
    properties.core_detectionNeverOverruled = false;  // else no detection is ever skipped
    SecondFrame f{properties};
    const BBox det = c.detection ? moved(f.truth, c.detectionShift * f.width) : BBox();
    const BBox output = f.decide(det, f.truth, f.truth, f.truth, 0.9);
    const Core& core = f.core;
    const BBox& truth = f.truth;

    EXPECT_EQ(core.explanation.detection, c.expected);
    EXPECT_EQ(core.explanation.source, c.source);
    // All three agree (with a detection on the target too, which they are averaged into).
    EXPECT_EQ(core.explanation.chosen, 7);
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

struct ContinuityCase {
    std::string name;
    bool continuity;
    double continuityMarginal;
    bool informative;  // the marginals still tell the trackers apart (else all are 0)
    int chosen;        // the tracker whose box is the answer
};

class NoneCorrect : public testing::TestWithParam<ContinuityCase> {};

// The three boxes lie apart and the observations leave the HMM no state with
// a correct tracker; the flock overlaps the last answer. Observations of 0
// make every marginal 0: the original then takes the last tracker (colour),
// wherever the answer was, and continuity keeps the flock. With colour's
// observations low but less so than the others', colour's marginal stays far
// above theirs: continuity alone still keeps the flock, while a marginal
// threshold below colour's lets colour answer.
TEST_P(NoneCorrect, ChoosesByTheMarginalsOrByTheLastAnswer)
{
    const ContinuityCase& c = GetParam();
    Properties properties;
    properties.core_continuityWhenNoneCorrect = c.continuity;
    properties.core_continuityMarginal = c.continuityMarginal;
    SecondFrame f(properties);
    const BBox boxes[3] = {f.truth, moved(f.truth, 1.5f * f.width), moved(f.truth, 3.0f * f.width)};
    const std::vector<double> observations =
        c.informative ? std::vector<double>{0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.2, 0.2, 0.2}
                      : std::vector<double>(9, 0.0);
    const BBox output = f.decide(BBox(), boxes[0], boxes[1], boxes[2], observations);
    const Core& core = f.core;

    ASSERT_EQ(core.hmm.currentState, 0) << "no tracker held correct";
    if (c.informative) {
        ASSERT_GT(core.hmm.marginalProb[2], 0.01);
        ASSERT_GT(core.hmm.marginalProb[2], 10 * std::max(core.hmm.marginalProb[0], core.hmm.marginalProb[1]));
    }
    EXPECT_EQ(core.explanation.chosen, 1 << c.chosen);
    EXPECT_GT(output.overlapGeneral(boxes[c.chosen]), 0.99);
}

INSTANTIATE_TEST_SUITE_P(
    Core, NoneCorrect,
    testing::Values(ContinuityCase{"HighestMarginalTakesTheLastOfEqualOnes", false, 0, false, 2},
                    ContinuityCase{"ContinuityKeepsTheTrackerOnTheLastAnswer", true, 0, false, 0},
                    ContinuityCase{"VanishedMarginalsLeaveItToContinuity", true, 0.01, false, 0},
                    ContinuityCase{"ContinuityAloneOverlooksAClearMarginal", true, 0, true, 0},
                    ContinuityCase{"AClearMarginalStillDecides", true, 0.01, true, 2}),
    [](const testing::TestParamInfo<ContinuityCase>& info) { return info.param.name; });

struct EvidenceCase {
    std::string name;
    bool evidence;
    int chosen;  // the tracker whose box is the answer
};

class VanishedMarginals : public testing::TestWithParam<EvidenceCase> {};

// A learned transition matrix that sends every state into none-correct
// (which nothing leaves) leaves every other state a forward value of 0, as
// re-estimated transitions and underflow did on otb_human7 for 57 frames
// while the flock stayed on the target. The marginals are then all 0 and the
// original takes the last tracker (colour); this frame's observations favour
// the flock clearly, and with the evidence key it makes the answer.
TEST_P(VanishedMarginals, ChoosesByTheMarginalsOrByThisFramesEvidence)
{
    const EvidenceCase& c = GetParam();
    Properties properties;
    properties.core_evidenceWhenNoneCorrect = c.evidence;
    properties.core_continuityWhenNoneCorrect = false;  // the original's choice is the marginals'
    SecondFrame f(properties);
    HMMclass& hmm = f.core.hmm;
    hmm.transition.setTo(0.0);
    hmm.transition.col(hmm.numStates - 1).setTo(1.0);
    const BBox boxes[3] = {f.truth, moved(f.truth, 1.5f * f.width), moved(f.truth, 3.0f * f.width)};
    const BBox output =
        f.decide(BBox(), boxes[0], boxes[1], boxes[2], {0.9, 0.9, 0.9, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2});
    const Core& core = f.core;

    ASSERT_EQ(core.hmm.currentState, 0) << "no tracker held correct";
    for (double p : core.hmm.marginalProb)
        ASSERT_EQ(p, 0.0);
    EXPECT_EQ(core.explanation.chosen, 1 << c.chosen);
    EXPECT_GT(output.overlapGeneral(boxes[c.chosen]), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Core, VanishedMarginals,
                         testing::Values(EvidenceCase{"TheOriginalTakesTheLastOfEqualMarginals", false, 2},
                                         EvidenceCase{"EvidenceTakesTheTrackerTheFrameFavours", true, 0}),
                         [](const testing::TestParamInfo<EvidenceCase>& info) { return info.param.name; });

struct MajorityCase {
    std::string name;
    bool majority;
    bool needsConfidence;  // core_majorityNeedsConfidence
    double kcfConfidence;  // KCF's third observation
    int chosen;            // the trackers whose boxes make the answer
};

class LoneTrackerHeldCorrect : public testing::TestWithParam<MajorityCase> {};

// The flock has drifted onto background, where it tracks confidently and
// looks alike enough; KCF and colour still agree on the target but score
// low. The HMM then holds only the flock correct. The original answers with
// the flock; with the majority key the two agreeing trackers make the answer,
// unless one of them reports confidence 0 (lost) and confidence is required.
TEST_P(LoneTrackerHeldCorrect, AnswersWithItOrWithTheAgreeingPair)
{
    const MajorityCase& c = GetParam();
    Properties properties;
    properties.core_majorityOverLoneTracker = c.majority;
    properties.core_majorityNeedsConfidence = c.needsConfidence;
    SecondFrame f(properties);
    const BBox away = moved(f.truth, 2.0f * f.width);
    const BBox beside = moved(f.truth, 0.05f * f.width);
    const BBox output =
        f.decide(BBox(), away, f.truth, beside, {0.9, 0.9, 0.9, 0.3, 0.3, c.kcfConfidence, 0.3, 0.3, 0.3});
    const Core& core = f.core;

    ASSERT_EQ(core.hmm.currentState, 4) << "only the flock held correct";
    EXPECT_EQ(core.explanation.chosen, c.chosen);
    const BBox& expected = c.chosen == 6 ? f.truth : away;
    EXPECT_GT(output.overlapGeneral(expected), 0.9);
}

INSTANTIATE_TEST_SUITE_P(
    Core, LoneTrackerHeldCorrect,
    testing::Values(MajorityCase{"TheOriginalAnswersWithTheLoneTracker", false, false, 0.3, 1},
                    MajorityCase{"MajorityAnswersWithTheAgreeingPair", true, true, 0.3, 6},
                    MajorityCase{"APairWithALostTrackerDoesNotOutvote", true, true, 0.0, 1},
                    MajorityCase{"WithoutTheConfidenceRuleItStillDoes", true, false, 0.0, 6}),
    [](const testing::TestParamInfo<MajorityCase>& info) { return info.param.name; });

struct WeightsCase {
    std::string name;
    bool equal;
    float shift;  // of the answer from the true box, in target widths
};

class ThreeTrackerAnswer : public testing::TestWithParam<WeightsCase> {};

// All three trackers agree and are trusted; the flock and KCF sit on the
// target, colour 0.3 widths to its right. Averaged in turn half and half,
// colour weighs as much as the other two together (the answer 0.15 widths
// off); with equal weights the answer is the plain mean (0.1 widths off).
TEST_P(ThreeTrackerAnswer, WeighsTheTrackersInTurnOrEqually)
{
    const WeightsCase& c = GetParam();
    Properties properties;
    properties.core_equalWeights = c.equal;
    SecondFrame f(properties);
    const BBox output = f.decide(BBox(), f.truth, f.truth, moved(f.truth, 0.3f * f.width), 0.9);

    ASSERT_EQ(f.core.explanation.chosen, 7) << "all three make the answer";
    EXPECT_NEAR((output.tl.x - f.truth.tl.x) / f.width, c.shift, 1e-4);
    EXPECT_NEAR((output.br.x - f.truth.br.x) / f.width, c.shift, 1e-4);
    EXPECT_NEAR(output.tl.y, f.truth.tl.y, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Core, ThreeTrackerAnswer,
                         testing::Values(WeightsCase{"InTurnColourWeighsHalf", false, 0.15f},
                                         WeightsCase{"EqualWeightsGiveThePlainMean", true, 0.1f}),
                         [](const testing::TestParamInfo<WeightsCase>& info) { return info.param.name; });

class OutvotedTracker : public testing::TestWithParam<bool> {};

// KCF and colour agree a target width to the right of where the flock
// stayed, and the observations make the HMM trust the two. The answer is
// theirs either way; with the reseat key the flock is moved onto it instead
// of staying where it drifted.
TEST_P(OutvotedTracker, IsMovedOntoTheAnswerOrLeftWhereItIs)
{
    const bool reseat = GetParam();
    Properties properties;
    properties.core_reseatOutvotedTracker = reseat;
    SecondFrame f(properties);
    const BBox answer = moved(f.truth, f.width);
    const BBox flockBefore = f.core.fot.bbox;
    const BBox output = f.decide(BBox(), f.truth, answer, moved(answer, 0.05f * f.width),
                                 {0.2, 0.2, 0.2, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9});
    const Core& core = f.core;

    ASSERT_EQ(core.explanation.chosen, 6) << "KCF and colour make the answer";
    ASSERT_GT(output.overlapGeneral(answer), 0.9);
    ASSERT_LT(flockBefore.overlapGeneral(output), 0.5) << "the flock starts away from the answer";
    const BBox& expected = reseat ? output : flockBefore;
    EXPECT_GT(core.fot.bbox.overlapGeneral(expected), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Core, OutvotedTracker, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ReseatMovesIt" : "TheOriginalLeavesIt");
                         });

class TrustedTrackersElsewhere : public testing::TestWithParam<bool> {};

// All three trackers agree, and are trusted, a box and a half away from a
// detection: the original skips the detection; with the key it is taken.
TEST_P(TrustedTrackersElsewhere, OutvoteTheDetectionOrNot)
{
    const bool never = GetParam();
    Properties properties;
    properties.core_detectionNeverOverruled = never;
    SecondFrame f(properties);
    const BBox away = moved(f.truth, 1.5f * f.width);
    const BBox output = f.decide(f.truth, away, away, away, 0.9);
    const Core& core = f.core;

    EXPECT_EQ(core.explanation.detection,
              never ? Explanation::Detection::Accepted : Explanation::Detection::Skipped);
    EXPECT_GT(output.overlapGeneral(never ? f.truth : away), 0.9);
}

INSTANTIATE_TEST_SUITE_P(Core, TrustedTrackersElsewhere, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NeverOverruledIsAccepted" : "TheOriginalSkipsIt");
                         });

struct ConfidenceCase {
    std::string name;
    int neutral;                // core_neutralConfidence
    double expected[3];         // the observed confidences, flock first
};

class TrackerConfidences : public testing::TestWithParam<ConfidenceCase> {};

// A flock sure of itself, a KCF reporting nothing and a hesitant colour
// tracker: the original passes the three confidences to the HMM; the key
// passes 0.5 for the trackers it names that report one, and keeps the 0.
TEST_P(TrackerConfidences, AreObservedAsReportedOrNeutral)
{
    const ConfidenceCase& c = GetParam();
    Properties properties;
    properties.core_neutralConfidence = c.neutral;
    SecondFrame f(properties);
    Core& core = f.core;
    core.fot.confidence = 0.9;
    core.kcf.p_confidence = 0.0;
    core.colorTracker.confidence = 0.4;
    core.boxes = {BBox(), f.truth, f.truth, f.truth};
    CoutCapture quiet;
    const std::vector<double> observations = core.observe(f.gray, f.planes);

    ASSERT_EQ(observations.size(), 9u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(observations[3 * k + 2], c.expected[k], 1e-12) << "tracker " << k;
}

INSTANTIATE_TEST_SUITE_P(Core, TrackerConfidences,
                         testing::Values(ConfidenceCase{"AsReported", 0, {0.9, 0.0, 0.4}},
                                         ConfidenceCase{"FlockNeutral", 1, {0.5, 0.0, 0.4}},
                                         ConfidenceCase{"AllNeutralButTheZero", 7, {0.5, 0.0, 0.5}}),
                         [](const testing::TestParamInfo<ConfidenceCase>& info) { return info.param.name; });

}  // namespace
