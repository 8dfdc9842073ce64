// Tests of the reliability (fot).
#include "src/fot/reliability.h"

#include <cmath>

#include <gtest/gtest.h>

#include "src/fot/cellstructure.h"
#include "tests/fot/texture.h"

namespace {

// Checks the reliability scores of local trackers on two levels. The Predictors tests run a whole
// grid through CellStructure, with tracked and backward positions filled in by hand instead of by
// optical flow, so each score has a known value. The remaining tests call ReliabilityPrediction
// directly on single trackers or on one tracker with two neighbours, where the expected numbers
// can be worked out on paper.
BBox rect(float x, float y, float w, float h) { return BBox{{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}}; }

// A 10 x 10 flock over a textured frame whose trackers all followed a
// shift of (3, -2) into the next frame.
class Predictors : public ::testing::Test {
protected:
    // The type is a bit mask: 2 is NCC, 4 neighbourhood, 8 forward-backward, 16 Markov. It has to
    // be set in the properties before initStructure, which configures the predictor. Positions are
    // written afterwards, since they are offsets from the ones initStructure lays out.
    void build(int type)
    {
        Properties p;
        p.fot_predictorType = type;
        cs.initStructure(box, p);
        for (LocalTracker& t : cs.localTrackers) {
            t.trackedPosition = t.position + cv::Point2f(3, -2);
            t.backwardPosition = t.position + cv::Point2f(0.5f, 0);
        }
    }
    BBox box = rect(100, 80, 100, 100);
    cv::Mat prev = makeTexture(240, 320, 1);
    // Initialised from prev, so it must stay declared after it. It uses the same shift as
    // trackedPosition, which makes matching patches equal.
    cv::Mat cur = warped(prev, 3, -2);
    CellStructure cs;
};

TEST_F(Predictors, LostTrackerGetsNaNForNccAndFbButMmpAndNhValues)
{
    build(31);
    // An interior tracker, index 44 in rows of ten, so tracker 45 below is a direct neighbour and
    // must not suffer from the loss.
    cs.localTrackers[44].status = 0;
    cs.predictReliability(prev, cur);
    const LocalTracker& lost = cs.localTrackers[44];
    EXPECT_TRUE(std::isnan(lost.ncc));
    EXPECT_TRUE(std::isnan(lost.fbError));
    EXPECT_EQ(lost.mmp, 1.0f);
    EXPECT_EQ(lost.nh, 1.0f);
    for (int i : {0, 45, 99}) {
        const LocalTracker& t = cs.localTrackers[i];
        EXPECT_NEAR(t.ncc, 1.0f, 1e-4f) << "tracker " << i;
        // The error is the squared distance: 0.5 * 0.5 = 0.25.
        EXPECT_FLOAT_EQ(t.fbError, 0.25f) << "tracker " << i;
        EXPECT_EQ(t.nh, 1.0f) << "tracker " << i;
    }
}

TEST_F(Predictors, DisabledBitsLeaveTheirValues)
{
    build(16 | 4);
    cs.localTrackers[3].nh = 0.3f;
    cs.predictReliability(prev, cur);
    for (const LocalTracker& t : cs.localTrackers) {
        EXPECT_TRUE(std::isnan(t.ncc)) << "NCC off gives NaN, not 1";
        EXPECT_TRUE(std::isnan(t.fbError));
    }
    // The other half of the rule: a disabled Markov or neighbourhood predictor keeps the stored
    // value, whereas disabled NCC and forward-backward overwrite theirs with NaN.
    build(2);
    cs.localTrackers[3].mmp = 0.25f;
    cs.localTrackers[3].nh = 0.3f;
    cs.predictReliability(prev, cur);
    EXPECT_EQ(cs.localTrackers[3].mmp, 0.25f);
    EXPECT_EQ(cs.localTrackers[3].nh, 0.3f);
}

TEST_F(Predictors, NccDropsWhereTheTrackerLandedWrong)
{
    build(2);
    cs.localTrackers[10].trackedPosition += cv::Point2f(4, 4);
    const uchar* buffer = cs.predictor.patchPrev.data;
    cs.predictReliability(prev, cur);
    EXPECT_LT(cs.localTrackers[10].ncc, 0.8f);
    EXPECT_NEAR(cs.localTrackers[11].ncc, 1.0f, 1e-4f);
    EXPECT_EQ(cs.predictor.patchPrev.data, buffer) << "patch buffer reallocated";
    EXPECT_EQ(cs.predictor.patchPrev.size(), cv::Size(9, 9));
}

TEST_F(Predictors, TrackerWithAllNeighboursLostHasNaNNeighbourhood)
{
    build(4);
    // Trackers 1 and 10 are the only neighbours of corner 0. Tracker 11 also has 12 and 21, which
    // still agree with it.
    cs.localTrackers[1].status = 0;
    cs.localTrackers[10].status = 0;
    cs.predictReliability(prev, cur);
    EXPECT_TRUE(std::isnan(cs.localTrackers[0].nh));
    EXPECT_EQ(cs.localTrackers[11].nh, 1.0f) << "pairs with a lost neighbour are skipped";
}

TEST_F(Predictors, MarkovProbabilityIsOneAfterAReset)
{
    build(16);
    // Tracker 5 is not listed, so the update marks it as an outlier and its probability comes from
    // the outlier counters.
    std::vector<int> inliers = {0, 1, 2};
    cs.updateModels(inliers);
    cs.predictReliability(prev, cur);
    EXPECT_EQ(cs.localTrackers[0].mmp, 1.0f);
    EXPECT_LT(cs.localTrackers[5].mmp, 1e-4f) << "outlier after the start";
    cs.resetPosition(box);
    cs.predictReliability(prev, cur);
    for (const LocalTracker& t : cs.localTrackers)
        EXPECT_EQ(t.mmp, 1.0f);
}

TEST(MarkovPrediction, RatioOfTheLastState)
{
    ReliabilityPrediction rp;
    LocalTracker t;
    EXPECT_EQ(rp.computeMarkovTransitionProb(t), 1.0f);
    // Gives 3 / 4 while the last state is inlier. These counters stay set when the state flips
    // below, so 1 / 4 shows that only the pair for the current state is read. The quotients are
    // exact in binary, which permits EXPECT_EQ.
    t.inlierToInlier = 3;
    t.inlierCount = 4;
    EXPECT_EQ(rp.computeMarkovTransitionProb(t), 0.75f);
    t.lastInlier = 0;
    t.outlierToInlier = 1;
    t.outlierCount = 4;
    EXPECT_EQ(rp.computeMarkovTransitionProb(t), 0.25f);
}

// Neighbours a = (0, 0) and b = (10, 0); the tracker t sits at (5, 5).
class NeighbourPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        Properties p;
        rp.init(p);
        a.position = {0, 0};
        b.position = {10, 0};
        t.position = {5, 5};
        t.neighbours = {&a, &b};
    }
    // Moves all three points alike and adds ownError to t alone, so the distance between predicted
    // and tracked position is the length of ownError.
    void move(const cv::Point2f& shift, const cv::Point2f& ownError)
    {
        a.trackedPosition = a.position + shift;
        b.trackedPosition = b.position + shift;
        t.trackedPosition = t.position + shift + ownError;
    }
    ReliabilityPrediction rp;
    LocalTracker a, b, t;
};

