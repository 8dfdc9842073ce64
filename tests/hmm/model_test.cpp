// Tests of the model (hmm).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hmm/hmm_test_util.h"

namespace {

using hmm_test::CoutCapture;
using hmm_test::makeModel;
using hmm_test::printed;

// Checks what the model gives without a long run: the matrix, start histories and printed text of
// init, its size checks, the beta function, and the likelihood of one frame's observations in a
// given state. State index s stands for the mask 7 - s, first tracker in the highest bit, so index
// 0 is all correct and 7 none correct. fObs takes the model list as an argument, which lets a test
// score with its own models without touching the object.
TEST(HMMInit, PrintsTransitionBeforeAndAfterRowNormalisation)
{
    cv::Mat raw(8, 8, CV_64F);
    for (int j = 0; j < 8; ++j)
        raw.at<double>(0, j) = j == 0 ? 0.98 : j == 7 ? 0.001 : 0.05;
    // Column 0 is zero in these rows, so no partly correct state moves straight back to
    // all-correct. Each row sums to 0.98 + 5 * 0.05 + 0.001 = 1.231 before normalisation.
    for (int i = 1; i < 7; ++i)
        for (int j = 0; j < 8; ++j)
            raw.at<double>(i, j) = j == 0 ? 0.0 : j == i ? 0.98 : j == 7 ? 0.001 : 0.05;
    // Leaving the last state is nearly impossible, yet this is the only way back to state 0.
    for (int j = 0; j < 8; ++j)
        raw.at<double>(7, j) = j == 7 ? 0.98 : 1e-10;
    cv::Mat normalised = raw.clone();
    for (int i = 0; i < 8; ++i) {
        double sum = 0;
        for (int j = 0; j < 8; ++j)
            sum += raw.at<double>(i, j);
        for (int j = 0; j < 8; ++j)
            normalised.at<double>(i, j) = raw.at<double>(i, j) / sum;
    }

    HMMclass hmm;
    Properties properties;
    CoutCapture out;
    hmm.init(3, 3, properties);

    // The whole text is compared, so any further output from init fails here.
    EXPECT_EQ(out.text(), printed(raw) + "\n" + printed(normalised) + "\n");
    ASSERT_EQ(hmm.transition.type(), CV_64F);
    ASSERT_EQ(hmm.transition.size(), cv::Size(8, 8));
    EXPECT_LE(cv::norm(hmm.transition, normalised, cv::NORM_INF), 1e-15) << hmm.transition;
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(cv::sum(hmm.transition.row(i))[0], 1.0, 1e-15) << "row " << i;
}

TEST(HMMInit, SetsConstantsModelsAndHistories)
{
    HMMclass hmm = makeModel();
    EXPECT_EQ(hmm.numTrackers, 3);
    EXPECT_EQ(hmm.numStates, 8);
    EXPECT_EQ(hmm.numObsPerTracker, 3);
    EXPECT_EQ(hmm.numObservations, 9);
    EXPECT_EQ(hmm.frameCount, 0);
    EXPECT_EQ(hmm.learningWindow, 300);
    EXPECT_EQ(hmm.baumWelchIterations, 3);

    ASSERT_EQ(hmm.obsModels.size(), 18u);
    for (int d = 0; d < 18; ++d) {
        EXPECT_EQ(hmm.obsModels[d].a, d < 9 ? 2.0 : 1.0) << d;
        EXPECT_EQ(hmm.obsModels[d].b, d < 9 ? 1.0 : 2.0) << d;
        EXPECT_DOUBLE_EQ(hmm.obsModels[d].norm, 0.5) << d;
    }

    // All weight on index 0: the run starts with every tracker taken as correct.
    const cv::Mat e0 = hmm_test::unitVector(8, 0);
    EXPECT_EQ(hmm.resetFrames, std::vector<int>{0});
    for (const auto* history : {&hmm.alphas, &hmm.validStates, &hmm.betas}) {
        ASSERT_EQ(history->size(), 1u);
        EXPECT_EQ(cv::norm((*history)[0], e0, cv::NORM_INF), 0.0);
    }
    // The three start vectors are separate buffers: re-estimation writes them.
    EXPECT_NE(hmm.alphas[0].data, hmm.betas[0].data);
    EXPECT_EQ(hmm.observations, std::vector<std::vector<double>>(1, std::vector<double>(9, 1.0)));
    EXPECT_EQ(hmm.trackerCorrect, std::vector<bool>(3, true));
}

// With one tracker there are two states, and the wrong one returns with 0.001 instead of the 1e-10
// of the three-tracker matrix. Only the first printed matrix is compared, as a prefix of the
// output.
TEST(HMMInit, SingleTrackerLetsTheWrongStateRecover)
{
    HMMclass hmm;
    Properties properties;
    CoutCapture out;
    hmm.init(1, 3, properties);
    const cv::Mat raw = (cv::Mat_<double>(2, 2) << 0.98, 0.001, 0.001, 0.98);
    EXPECT_EQ(out.text().substr(0, printed(raw).size() + 1), printed(raw) + "\n");
    EXPECT_EQ(hmm.obsModels.size(), 6u);
}

TEST(HMMInit, RejectsImpossibleSizes)
{
    HMMclass hmm;
    Properties properties;
    EXPECT_THROW(hmm.init(0, 3, properties), cv::Exception);
    // 40 trackers would need 2^40 states, more than a 32-bit int can count.
    EXPECT_THROW(hmm.init(40, 3, properties), cv::Exception);
    EXPECT_THROW(hmm.init(3, 0, properties), cv::Exception);
}

TEST(HMMBeta, FunctionAndUnnormalisedDensity)
{
    EXPECT_DOUBLE_EQ(HMMclass::beta(2, 1), 0.5);
    EXPECT_DOUBLE_EQ(HMMclass::beta(1, 2), 0.5);
    EXPECT_NEAR(HMMclass::beta(0.5, 0.5), M_PI, 1e-12);
    // B(12, 3) = 11! * 2! / 14! = 2 / (12 * 13 * 14) = 1 / 1092.
    EXPECT_NEAR(HMMclass::beta(12, 3), 1.0 / 1092.0, 1e-15);

    HMMclass hmm = makeModel();
    // The result is 0.3 and not 0.6, so the caller has to divide by norm itself, as the fObs cases
    // below expect.
    EXPECT_DOUBLE_EQ(hmm.betaDistribution(0.3, {2, 1, 0.5}), 0.3);
    EXPECT_DOUBLE_EQ(hmm.betaDistribution(0.3, {1, 2, 0.5}), 0.7);
    EXPECT_NEAR(hmm.betaDistribution(0.3, {3, 4, 1}), 0.09 * 0.343, 1e-15);
}

// Nine equal observations in state 0 or 7 all meet the same kind of model, so the expected
// likelihood is one factor to the ninth power.
struct ClampCase {
    const char* name;
    int state;
    double x;         // every one of the nine observations
    double expected;  // likelihood under the initial models
};

class HMMObservationClamp : public ::testing::TestWithParam<ClampCase> {};

// The cases describe a shift by 1e-5, not a cut to the bound: 1.000005 becomes 0.999995, and
// 0.5e-5 becomes 1.5e-5. The upper shift applies to both kinds of model, the lower one just to
// wrong trackers, and a value equal to a threshold stays as it is.
TEST_P(HMMObservationClamp, EvaluatesUniformObservations)
{
    const ClampCase& c = GetParam();
    HMMclass hmm = makeModel();
    const std::vector<double> obs(9, c.x);
    const double L = hmm.fObs(c.state, obs, hmm.obsModels);
    // The tolerance is relative because the expected values run from about 1e-45 to 512; for the
    // zero case it becomes 0 and demands an exact 0.
    EXPECT_NEAR(L, c.expected, 1e-12 * std::abs(c.expected)) << "x = " << c.x << ", L = " << L;
}

// Initial models: correct 2x, wrong 2(1-x), each normalised by B = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, HMMObservationClamp,
    ::testing::Values(
        ClampCase{"OneUnderCorrectIsLoweredTo099999", 0, 1.0, std::pow(2 * 0.99999, 9)},
        ClampCase{"OneUnderWrongIsLoweredTo099999", 7, 1.0, std::pow(2 * (1 - (1.0 - 1e-5)), 9)},
        ClampCase{"AboveOneIsLoweredToo", 0, 1.000005, std::pow(2 * (1.000005 - 1e-5), 9)},
        ClampCase{"ThresholdItselfIsKept", 0, 0.99999, std::pow(2 * 0.99999, 9)},
        ClampCase{"ZeroUnderCorrectGivesZero", 0, 0.0, 0.0},
        ClampCase{"ZeroUnderWrongIsRaisedTo1e5", 7, 0.0, std::pow(2 * (1 - 1e-5), 9)},
        ClampCase{"SmallUnderCorrectIsKept", 0, 0.5e-5, std::pow(2 * 0.5e-5, 9)},
        ClampCase{"SmallUnderWrongIsRaised", 7, 0.5e-5, std::pow(2 * (1 - 1.5e-5), 9)},
        ClampCase{"LowerThresholdItselfIsKept", 7, 1e-5, std::pow(2 * (1 - 1e-5), 9)},
        ClampCase{"MidRangeUnderCorrect", 0, 0.5, 1.0},
        ClampCase{"MidRangeUnderWrong", 7, 0.25, std::pow(1.5, 9)}),
    [](const auto& info) { return std::string(info.param.name); });

