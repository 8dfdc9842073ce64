// Tests of the core (core).
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "src/core.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::rectBox;
using quorum_test::CoutCapture;

BBox shifted(const BBox& b, float dx, float dy)
{
    return rectBox(b.tl.x + dx, b.tl.y + dy, b.br.x - b.tl.x, b.br.y - b.tl.y);
}

bool sameBox(const BBox& a, const BBox& b, float tol = 1e-4f)
{
    const cv::Point_<float> pa[4] = {a.tl, a.tr, a.bl, a.br}, pb[4] = {b.tl, b.tr, b.bl, b.br};
    for (int i = 0; i < 4; ++i)
        if (std::abs(pa[i].x - pb[i].x) > tol || std::abs(pa[i].y - pb[i].y) > tol)
            return false;
    return true;
}

std::string str(const BBox& b)
{
    std::ostringstream s;
    s << b.tl << b.tr << b.bl << b.br;
    return s.str();
}

// A textured colour frame with a differently textured target at `box`.
cv::Mat texturedFrame(const BBox& box)
{
    cv::RNG rng(7);
    cv::Mat frame(240, 320, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(120, 120, 120));
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 1.5);
    cv::Mat target(static_cast<int>(box.br.y - box.tl.y), static_cast<int>(box.br.x - box.tl.x), CV_8UC3);
    rng.fill(target, cv::RNG::UNIFORM, cv::Scalar(60, 100, 140), cv::Scalar(255, 255, 255));
    cv::GaussianBlur(target, target, cv::Size(3, 3), 1.0);
    target.copyTo(frame(cv::Rect(static_cast<int>(box.tl.x), static_cast<int>(box.tl.y), target.cols, target.rows)));
    return frame;
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        srand(1);
        // The observations below are the trackers' own confidences.
        properties.core_neutralConfidence = 0;
        initial = rectBox(120, 80, 60, 60);
        frame = texturedFrame(initial);
        CoutCapture quiet;
        core.init(frame, initial, properties);
        coreGray(frame, gray);
        corePlanes(frame, planes);
    }

    // Runs the decision with the given boxes and HMM flags of the previous
    // frame; returns the output and what was printed.
    BBox decide(BBox det, BBox fotBox, BBox kcfBox, BBox colorBox, std::vector<bool> flags,
                double observation, std::string& printed)
    {
        core.hmm.trackerCorrect = flags;
        BBox detAxis = det;
        detAxis.convertToAxisAlignBBox(true);
        core.boxes = {det, fotBox, kcfBox, colorBox};
        std::vector<double> observations(9, observation);
        CoutCapture out;
        const BBox result =
            core.decide(det, detAxis, fotBox, kcfBox, colorBox, observations, frame, gray, planes);
        printed = out.text();
        return result;
    }

    // The trackers go to the detection's own box, not to its blend with them.
    void moveTrackersToTheDetection()
    {
        properties.core_moveTrackersToBlend = false;
        CoutCapture quiet;
        core.init(frame, initial, properties);
    }

    // Trackers the HMM trusts may outvote a detection, as first released.
    void outvotableDetections()
    {
        properties.core_detectionNeverOverruled = false;
        CoutCapture quiet;
        core.init(frame, initial, properties);
    }

    Properties properties;
    BBox initial;
    cv::Mat frame, gray;
    std::vector<cv::Mat> planes;
    Core core;
};

TEST_F(CoreTest, InitialBoxOnTheInitialFrameMatchesBothReferences)
{
    core.boxes = {BBox(), initial, initial, initial};
    core.fot.confidence = 0.7;
    core.kcf.p_confidence = 0.6;
    core.colorTracker.confidence = 0.5;
    const std::vector<double> obs = core.observe(gray, planes);
    ASSERT_EQ(obs.size(), 9u);
    const double selfSimilarity = core.colorHist.computeSimilarity(&core.colorHist);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(obs[3 * k], 1.0, 1e-4) << "template similarity of tracker " << k;
        EXPECT_NEAR(obs[3 * k + 1], selfSimilarity, 1e-9) << "colour similarity of tracker " << k;
    }
    EXPECT_DOUBLE_EQ(obs[2], 0.7);
    EXPECT_DOUBLE_EQ(obs[5], 0.6);
    EXPECT_DOUBLE_EQ(obs[8], 0.5);
}