TEST_F(NeighbourPair, SameTranslationPredictsThatTranslation)
{
    move({2, 1}, {0, 0});
    std::vector<float> m;
    rp.findSimilarityTwoPointsLSQ(&a, &b, m);
    // Row by row: x' = 1x + 0y + 2 and y' = 0x + 1y + 1.
    EXPECT_EQ(m, (std::vector<float>{1, 0, 2, 0, 1, 1}));
    EXPECT_EQ(rp.consistentNeighbourhood(t), 1.0f);
}

TEST_F(NeighbourPair, ConsistentOnlyStrictlyWithinTheThreshold)
{
    struct Case {
        cv::Point2f ownError;
        float expected;
    };
    // Squared errors are 1, 2, 2.25 and 1.96 against a limit of 2; the second case lies exactly on
    // it and must fail.
    const Case cases[] = {{{1, 0}, 1.0f}, {{1, 1}, 0.0f}, {{1.5f, 0}, 0.0f}, {{0, -1.4f}, 1.0f}};
    for (const Case& c : cases) {
        move({2, 1}, c.ownError);
        EXPECT_EQ(rp.consistentNeighbourhood(t), c.expected) << c.ownError;
    }
}

TEST_F(NeighbourPair, RotatedPairPredictsTheRotatedPoint)
{
    // Quarter turn about the pair's midpoint (5, 0): (5, 5) goes to (0, 0).
    a.trackedPosition = {5, -5};
    // Relative to the midpoint, (x, y) becomes (-y, x), so m starts with 0, -1 and its second row
    // with 1.
    b.trackedPosition = {5, 5};
    t.trackedPosition = {0, 0};
    std::vector<float> m;
    rp.findSimilarityTwoPointsLSQ(&a, &b, m);
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(m[1], -1.0f, 1e-6f);
    EXPECT_NEAR(m[3], 1.0f, 1e-6f);
    EXPECT_EQ(rp.consistentNeighbourhood(t), 1.0f);
}

TEST_F(NeighbourPair, CoincidentNeighboursCountOnlyInTheTotal)
{
    // Without a distance between them, the pair defines no rotation or scale. It still counts in
    // the total, giving 0 / 1 = 0, unlike a lost neighbour, whose pairs are left out altogether.
    b.position = a.position;
    move({1, 1}, {0, 0});
    const float nh = rp.consistentNeighbourhood(t);
    EXPECT_EQ(nh, 0.0f);
}

}  // namespace
