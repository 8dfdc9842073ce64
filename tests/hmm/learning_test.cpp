// Online learning of the observation models on a run whose trackers stay
// correct: their observations cluster near 0.85, far from the initial models'
// guess, so a re-estimated model should be adopted.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hmm/hmm_test_util.h"

namespace {

using hmm_test::CoutCapture;

struct LearningCase {
    std::string name;
    bool scoreWholeWindow;
    bool adopts;
};

class HMMLearning : public testing::TestWithParam<LearningCase> {};

// 61 frames, all trackers agreeing, a detection every 20 frames.
void run(HMMclass& hmm)
{
    CoutCapture quiet;
    for (int t = 1; t <= 60; ++t) {
        std::vector<double> obs(9);
        for (int o = 0; o < 9; ++o)
            obs[o] = 0.85 + 0.05 * std::sin(1.7 * t + 2.3 * o);
        if (t % 20 == 0)
            hmm.processNextFrame(true, {1, 1, 1}, obs);
        else
            hmm.processNextFrame(false, {7, 7, 7}, obs);
    }
}

TEST_P(HMMLearning, AdoptsModelsThatFitTheWindowOnlyWhenTheWholeWindowIsScored)
{
    const LearningCase& c = GetParam();
    Properties properties = Properties::reference();
    properties.hmm_scoreWholeWindow = c.scoreWholeWindow;
    HMMclass hmm = hmm_test::makeModel(properties);
    const std::vector<HMMclass::BetaDistr> initial = hmm.obsModels;
    run(hmm);
    ASSERT_EQ(hmm.resetFrames.size(), 4u);

    // The models of a correct tracker: adopted or still the initial Beta(2, 1).
    int changed = 0;
    for (int d = 0; d < 9; ++d)
        changed += hmm.obsModels[d].a != initial[d].a || hmm.obsModels[d].b != initial[d].b;
    EXPECT_EQ(changed > 0, c.adopts) << "models of a correct tracker changed: " << changed;
    if (c.adopts) {
        for (int d = 0; d < 9; ++d) {
            const double mean = hmm.obsModels[d].a / (hmm.obsModels[d].a + hmm.obsModels[d].b);
            EXPECT_NEAR(mean, 0.85, 0.05) << "model " << d << " learnt where the observations lie";
        }
        EXPECT_GT(hmm.windowLogLikelihood(0, 60, hmm.obsModels), hmm.windowLogLikelihood(0, 60, initial));
    }
    // The first frame alone cannot tell the models apart: its observations are all 1.
    EXPECT_EQ(hmm.observations[0], std::vector<double>(9, 1.0));
}

INSTANTIATE_TEST_SUITE_P(Window, HMMLearning,
                         testing::Values(LearningCase{"FirstFrameOnlyNeverAdopts", false, false},
                                         LearningCase{"WholeWindowAdopts", true, true}),
                         [](const testing::TestParamInfo<LearningCase>& info) { return info.param.name; });

class HMMTransitionPrior : public testing::TestWithParam<double> {};

// Three windows in which every tracker stays correct: re-estimated from the
// windows alone, leaving the all-correct state becomes all but impossible,
// so a tracker that fails later is believed only against overwhelming
// observations. A prior of 10 frames keeps each change at least 10 / (10 +
// the frames seen in that state) of its initial probability.
TEST_P(HMMTransitionPrior, KeepsTransitionsTheWindowNeverSaw)
{
    const double prior = GetParam();
    Properties properties = Properties::reference();
    properties.hmm_transitionPriorFrames = prior;
    HMMclass hmm = hmm_test::makeModel(properties);
    const double initial = hmm.transition.at<double>(0, 1);
    run(hmm);
    const double learnt = hmm.transition.at<double>(0, 1);
    if (prior == 0)
        EXPECT_LT(learnt, 1e-3 * initial);
    else
        EXPECT_GT(learnt, prior / (prior + 60) * initial);
    double sum = 0;
    for (int j = 0; j < hmm.numStates; ++j)
        sum += hmm.transition.at<double>(0, j);
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Window, HMMTransitionPrior, testing::Values(0.0, 10.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::string(info.param == 0 ? "WindowAlone" : "TenFramesOfPrior");
                         });

struct FloorCase {
    std::string name;
    double floor;
    bool readmitted;  // the filter holds every tracker correct again
};

class HMMTransitionFloor : public testing::TestWithParam<FloorCase> {};

// The flock leaves the others for 10 frames and looks wrong, then rejoins
// them and looks as right as they do (0.6) for 20 frames, with no detection
// in between. The initial matrix moves back to the all-correct state only
// from none-correct, with 1e-10, so without a floor the filter does not
// readmit the flock in those frames; with one it does within 10. Every row
// stays a distribution either way.
TEST_P(HMMTransitionFloor, LetsAFilterReadmitATrackerThatRecovers)
{
    const FloorCase& c = GetParam();
    Properties properties = Properties::reference();
    properties.hmm_transitionFloor = c.floor;
    HMMclass hmm = hmm_test::makeModel(properties);
    const std::vector<double> good(9, 0.6);
    std::vector<double> flockAway = good;
    flockAway[0] = flockAway[1] = 0.1;
    for (int t = 1; t <= 10; ++t)
        hmm.processNextFrame(false, {1, 6, 6}, flockAway);
    ASSERT_EQ(hmm.currentState, 3) << "the flock held wrong, KCF and colour correct";
    int readmittedAt = 0;
    for (int t = 1; t <= 20; ++t) {
        hmm.processNextFrame(false, {7, 7, 7}, good);
        if (hmm.currentState == 7 && readmittedAt == 0)
            readmittedAt = t;
    }
    EXPECT_EQ(readmittedAt > 0, c.readmitted) << "readmitted at frame " << readmittedAt;
    if (c.readmitted) {
        EXPECT_LE(readmittedAt, 10);
    }
    for (int i = 0; i < hmm.numStates; ++i) {
        double sum = 0;
        for (int j = 0; j < hmm.numStates; ++j) {
            sum += hmm.transition.at<double>(i, j);
            EXPECT_GE(hmm.transition.at<double>(i, j), c.floor / (1 + hmm.numStates * c.floor)) << i << "," << j;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << "row " << i;
    }
}

// Re-estimation sets transitions the window never saw to nearly 0; the
// floor holds them up.
TEST_P(HMMTransitionFloor, HoldsAfterReestimation)
{
    const FloorCase& c = GetParam();
    Properties properties = Properties::reference();
    properties.hmm_transitionFloor = c.floor;
    HMMclass hmm = hmm_test::makeModel(properties);
    run(hmm);
    const double learnt = hmm.transition.at<double>(0, hmm.numStates - 1);
    if (c.floor == 0)
        EXPECT_LT(learnt, 1e-4) << "leaving all-correct for none-correct, never seen";
    else
        EXPECT_GE(learnt, c.floor / (1 + hmm.numStates * c.floor));
}

INSTANTIATE_TEST_SUITE_P(Transitions, HMMTransitionFloor,
                         testing::Values(FloorCase{"NoFloorNeverReadmits", 0.0, false},
                                         FloorCase{"FloorReadmits", 0.001, true}),
                         [](const testing::TestParamInfo<FloorCase>& info) { return info.param.name; });

TEST(HMMWindowLikelihood, IsMinusInfinityWhenNoAllowedStateCanExplainAFrame)
{
    HMMclass hmm = hmm_test::makeModel();
    run(hmm);
    // Only the all-correct state allowed on frame 5, whose models give a zero observation no weight.
    hmm.validStates[5] = hmm_test::unitVector(8, 0);
    hmm.observations[5].assign(9, 0.0);
    EXPECT_EQ(hmm.windowLogLikelihood(0, 10, hmm.obsModels), -INFINITY);
    EXPECT_TRUE(std::isfinite(hmm.windowLogLikelihood(6, 10, hmm.obsModels)));
}

}  // namespace