TEST_F(CoreTest, ConfidenceIsZeroForBoxesMostlyOutsideOrWithoutArea)
{
    core.fot.confidence = core.kcf.p_confidence = core.colorTracker.confidence = 1.0;
    const BBox mostlyOutside = rectBox(-45, 80, 60, 60);  // 25 % inside
    const BBox halfInside = rectBox(290, 80, 60, 60);     // 50 % inside (x < 319)
    BBox point;
    point.tl = point.tr = point.bl = point.br = {100, 100};
    core.boxes = {BBox(), mostlyOutside, halfInside, point};
    const std::vector<double> obs = core.observe(gray, planes);
    EXPECT_EQ(obs[2], 0.0);
    EXPECT_EQ(obs[5], 0.0);
    EXPECT_EQ(obs[8], 0.0);
    core.boxes = {BBox(), shifted(initial, 30, 0), initial, initial};
    EXPECT_EQ(core.observe(gray, planes)[2], 1.0);
}

TEST_F(CoreTest, ExtractHistCoversTheClampedRectangleWithCentreWeightedKernel)
{
    // A box left of and above the image clamps to the origin; entirely outside
    // gives an empty histogram.
    BBox outside = rectBox(-80, -80, 40, 40);
    Histogram empty = core.extractHist(planes[0], planes[1], planes[2], outside);
    EXPECT_EQ(empty.computeSimilarity(&core.colorHist), 0.0);

    // A uniform patch gives one full bin.
    cv::Mat uniform(100, 100, CV_8UC3, cv::Scalar(17, 0, 255));
    std::vector<cv::Mat> p;
    corePlanes(uniform, p);
    BBox inside = rectBox(10, 10, 30, 30);
    Histogram h = core.extractHist(p[0], p[1], p[2], inside);
    EXPECT_NEAR(h.getValue(17, 0, 255), 1.0, 1e-12);
}

TEST_F(CoreTest, DetectionAgreeingWithNoTrackerIsSkippedWhenTwoAreFlagged)
{
    outvotableDetections();
    const BBox tracked = shifted(initial, 2, 1);
    const BBox far = rectBox(10, 10, 40, 40);
    std::string printed;
    const BBox out = decide(far, tracked, tracked, tracked, {true, true, false}, 1.0, printed);
    EXPECT_NE(printed.find("SKIPPING DETECTION\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Trackers overlaps w.r.t. each other: 7, 7, 7\n"), std::string::npos) << printed;
    EXPECT_FALSE(sameBox(out, far));
}

TEST_F(CoreTest, DetectionIsSkippedWhenTheOneFlaggedTrackerAgreesWithAnother)
{
    outvotableDetections();
    const BBox far = rectBox(10, 10, 40, 40);
    std::string printed;
    decide(far, rectBox(250, 150, 40, 40), shifted(initial, 3, 0), initial, {false, false, true}, 1.0, printed);
    EXPECT_NE(printed.find("SKIPPING DETECTION\n"), std::string::npos) << printed;
}

