// Tests of the reestimation (hmm).
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hmm/hmm_test_util.h"

namespace {

using hmm_test::CoutCapture;
using hmm_test::countOf;
using hmm_test::makeModel;
using hmm_test::printed;

// Exercises re-estimation over a window of past frames that begins and ends on a reset. Most tests
// write the histories straight into the model with buildHistory, call reestimate, and then compare
// the forward vectors, the fitted models, the transition matrix and the printed text with what the
// window should give. The last test instead processes real frames and holds the result against a
// plain forward-backward pass. The histories are parallel vectors indexed by frame, so they must
// keep equal lengths, and the last reset must be the newest frame.
constexpr double kSentinel = -7.0;  // never produced by the forward pass

// Fills the histories of frames 0 .. resets.back() directly: reset frames hold
// the forced all-correct vector, other frames a sentinel forward value, so a
// test can see which frames re-estimation rewrote.
void buildHistory(HMMclass& hmm, const std::vector<int>& resets,
                  const std::function<std::vector<double>(int)>& observationsAt,
                  const std::function<cv::Mat(int)>& validAt = nullptr)
{
    // resets must not be empty and must end with its largest frame, since that one fixes the
    // length of all histories.
    const int end = resets.back();
    hmm.resetFrames = resets;
    hmm.frameCount = end;
    hmm.alphas.clear();
    hmm.validStates.clear();
    hmm.betas.clear();
    hmm.observations.clear();
    for (int t = 0; t <= end; ++t) {
        hmm.observations.push_back(observationsAt(t));
        if (std::find(resets.begin(), resets.end(), t) != resets.end()) {
            // The forced entry is the likelihood of state 0, not 1, so the models have to be in
            // place before the history is built.
            const cv::Mat forced = hmm_test::unitVector(8, 0, hmm.fObs(0, hmm.observations[t], hmm.obsModels));
            // Copying a cv::Mat shares its buffer; the clones keep a write to alphas from showing
            // up in betas.
            hmm.alphas.push_back(forced.clone());
            hmm.betas.push_back(forced.clone());
            hmm.validStates.push_back(hmm_test::unitVector(8, 0));
        } else {
            hmm.alphas.push_back(cv::Mat(8, 1, CV_64F, cv::Scalar(kSentinel)));
            hmm.betas.push_back(cv::Mat::zeros(8, 1, CV_64F));
            // Without validAt every state is allowed in every frame that is not a reset.
            hmm.validStates.push_back(validAt ? validAt(t) : cv::Mat::ones(8, 1, CV_64F));
        }
    }
}

// At 0.5 the initial models all give 2 * 0.5 = 1, so every state has likelihood 1 and only the
// transitions tell states apart.
std::vector<double> midObservations(int) { return std::vector<double>(9, 0.5); }

std::string reestimate(HMMclass& hmm)
{
    CoutCapture out;
    hmm.reestimateHMMParams();
    return out.text();
}

// What a call prints when it ends with the initial models still in place.
std::string initialModelLines()
{
    std::string lines;
    for (int d = 0; d < 18; ++d)
        lines += "new beta " + std::to_string(d) + " : " + (d < 9 ? "2, 1" : "1, 2") + "\n";
    return lines;
}

// Looking at one element is enough: a forward value is a product and sum of terms that are not
// negative, so it cannot equal -7.
bool rewritten(const HMMclass& hmm, int t) { return hmm.alphas[t].at<double>(0) != kSentinel; }

struct WindowCase {
    const char* name;
    std::vector<int> resets;
    int start;  // first frame of the window; -1 when the call returns at once
};

class HMMReestimationWindow : public ::testing::TestWithParam<WindowCase> {};

// Three outcomes are told apart: a silent return, a window so short that the models are printed
// but nothing is learnt, and a real re-estimation that rewrites the forward vectors.
TEST_P(HMMReestimationWindow, CoversWholeSegmentsBackToTheCutOff)
{
    const WindowCase& c = GetParam();
    HMMclass hmm = makeModel();
    buildHistory(hmm, c.resets, midObservations);
    const cv::Mat transitionBefore = hmm.transition.clone();
    std::vector<cv::Mat> alphasBefore;
    // Cloned because re-estimation may write into the same buffers, which would make a shared copy
    // always compare equal.
    for (const cv::Mat& a : hmm.alphas)
        alphasBefore.push_back(a.clone());
    const int end = c.resets.back();
    const std::string text = reestimate(hmm);

    auto expectUntouched = [&] {
        EXPECT_EQ(cv::norm(hmm.transition, transitionBefore, cv::NORM_INF), 0.0);
        for (int t = 0; t <= end; ++t)
            EXPECT_EQ(cv::norm(hmm.alphas[t], alphasBefore[t], cv::NORM_INF), 0.0) << "frame " << t;
    };
    if (c.start < 0) {
        EXPECT_EQ(text, "");
        expectUntouched();
        return;
    }
    EXPECT_EQ(countOf(text, "new beta "), 18);
    // A window of nine frames or fewer is not learnt from. With resets {0, 350, 355} it starts at
    // 350 and covers 5 frames, although the whole history is long.
    if (end - c.start <= 9) {
        EXPECT_EQ(text, initialModelLines());
        expectUntouched();
        return;
    }
    EXPECT_GE(countOf(text, "Likelihood : "), 1) << text;
    auto isReset = [&](int t) { return std::find(c.resets.begin(), c.resets.end(), t) != c.resets.end(); };
    for (int t = 0; t < end; ++t) {
        if (isReset(t))
            continue;
        // For resets {0, 100, 250, 400} the window starts at 100: frames 1 to 99 keep the
        // sentinel, while 101 to 249 and 251 to 399 are rewritten.
        EXPECT_EQ(rewritten(hmm, t), t > c.start) << "frame " << t;
    }
    // The frame after a segment start restarts in the all-correct state.
    const cv::Mat& first = hmm.alphas[c.start + 1];
    // If state 0 has weight, it must be the only one that does; if it has none, the whole vector
    // must be zero.
    EXPECT_EQ(cv::countNonZero(first), first.at<double>(0) != 0 ? 1 : 0) << first;
}

// The window grows backwards by whole segments until it starts at or before end - 300. From 400
// the cut-off is 100: {0, 50, 250, 400} passes 250 and stops at 50, so it covers 350 frames. A
// segment longer than 300 is not taken in, which is why {0, 350, 400} stops at 350.
INSTANTIATE_TEST_SUITE_P(
    Histories, HMMReestimationWindow,
    ::testing::Values(WindowCase{"LongLastSegmentReturnsAtOnce", {0, 400}, -1},
                      WindowCase{"JustOverTheWindowReturnsAtOnce", {0, 301}, -1},
                      WindowCase{"ExactlyTheWindow", {0, 300}, 0},
                      WindowCase{"FiveFramesAreSkipped", {0, 5}, 0},
                      WindowCase{"NineFramesAreSkipped", {0, 9}, 0},
                      WindowCase{"TenFramesAreReestimated", {0, 10}, 0},
                      WindowCase{"StopsAtTheCutOff", {0, 100, 250, 400}, 100},
                      WindowCase{"OvershootsWithAWholeSegment", {0, 50, 250, 400}, 50},
                      WindowCase{"StopsBeforeALongSegment", {0, 350, 400}, 350},
                      WindowCase{"MayExceedTheWindow", {0, 200, 400}, 0},
                      WindowCase{"ReachesTheFirstReset", {0, 20, 30}, 0},
                      WindowCase{"ShortWindowAfterLongSegment", {0, 350, 355}, 350}),
    [](const auto& info) { return std::string(info.param.name); });

// The first argument is an index into resetFrames, and the other two bound a half-open range of
// frames. Where there is nothing to score the result is 1, the neutral factor of a product.
TEST(HMMLikelihood, ScoresTheResetFrameInItsForcedStateWhenInRange)
{
    HMMclass hmm = makeModel();
    const std::vector<double> obs = {0.9, 0.8, 0.7, 0.2, 0.3, 0.1, 0.6, 0.9, 0.8};
    {
        CoutCapture quiet;
        hmm.processNextFrame(true, {1, 0, 1}, obs);
    }
    // Agreement {1, 0, 1} is mask 5, so the forced state has index 7 - 5 = 2.
    EXPECT_EQ(hmm.computeHMMLikelihood(1, 1, 2, hmm.obsModels), hmm.fObs(2, obs, hmm.obsModels));
    EXPECT_DOUBLE_EQ(hmm.computeHMMLikelihood(0, 0, 1, hmm.obsModels), std::pow(2 * 0.99999, 9));
    EXPECT_EQ(hmm.computeHMMLikelihood(1, 0, 1, hmm.obsModels), 1.0);  // frame 1 lies outside [0, 1)
    EXPECT_EQ(hmm.computeHMMLikelihood(5, 0, 2, hmm.obsModels), 1.0);  // no such reset
    hmm.alphas[1].setTo(0.0);
    EXPECT_EQ(hmm.computeHMMLikelihood(1, 1, 2, hmm.obsModels), 1.0);  // no state with weight
}

// After init frame 0 is the only reset, so no segment is closed and the call returns without
// printing.
TEST(HMMReestimation, NeedsTwoResets)
{
    HMMclass hmm = makeModel();
    EXPECT_EQ(reestimate(hmm), "");
}

// One observation column per case: frames 1 .. 20 alternate mean + spread and
// mean - spread, every frame is forced into the all-correct state, so the
// correct-tracker models are fitted by plain moments of each column.
struct Column {
    // With ten frames above and ten below, the mean and the spread squared are exactly the moments
    // of the column.
    double mean;
    double spread;
    bool accepted;
    // With c = mean * (1 - mean) / spread^2 - 1, the fit is a = mean * c and b = (1 - mean) * c.
    // For 0.75 and 0.05, c = 0.1875 / 0.0025 - 1 = 74, giving 55.5 and 18.5.
    double a, b;  // expected fit when accepted
};

// Rejected rows show the separate reasons for refusing a fit. A sum a + b of 74 is still accepted
// and one of 399 is not, so a changed limit between the two goes unnoticed here.
const Column kColumns[9] = {
    {0.8, 0.1, true, 12, 3},          // c = 0.16 / 0.01 - 1 = 15
    {0.3, 0.1, false, 0, 0},          // a = 6 < b = 14 for a correct-tracker model
    {0.8, 0.02, false, 0, 0},         // a + b = 399
    {0.9, 0.095, false, 0, 0},        // b < 1
    {0.7, 0.0, false, 0, 0},          // zero variance: a and b infinite
    {0.7, 0.1, true, 14, 6},
    {0.5, 0.45, false, 0, 0},         // U-shaped fit: a = b < 1
    {0.6, 0.2, true, 3, 2},
    {0.75, 0.05, true, 55.5, 18.5},
};

// A negative firstFrameValue gives frame 0 the mean of each column; any other value is used for
// all nine. Frame 0 is the one whose likelihood decides whether new models are adopted, so this
// argument steers the outcome.
void buildFittedHistory(HMMclass& hmm, double firstFrameValue)
{
    buildHistory(
        hmm, {0, 20},
        [&](int t) {
            std::vector<double> obs(9);
            for (int o = 0; o < 9; ++o)
                obs[o] = t == 0 ? (firstFrameValue < 0 ? kColumns[o].mean : firstFrameValue)
                                : kColumns[o].mean + (t % 2 ? 1 : -1) * kColumns[o].spread;
            return obs;
        },
        [](int) { return hmm_test::unitVector(8, 0); });
}

// Only the 0 -> 0 transition carries posterior mass (the others only through
// the 1e-10 path back from the last state), so row 0 becomes almost (1, 0, ..);
// the other rows are never visited, their ratios are 0/0 and they stay.
void expectOnlyRowZeroLearned(const cv::Mat& learned, const cv::Mat& before)
{
    // The tolerance is far below the spacing of doubles near 1, so this asks for exactly 1.0. The
    // other entries of the row are too small to show in it but must stay above zero.
    EXPECT_NEAR(learned.at<double>(0, 0), 1.0, 1e-20) << learned;
    for (int j = 1; j < 8; ++j)
        EXPECT_GT(learned.at<double>(0, j), 0.0) << "column " << j;
    EXPECT_LE(cv::norm(learned.rowRange(1, 8), before.rowRange(1, 8), cv::NORM_INF), 1e-15) << learned;
}

// Frame 0 holds the column means, where the fitted models score higher than the initial ones, so
// they are adopted. Acceptance is decided per model: a rejected column keeps Beta(2, 1) while its
// neighbours change.
TEST(HMMReestimation, AcceptsOnlyPlausibleFitsAndAdoptsThemWhenLikelihoodRises)
{
    HMMclass hmm = makeModel();
    buildFittedHistory(hmm, -1);
    const std::vector<HMMclass::BetaDistr> initial = hmm.obsModels;
    const cv::Mat transitionBefore = hmm.transition.clone();
    // Taken with the saved models, since the call below replaces obsModels.
    const double oldLikelihood = hmm.fObs(0, hmm.observations[0], initial);
    const std::string text = reestimate(hmm);

    for (int o = 0; o < 9; ++o) {
        const Column& c = kColumns[o];
        const HMMclass::BetaDistr& m = hmm.obsModels[o];
        const double a = c.accepted ? c.a : 2.0, b = c.accepted ? c.b : 1.0;
        EXPECT_NEAR(m.a, a, 1e-9 * a) << "column " << o;
        EXPECT_NEAR(m.b, b, 1e-9 * b) << "column " << o;
        // norm has to be recomputed along with a and b, or fObs would scale its likelihoods
        // wrongly.
        EXPECT_NEAR(m.norm, HMMclass::beta(m.a, m.b), 1e-12 * m.norm) << "column " << o;
    }
    // No posterior mass on any wrong tracker: those fits are 0/0 and rejected.
    for (int d = 9; d < 18; ++d) {
        EXPECT_EQ(hmm.obsModels[d].a, 1.0) << d;
        EXPECT_EQ(hmm.obsModels[d].b, 2.0) << d;
    }

    // The second iteration fits the same models, so the likelihood does not
    // move and iterating stops.
    const double newLikelihood = hmm.fObs(0, hmm.observations[0], hmm.obsModels);
    ASSERT_GT(newLikelihood, oldLikelihood);
    const std::string first = "Likelihood : " + printed(newLikelihood) + " > " + printed(oldLikelihood) + "  ??\n";
    // Both sides are equal, so the comparison fails and the loop ends after two of its three
    // iterations.
    const std::string second = "Likelihood : " + printed(newLikelihood) + " > " + printed(newLikelihood) + "  ??\n";
    std::string models;
    for (int d = 0; d < 18; ++d)
        models += "new beta " + std::to_string(d) + " : " + printed(hmm.obsModels[d].a) + ", " +
                  printed(hmm.obsModels[d].b) + "\n";
    EXPECT_EQ(text, first + "  -- updating beta distr. parameters.\n" + second + models);
    expectOnlyRowZeroLearned(hmm.transition, transitionBefore);
}

// At 0.99 each initial model gives 1.98, close to its peak of 2, while the fitted ones peak much
// lower. The new models therefore lose in all three iterations, but the transitions are still
// learnt.
TEST(HMMReestimation, KeepsModelsThatLowerTheLikelihoodButUpdatesTransitions)
{
    HMMclass hmm = makeModel();
    buildFittedHistory(hmm, 0.99);  // far from every fitted mean
    const cv::Mat transitionBefore = hmm.transition.clone();
    const std::string text = reestimate(hmm);

    EXPECT_EQ(countOf(text, "Likelihood : "), 3) << text;
    EXPECT_EQ(countOf(text, "updating"), 0) << text;
    EXPECT_NE(text.find(initialModelLines()), std::string::npos) << text;
    const double oldLikelihood = std::pow(2 * 0.99, 9);
    EXPECT_EQ(text.find("Likelihood : "), 0u);
    const std::string line = hmm_test::splitLines(text).front();
    // "Likelihood : " is 13 characters long, and stod stops at the first character that is not
    // part of the number.
    const double printedNew = std::stod(line.substr(13));
    const double printedOld = std::stod(line.substr(line.find(" > ") + 3));
    EXPECT_LT(printedNew, printedOld) << line;
    // The stream prints six significant digits, so the parsed value can only match to about 1e-5
    // of its size.
    EXPECT_NEAR(printedOld, oldLikelihood, 1e-5 * oldLikelihood) << line;
    expectOnlyRowZeroLearned(hmm.transition, transitionBefore);
}

// One NaN makes its frame's likelihood NaN in every state, and the forward and backward passes
// carry it on to the other frames. The expected result is a model that keeps its old parameters,
// without an exception.
TEST(HMMReestimation, NonFiniteStatisticsKeepEveryParameter)
{
    HMMclass hmm = makeModel();
    buildHistory(hmm, {0, 30}, [](int t) {
        std::vector<double> obs(9, 0.3 + 0.02 * (t % 7));
        if (t == 12)
            obs[4] = std::nan("");
        return obs;
    });
    const cv::Mat transitionBefore = hmm.transition.clone();
    std::string text;
    ASSERT_NO_THROW(text = reestimate(hmm));
    EXPECT_NE(text.find(initialModelLines()), std::string::npos) << text;
    // Same models, same likelihood: one iteration only.
    EXPECT_EQ(countOf(text, "Likelihood : "), 1) << text;
    EXPECT_LE(cv::norm(hmm.transition, transitionBefore, cv::NORM_INF), 1e-15) << hmm.transition;
    // checkRange fails on NaN and infinity, which the norm above need not reveal.
    EXPECT_TRUE(cv::checkRange(hmm.transition));
}

// The same window evaluated plainly, fObs at every use.
void plainForwardBackward(HMMclass& hmm, int start, int startIndex, int end)
{
    const std::vector<int>& r = hmm.resetFrames;
    auto L = [&](int j, int t) { return hmm.fObs(j, hmm.observations[t], hmm.obsModels); };
    auto T = [&](int i, int j) { return hmm.transition.at<double>(i, j); };
    // Index of the next reset to meet; it stays on the last entry once that is reached, so r[seg]
    // remains in range.
    size_t seg = startIndex;
    bool previousStarted = false;
    for (int t = start; t < end; ++t) {
        bool started = false;
        cv::Mat& a = hmm.alphas[t];
        // A reset frame keeps the forced vector it was given when it was processed.
        if (t == r[seg]) {
            started = true;
            seg = std::min(seg + 1, r.size() - 1);
        } else if (previousStarted) {
            // The frame after a reset ignores the forced state and starts with all weight on state
            // 0.
            a = hmm_test::unitVector(8, 0, L(0, t));
        } else {
            for (int j = 0; j < 8; ++j) {
                double s = 0;
                for (int i = 0; i < 8; ++i)
                    s += hmm.alphas[t - 1].at<double>(i) * T(i, j);
                // The order of these factors matters, because the caller compares the results for
                // exact equality.
                a.at<double>(j) = s * L(j, t) * hmm.validStates[t].at<double>(j);
            }
        }
        previousStarted = started;
    }
    // Runs downwards because each frame needs the one after it; the forced vector of the reset at
    // end starts the recursion. Resets inside the window keep their own vectors.
    for (int t = end - 1; t > start; --t) {
        if (std::find(r.begin() + startIndex, r.end(), t) != r.end())
            continue;
        for (int i = 0; i < 8; ++i) {
            double s = 0;
            for (int j = 0; j < 8; ++j)
                s += T(i, j) * L(j, t + 1) * hmm.betas[t + 1].at<double>(j);
            hmm.betas[t].at<double>(i) = s;
        }
    }
}

// A plain copy of the model would share its matrix buffers, so writes made through one object
// would change the other.
HMMclass deepCopy(const HMMclass& hmm)
{
    HMMclass copy = hmm;
    copy.transition = hmm.transition.clone();
    for (auto* history : {&copy.alphas, &copy.validStates, &copy.betas})
        for (cv::Mat& m : *history)
            m = m.clone();
    return copy;
}

TEST(HMMReestimation, CachedLikelihoodsMatchThePlainEvaluation)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    HMMclass hmm = makeModel();
    // Detections trigger re-estimation during the run; with no iterations the models and
    // transitions stay at their initial values until the comparison.
    hmm.baumWelchIterations = 0;
    // Bit k stands for tracker k: all agree, the third stands apart, the first stands apart, and
    // no two agree.
    const std::vector<int> agreements[] = {{7, 7, 7}, {3, 3, 4}, {1, 6, 6}, {1, 2, 4}};
    {
        CoutCapture quiet;
        for (int t = 1; t <= 60; ++t) {
            std::vector<double> obs(9);
            for (double& x : obs)
                x = u(rng);
            // The last frame has to be a reset, because the window ends on one.
            if (t == 25 || t == 40 || t == 60)
                hmm.processNextFrame(true, {t % 2, 1, 0}, obs);
            else
                hmm.processNextFrame(false, agreements[t % 4], obs);
        }
    }
    // Exactly one iteration, since a second would run with updated transitions that the plain pass
    // does not have.
    hmm.baumWelchIterations = 1;
    // Copied before the call, so the plain pass starts from the same parameters and histories.
    HMMclass plain = deepCopy(hmm);
    reestimate(hmm);
    plainForwardBackward(plain, 0, 0, 60);

    for (int t = 0; t <= 60; ++t) {
        // No tolerance: cached likelihoods must give the same bits as calling fObs at every use.
        EXPECT_EQ(cv::norm(hmm.alphas[t], plain.alphas[t], cv::NORM_INF), 0.0) << "alpha " << t;
        EXPECT_EQ(cv::norm(hmm.betas[t], plain.betas[t], cv::NORM_INF), 0.0) << "beta " << t;
    }
    EXPECT_TRUE(cv::checkRange(hmm.transition));
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(cv::sum(hmm.transition.row(i))[0], 1.0, 1e-12) << "row " << i;
}

}  // namespace
