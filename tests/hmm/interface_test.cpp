// The HMM's members and operations in the forms the fusion core and the
// re-estimation use, with the values init fixes.
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/hmm/hmm.h"
#include "src/properties.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;

// Pins the types of the HMM's data members and of its static beta function at compile time, so a
// changed type breaks the build rather than a run. The test then takes one model through a short
// life: init, direct calls to the density and likelihood functions, three frames and a
// re-estimation. The start values have to be read before the first frame is processed, because
// each frame extends the histories.
static_assert(std::is_same_v<decltype(HMMclass::BetaDistr::a), double>);
static_assert(std::is_same_v<decltype(HMMclass::BetaDistr::b), double>);
static_assert(std::is_same_v<decltype(HMMclass::BetaDistr::norm), double>);
static_assert(std::is_same_v<decltype(HMMclass::trackerCorrect), std::vector<bool>>);
static_assert(std::is_same_v<decltype(HMMclass::marginalProb), std::vector<double>>);
static_assert(std::is_same_v<decltype(HMMclass::currentState), int>);
static_assert(std::is_same_v<decltype(HMMclass::numStates), int>);
static_assert(std::is_same_v<decltype(HMMclass::numTrackers), int>);
static_assert(std::is_same_v<decltype(HMMclass::numObservations), int>);
static_assert(std::is_same_v<decltype(HMMclass::numObsPerTracker), int>);
static_assert(std::is_same_v<decltype(HMMclass::frameCount), int>);
static_assert(std::is_same_v<decltype(HMMclass::learningWindow), int>);
static_assert(std::is_same_v<decltype(HMMclass::baumWelchIterations), int>);
static_assert(std::is_same_v<decltype(HMMclass::transition), cv::Mat>);
static_assert(std::is_same_v<decltype(HMMclass::obsModels), std::vector<HMMclass::BetaDistr>>);
static_assert(std::is_same_v<decltype(HMMclass::resetFrames), std::vector<int>>);
static_assert(std::is_same_v<decltype(HMMclass::alphas), std::vector<cv::Mat>>);
static_assert(std::is_same_v<decltype(HMMclass::validStates), std::vector<cv::Mat>>);
static_assert(std::is_same_v<decltype(HMMclass::betas), std::vector<cv::Mat>>);
static_assert(std::is_same_v<decltype(HMMclass::observations), std::vector<std::vector<double>>>);
// A member function has a plain function pointer type only when it is static, so this also fixes
// that beta is called without an object.
static_assert(std::is_same_v<decltype(&HMMclass::beta), double (*)(double, double)>);

TEST(HMMclassInterface, InitStateAndOperations)
{
    HMMclass hmm;
    Properties properties;
    {
        CoutCapture quiet;
        hmm.init(3, 3, properties);
    }
    // Each tracker is either correct or wrong, hence 2^3 = 8 states; three observations for each
    // of three trackers make 9 per frame.
    EXPECT_EQ(hmm.numStates, 8);
    EXPECT_EQ(hmm.numTrackers, 3);
    EXPECT_EQ(hmm.numObservations, 9);
    EXPECT_EQ(hmm.numObsPerTracker, 3);
    EXPECT_EQ(hmm.frameCount, 0);
    EXPECT_EQ(hmm.learningWindow, 300);
    EXPECT_EQ(hmm.baumWelchIterations, 3);
    EXPECT_EQ(hmm.transition.rows, 8);
    EXPECT_EQ(hmm.transition.cols, 8);
    EXPECT_EQ(hmm.transition.type(), CV_64F);
    std::vector<bool> correct = hmm.trackerCorrect;
    EXPECT_EQ(correct, std::vector<bool>(3, true));
    EXPECT_EQ(hmm.resetFrames, std::vector<int>{0});
    ASSERT_EQ(hmm.alphas.size(), 1u);
    EXPECT_EQ(hmm.alphas[0].rows, 8);
    EXPECT_EQ(hmm.alphas[0].type(), CV_64F);
    EXPECT_EQ(hmm.validStates.size(), 1u);
    EXPECT_EQ(hmm.betas.size(), 1u);
    ASSERT_EQ(hmm.observations.size(), 1u);
    EXPECT_EQ(hmm.observations[0], std::vector<double>(9, 1.0));
    // Two models per observation, 2 * 9 = 18: entries 0 to 8 score a correct tracker, 9 to 17 a
    // wrong one.
    ASSERT_EQ(hmm.obsModels.size(), 18u);
    for (int d = 0; d < 18; ++d) {
        HMMclass::BetaDistr model = hmm.obsModels[d];
        EXPECT_EQ(model.a, d < 9 ? 2.0 : 1.0) << d;
        EXPECT_EQ(model.b, d < 9 ? 1.0 : 2.0) << d;
        EXPECT_DOUBLE_EQ(model.norm, 0.5) << d;
    }

    double b = HMMclass::beta(2.0, 1.0);
    EXPECT_DOUBLE_EQ(b, 0.5);
    HMMclass::BetaDistr d{2.0, 1.0, 0.5};
    // 0.25^(2-1) * 0.75^(1-1) = 0.25: the norm of 0.5 is not divided out here.
    double density = hmm.betaDistribution(0.25, d);
    EXPECT_DOUBLE_EQ(density, 0.25);
    std::vector<double> obs(9, 0.5);
    std::vector<HMMclass::BetaDistr> models = hmm.obsModels;
    double likelihood = hmm.fObs(0, obs, models);
    EXPECT_GT(likelihood, 0.0);
    double figure = hmm.computeHMMLikelihood(0, 0, 1, models);
    EXPECT_GT(figure, 0.0);

    // A named vector, a braced list and a temporary are passed in turn, so the parameters have to
    // accept all three.
    std::vector<int> agreement = {7, 7, 7};
    {
        CoutCapture quiet;
        hmm.processNextFrame(false, agreement, obs);
        hmm.processNextFrame(false, {7, 7, 7}, std::vector<double>(9, 0.9));
        hmm.processNextFrame(true, std::vector<int>{1, 0, 1}, obs);
        hmm.reestimateHMMParams();
    }
    EXPECT_EQ(hmm.frameCount, 3);
    std::vector<double> marginals = hmm.marginalProb;
    EXPECT_EQ(marginals.size(), 3u);
    int state = hmm.currentState;
    // currentState holds the mask of correct trackers, not the index fObs takes: {1, 0, 1} gives 5
    // here, while its index is 7 - 5 = 2.
    EXPECT_EQ(state, 5);  // mask 101, the forced state of the reset
    EXPECT_EQ(hmm.resetFrames.back(), 3);
}

}  // namespace