TEST_F(CoreTest, DetectionIsAcceptedWhenTheFlaggedTrackerAgreesWithNobody)
{
    BBox far = rectBox(10, 10, 40, 40);
    // What the appearance references must become: each blended half and half
    // with the detection.
    const int side = properties.fot_templateSize;
    const cv::Point2f from[4] = {far.tl, far.tr, far.bl, far.br};
    const cv::Point2f to[4] = {{0, 0}, {side - 1.0f, 0}, {0, side - 1.0f}, {side - 1.0f, side - 1.0f}};
    cv::Mat patch, expectedTemplate;
    cv::warpPerspective(gray, patch, cv::getPerspectiveTransform(from, to), cv::Size(side, side), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::addWeighted(patch, 0.5, core.grayTemplate, 0.5, 0.0, expectedTemplate);
    Histogram expectedHist = core.colorHist;
    expectedHist.addExpHist(0.5, core.extractHist(planes[0], planes[1], planes[2], far));
    std::string printed;
    const BBox out =
        decide(far, rectBox(250, 150, 40, 40), rectBox(250, 20, 40, 40), initial, {false, false, true}, 1.0, printed);
    EXPECT_EQ(printed.find("SKIPPING DETECTION"), std::string::npos) << printed;
    EXPECT_TRUE(sameBox(out, far)) << str(out);
    EXPECT_NE(printed.find("Trackers marginal prob: FoT = 0    KCF = 0    HUEX = 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Current HMM state : 000\n"), std::string::npos) << printed;
    EXPECT_EQ(cv::norm(core.grayTemplate, expectedTemplate, cv::NORM_INF), 0.0);
    ASSERT_EQ(core.colorHist.data.size(), expectedHist.data.size());
    for (size_t i = 0; i < expectedHist.data.size(); ++i)
        ASSERT_NEAR(core.colorHist.data[i], expectedHist.data[i], 1e-12) << "bin " << i;
}

TEST_F(CoreTest, AcceptedDetectionRepositionsEveryTrackerAndForcesTheHmm)
{
    moveTrackersToTheDetection();
    const BBox kcfBefore = core.kcf.getBBox();
    // Same size as the KCF box, shifted so that their overlap is 0.6.
    const float side = kcfBefore.br.x - kcfBefore.tl.x;
    const BBox det = shifted(kcfBefore, side * 0.25f, 0);
    std::string printed;
    const BBox out = decide(det, rectBox(10, 10, 40, 40), kcfBefore, rectBox(250, 150, 40, 40), {false, false, false}, 0.9,
                            printed);
    // The answer is the detection averaged with the one tracker that agreed.
    EXPECT_TRUE(sameBox(out, shifted(kcfBefore, side * 0.125f, 0))) << str(out);
    EXPECT_NE(printed.find("Trackers marginal prob: FoT = 0    KCF = 1    HUEX = 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Current HMM state : 010\n"), std::string::npos) << printed;
    EXPECT_TRUE(sameBox(core.fot.bbox, det));
    EXPECT_EQ(core.fot.confidence, 1.0);
    // The KCF tracker agreed and the size is unchanged: it keeps its place.
    EXPECT_TRUE(sameBox(core.kcf.getBBox(), kcfBefore)) << str(core.kcf.getBBox());
    EXPECT_TRUE(sameBox(core.colorTracker.bbox, det)) << str(core.colorTracker.bbox);
    EXPECT_EQ(core.hmm.currentState, 2);
    EXPECT_EQ(core.hmm.resetFrames.back(), core.hmm.frameCount);
}

// A detection's box, mapped from a few keypoint matches, errs otherwise than
// the trackers on the same target: its answer is their mean, in equal parts
// with the trackers that agree with it (the first release: the box alone).
TEST_F(CoreTest, AnAcceptedDetectionIsAveragedWithTheTrackersThatAgree)
{
    const BBox det = shifted(initial, 6, 0);
    const BBox far = rectBox(250, 150, 40, 40);
    struct Case {
        const char* name;
        bool blend, moveToBlend;
        BBox fot, kcf, colour;
        BBox answer;
        int chosen;
    } cases[] = {
        {"two agree", true, false, far, shifted(initial, 0, 3), shifted(initial, 3, 0), shifted(initial, 3, 1), 6},
        {"all agree", true, false, shifted(initial, 2, 0), shifted(initial, 0, 4), shifted(initial, 4, 0),
         shifted(initial, 3, 1), 7},
        {"none agrees", true, false, far, far, far, det, 0},
        {"as first released", false, false, far, shifted(initial, 0, 3), shifted(initial, 3, 0), det, 0},
        {"trackers moved to the blend", true, true, far, shifted(initial, 0, 3), shifted(initial, 3, 0),
         shifted(initial, 3, 1), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        properties.core_blendAcceptedDetection = c.blend;
        properties.core_moveTrackersToBlend = c.moveToBlend;
        {
            CoutCapture quiet;
            core.init(frame, initial, properties);
        }
        std::string printed;
        const BBox out = decide(det, c.fot, c.kcf, c.colour, {false, false, false}, 0.9, printed);
        EXPECT_EQ(core.explanation.detection, Explanation::Detection::Accepted);
        EXPECT_TRUE(sameBox(out, c.answer)) << str(out);
        EXPECT_EQ(core.explanation.chosen, c.chosen);
        // The trackers are moved to the detection's own box unless to the blend.
        const BBox moved = c.moveToBlend ? c.answer : det;
        EXPECT_TRUE(sameBox(core.colorTracker.bbox, moved)) << str(core.colorTracker.bbox);
        EXPECT_TRUE(sameBox(core.fot.bbox, moved)) << str(core.fot.bbox);
    }
}

TEST_F(CoreTest, AgreeingDetectionOfAMuchLargerSizeReinitialisesTheKcfTracker)
{
    moveTrackersToTheDetection();
    const BBox kcfBefore = core.kcf.getBBox();
    const float cx = (kcfBefore.tl.x + kcfBefore.br.x) / 2, cy = (kcfBefore.tl.y + kcfBefore.br.y) / 2;
    const float w = (kcfBefore.br.x - kcfBefore.tl.x) * std::sqrt(1.6f);
    const BBox det = rectBox(cx - w / 2, cy - w / 2, w, w);  // overlap 1 / 1.6
    std::string printed;
    decide(det, det, kcfBefore, det, {true, true, true}, 0.9, printed);
    EXPECT_NE(printed.find("KCF init"), std::string::npos) << printed;
    const BBox after = core.kcf.getBBox();
    EXPECT_NEAR(after.br.x - after.tl.x, w, 2.0);
}

TEST_F(CoreTest, ThreeCorrectTrackersAreBlendedQuarterQuarterHalf)
{
    const BBox f = initial, k = shifted(initial, 4, 0), c = shifted(initial, 0, 4);
    std::string printed;
    const BBox out = decide(BBox(), f, k, c, {true, true, true}, 1.0, printed);
    EXPECT_NE(printed.find("Current HMM state : 111\n"), std::string::npos) << printed;
    EXPECT_TRUE(sameBox(out, rectBox(initial.tl.x + 1, initial.tl.y + 2, 60, 60))) << str(out);
}

TEST_F(CoreTest, NoCorrectTrackerAndNoAgreementSelectsByMarginal)
{
    const BBox f = rectBox(10, 10, 40, 40), k = rectBox(250, 10, 40, 40), c = rectBox(10, 150, 40, 40);
    std::string printed;
    const BBox out = decide(BBox(), f, k, c, {true, true, true}, 0.0, printed);
    EXPECT_NE(printed.find("Trackers overlaps w.r.t. each other: 1, 2, 4\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Current HMM state : 000\n"), std::string::npos) << printed;
    // Every marginal is 0, so the last tracker wins the tie.
    EXPECT_NE(printed.find("Selecting tracker (state 00..0): 3\n"), std::string::npos) << printed;
    EXPECT_TRUE(sameBox(out, c));
}

TEST_F(CoreTest, NoCorrectTrackerBlendsTheTrackersThatAgreeWithAnother)
{
    // Observations of 0 make "no tracker correct" the likeliest state; FoT and
    // KCF agree, the colour tracker agrees with nobody and stays out.
    const BBox f = initial, k = shifted(initial, 4, 0), c = rectBox(10, 150, 40, 40);
    std::string printed;
    const BBox out = decide(BBox(), f, k, c, {true, true, true}, 0.0, printed);
    EXPECT_NE(printed.find("Trackers overlaps w.r.t. each other: 3, 3, 4\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Current HMM state : 000\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Selecting tracker"), std::string::npos) << printed;
    EXPECT_TRUE(sameBox(out, shifted(initial, 2, 0))) << str(out);
}

TEST_F(CoreTest, NullTrackerBoxesFallBackToThePreviousAnswer)
{
    std::string printed;
    const BBox out = decide(BBox(), BBox(), BBox(), BBox(), {true, true, true}, 1.0, printed);
    EXPECT_TRUE(sameBox(out, initial)) << str(out);
}

TEST_F(CoreTest, MarginalLinesLeaveTheStreamAtPrecisionFour)
{
    std::string printed;
    decide(BBox(), initial, initial, initial, {true, true, true}, 1.0, printed);
    EXPECT_EQ(std::cout.precision(), 4);
    EXPECT_FALSE(std::cout.flags() & std::ios::fixed);
    EXPECT_NE(printed.find("Trackers marginal prob: FoT = 1.0000    KCF = 1.0000    HUEX = 1.0000"),
              std::string::npos)
        << printed;
}

// Trackers sitting together on a target that sticks out of the image on the
// left or the top agree with each other and with a detection there, as they
// do anywhere else in the frame.
struct BorderCase {
    const char* name;
    float x, y;
    friend void PrintTo(const BorderCase& c, std::ostream* os) { *os << c.name; }
};

class CoreBorder : public CoreTest, public ::testing::WithParamInterface<BorderCase> {};

TEST_P(CoreBorder, IdenticalTrackerBoxesAcrossTheBorderAgree)
{
    const BBox box = rectBox(GetParam().x, GetParam().y, 40, 40);
    std::string printed;
    decide(BBox(), box, box, box, {true, true, true}, 1.0, printed);
    EXPECT_NE(printed.find("Trackers overlaps w.r.t. each other: 7, 7, 7\n"), std::string::npos) << printed;
    EXPECT_EQ(core.hmm.trackerCorrect, std::vector<bool>({true, true, true}));
}

TEST_P(CoreBorder, ADetectionOnTheTrackersAcrossTheBorderAgreesWithEveryOne)
{
    const BBox box = rectBox(GetParam().x, GetParam().y, 40, 40);
    std::string printed;
    decide(box, box, box, box, {false, false, false}, 1.0, printed);
    EXPECT_NE(printed.find("Trackers overlap w.r.t. detector : 1, 1, 1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Tracker Correct : 1, 1, 1, \n"), std::string::npos) << printed;
}

TEST_P(CoreBorder, TheFirstReleaseSawThemDisagreeLeftOfOrAboveTheImage)
{
    CoutCapture quiet;
    Properties reference = Properties::reference();
    core.init(frame, initial, reference);
    const BBox box = rectBox(GetParam().x, GetParam().y, 40, 40);
    std::string printed;
    decide(BBox(), box, box, box, {true, true, true}, 1.0, printed);
    EXPECT_NE(printed.find("Trackers overlaps w.r.t. each other: 1, 2, 4\n"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreBorder,
                         ::testing::Values(BorderCase{"one_pixel_left", -1, 80}, BorderCase{"ten_pixels_left", -10, 80},
                                           BorderCase{"above", 120, -10}, BorderCase{"top_left_corner", -10, -10}),
                         [](const ::testing::TestParamInfo<BorderCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Frames in which the detector ran, as its diagnostic line tells.
int detectorRuns(const std::string& log)
{
    int runs = 0;
    for (size_t at = log.find("Num. of detected features in image"); at != std::string::npos;
         at = log.find("Num. of detected features in image", at + 1))
        ++runs;
    return runs;
}

struct ScheduleCase {
    const char* name;
    int rest;           // core_adaptiveDetection
    double confidence;  // core_adaptiveConfidence
    int expectedRuns;   // of 9 tracked frames of a still scene
};

class CoreSchedule : public CoreTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(CoreSchedule, TheDetectorRestsAtMostTheFramesAllowedWhileEveryTrackerIsTrusted)
{
    Properties adaptive;
    adaptive.core_adaptiveDetection = GetParam().rest;
    adaptive.core_adaptiveConfidence = GetParam().confidence;
    CoutCapture out;
    core.init(frame, initial, adaptive);
    const std::string initLog = out.text();
    for (int i = 0; i < 9; ++i) {
        const BBox box = core.track(frame);
        // A still scene: the answer stays on the target (within 2 px).
        ASSERT_TRUE(sameBox(box, initial, 2.0f)) << "frame " << i + 1 << ": " << str(box);
    }
    EXPECT_EQ(detectorRuns(out.text()) - detectorRuns(initLog), GetParam().expectedRuns) << out.text();
}

// With every tracker trusted from the first frame on, the detector runs on
// frames 1, 1 + (rest + 1), ... A detection all three trackers agree with
// earns one rest; marginals out of reach earn no further one.
INSTANTIATE_TEST_SUITE_P(Rests, CoreSchedule,
                         ::testing::Values(ScheduleCase{"EveryFrame", 0, 0.5, 9}, ScheduleCase{"OneOfTwo", 1, 0.5, 5},
                                           ScheduleCase{"OneOfThree", 2, 0.5, 3}, ScheduleCase{"OneOfNine", 8, 0.5, 1},
                                           ScheduleCase{"MarginalsOutOfReach", 8, 1.01, 5}),
                         [](const ::testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

struct LostCase {
    const char* name;
    int rest;          // core_restWhileLost
    int expectedRuns;  // of 9 tracked frames without the target
};

class CoreLostSchedule : public CoreTest, public ::testing::WithParamInterface<LostCase> {};

// The target gone (a blank frame: nothing to find) and a transition matrix
// that sends every state into none-correct, which nothing leaves, as
// re-estimated transitions can: every frame is lost, and the detector runs on
// frames 1, 1 + (rest + 1), ...
TEST_P(CoreLostSchedule, TheDetectorSearchesEveryFewFramesWhileNothingIsHeldCorrect)
{
    Properties lost;
    lost.core_restWhileLost = GetParam().rest;
    CoutCapture out;
    core.init(frame, initial, lost);
    core.hmm.transition.setTo(0.0);
    core.hmm.transition.col(core.hmm.numStates - 1).setTo(1.0);
    const std::string initLog = out.text();
    cv::Mat blank(frame.size(), frame.type(), cv::Scalar::all(128));
    for (int i = 0; i < 9; ++i) {
        core.track(blank);
        ASSERT_EQ(core.hmm.currentState, 0) << "frame " << i + 1;
        ASSERT_NE(core.explanation.detection, Explanation::Detection::Accepted) << "frame " << i + 1;
    }
    EXPECT_EQ(detectorRuns(out.text()) - detectorRuns(initLog), GetParam().expectedRuns) << out.text();
}

INSTANTIATE_TEST_SUITE_P(Rests, CoreLostSchedule,
                         ::testing::Values(LostCase{"EveryFrame", 0, 9}, LostCase{"OneOfTwo", 1, 5},
                                           LostCase{"OneOfThree", 2, 3}, LostCase{"OneOfNine", 8, 1}),
                         [](const ::testing::TestParamInfo<LostCase>& info) { return info.param.name; });

}  // namespace