// Distinct models per entry reveal which model each observation is scored with.
TEST(HMMObservation, EachTrackerUsesItsOwnCorrectOrWrongModels)
{
    HMMclass hmm = makeModel();
    std::vector<HMMclass::BetaDistr> models(18);
    // a rises from 1.5 to 5.75 while b falls from 2.9 to 1.2, so no two entries are alike.
    for (int d = 0; d < 18; ++d) {
        models[d].a = 1.5 + 0.25 * d;
        models[d].b = 1.2 + 0.1 * (17 - d);
        models[d].norm = HMMclass::beta(models[d].a, models[d].b);
    }
    // Every value lies well inside the clamp thresholds, so the plain formula below applies.
    const std::vector<double> obs = {0.91, 0.82, 0.73, 0.64, 0.55, 0.46, 0.37, 0.28, 0.19};
    for (int state = 0; state < 8; ++state) {
        double expected = 1.0;
        for (int o = 0; o < 9; ++o) {
            const int tracker = o / 3;
            // State 2 has mask 7 - 2 = 5, binary 101: tracker 1 is wrong, so its observations 3 to
            // 5 use models 12 to 14.
            const bool correct = ((7 - state) >> (2 - tracker)) & 1;
            const HMMclass::BetaDistr& m = models[correct ? o : o + 9];
            expected *= std::pow(obs[o], m.a - 1) * std::pow(1 - obs[o], m.b - 1) / m.norm;
        }
        const double L = hmm.fObs(state, obs, models);
        EXPECT_NEAR(L, expected, 1e-12 * expected) << "state " << state << " (" << hmm_test::stateMask(state) << ")";
    }
}

TEST(HMMObservation, MissingObservationsAreLeftOut)
{
    HMMclass hmm = makeModel();
    const std::vector<double> threeOnly = {0.5, 0.25, 0.75};
    // Tracker 0 correct (2x each); the other trackers have no observations.
    EXPECT_DOUBLE_EQ(hmm.fObs(3, threeOnly, hmm.obsModels), 1.0 * 0.5 * 1.5);
    // With nothing to score, the empty product 1 remains.
    EXPECT_DOUBLE_EQ(hmm.fObs(0, {}, hmm.obsModels), 1.0);
    EXPECT_THROW(hmm.fObs(0, threeOnly, std::vector<HMMclass::BetaDistr>(3)), cv::Exception);
}

}  // namespace
