// Tests of the filter (hmm).
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hmm/hmm_test_util.h"

namespace {

using hmm_test::CoutCapture;
using hmm_test::makeModel;
using hmm_test::printed;
using hmm_test::stateMask;

// One agreement mask per tracker, where bit k means agreement with tracker k, its own bit
// included. 7 sets all three bits; {1, 2, 4} would mean that each tracker agrees only with itself.
const std::vector<int> kAllAgree = {7, 7, 7};
// Trackers 0 and 2 look right, tracker 1 looks wrong.
const std::vector<double> kObs = {0.9, 0.8, 0.85, 0.2, 0.1, 0.15, 0.7, 0.75, 0.95};

// Reads entry s of a column vector. The matrix must hold doubles, as at<double> does not convert
// other element types.
double at(const cv::Mat& v, int s) { return v.at<double>(s); }

// Processes one frame and returns what it printed. The tests use it both to advance the model and
// to check the log, so each call moves the history on by one frame.
std::string run(HMMclass& hmm, bool reset, const std::vector<int>& agreement, const std::vector<double>& obs)
{
    CoutCapture out;
    hmm.processNextFrame(reset, agreement, obs);
    return out.text();
}

TEST(HMMFilter, FirstFrameStartsFromAllCorrectWhateverAlphasHold)
{
    HMMclass hmm = makeModel();
    // Fills the initial entry with ones, which the first frame must ignore. State 0 means all
    // correct, because state s stands for the mask 7 - s, with tracker 0 in the highest bit.
    hmm.alphas[0] = cv::Mat::ones(8, 1, CV_64F);
    const std::string text = run(hmm, false, kAllAgree, kObs);

    EXPECT_NE(text.find("current Alpha " + printed(hmm_test::unitVector(8, 0)) + "\n"), std::string::npos) << text;
    ASSERT_EQ(hmm.alphas.size(), 2u);
    // Starting from a unit vector, the sum over previous states shrinks to row 0 of the transition
    // matrix, so the product can be compared exactly.
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(at(hmm.alphas[1], s), hmm.transition.at<double>(0, s) * hmm.fObs(s, kObs, hmm.obsModels)) << s;
    EXPECT_EQ(hmm.frameCount, 1);
    EXPECT_EQ(hmm.observations.back(), kObs);
    // An ordinary frame stores an all-zero backward variable; reset frames store a forced one.
    EXPECT_EQ(cv::norm(hmm.betas.back(), cv::NORM_INF), 0.0);
}

TEST(HMMFilter, FrameAfterResetRestartsFromAllCorrectThenChains)
{
    HMMclass hmm = makeModel();
    run(hmm, true, {1, 0, 1}, kObs);
    // The verdict 101 left all the weight on state 2. Without this check, a restart from state 0
    // could not be told apart from chaining.
    ASSERT_GT(at(hmm.alphas[1], 2), 0.0);

    std::string text = run(hmm, false, kAllAgree, kObs);
    EXPECT_NE(text.find("current Alpha " + printed(hmm_test::unitVector(8, 0)) + "\n"), std::string::npos) << text;
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(at(hmm.alphas[2], s), hmm.transition.at<double>(0, s) * hmm.fObs(s, kObs, hmm.obsModels)) << s;

    // Copies the data, since a plain cv::Mat assignment would share it with the history entry that
    // the next frame works from.
    const cv::Mat before = hmm.alphas[2].clone();
    text = run(hmm, false, kAllAgree, kObs);
    EXPECT_NE(text.find("current Alpha " + printed(before) + "\n"), std::string::npos) << text;
}

// Gives the agreement masks and the states they permit. States 3, 5, 6 and 7 have at most one
// correct tracker, involve no pair and are thus valid in each case.
struct ValidityCase {
    const char* name;
    std::vector<int> agreement;
    std::vector<int> validStates;
};

class HMMValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(HMMValidity, OnlyAgreeingPairsMayBeCorrectTogether)
{
    const ValidityCase& c = GetParam();
    HMMclass hmm = makeModel();
    const std::string text = run(hmm, false, c.agreement, kObs);
    for (int s = 0; s < 8; ++s) {
        const bool valid = std::find(c.validStates.begin(), c.validStates.end(), s) != c.validStates.end();
        EXPECT_EQ(at(hmm.validStates.back(), s), valid ? 1.0 : 0.0) << "state " << s;
        // An invalid state logs -1 instead of its likelihood, so the line must be there exactly
        // when the state is invalid.
        const std::string invalidLine = stateMask(s) + " -> -1\n";
        EXPECT_EQ(text.find(invalidLine) != std::string::npos, !valid) << "state " << s << "\n" << text;
        if (!valid)
            EXPECT_EQ(at(hmm.alphas.back(), s), 0.0) << "state " << s;
        else
            EXPECT_NE(text.find(stateMask(s) + " -> " + printed(hmm.fObs(s, kObs, hmm.obsModels)) + "\n"),
                      std::string::npos)
                << "state " << s;
    }
}

// With {3, 3, 4} trackers 0 and 1 agree, which adds state 1, mask 110. State 0 needs all three
// pairs and appears only when everyone agrees. Missing masks give the same states as {1, 2, 4}.
INSTANTIATE_TEST_SUITE_P(
    Masks, HMMValidity,
    ::testing::Values(ValidityCase{"AllAgree", {7, 7, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
                      ValidityCase{"NoPairAgrees", {1, 2, 4}, {3, 5, 6, 7}},
                      ValidityCase{"FoTAndKCFAgree", {3, 3, 4}, {1, 3, 5, 6, 7}},
                      ValidityCase{"FoTAndColourAgree", {5, 2, 5}, {2, 3, 5, 6, 7}},
                      ValidityCase{"KCFAndColourAgree", {1, 6, 6}, {3, 4, 5, 6, 7}},
                      ValidityCase{"MissingEntriesAgreeWithNobody", {}, {3, 5, 6, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// On a reset frame the agreement entries are verdicts of 0 or 1, not masks. The forced state is 7
// - (4a + 2b + c) for a verdict {a, b, c}: {1, 0, 1} gives 7 - 5 = 2.
struct ForcedCase {
    const char* name;
    std::vector<int> agreement;
    int forcedState;
};

class HMMResetFrame : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(HMMResetFrame, ForcesTheDetectorsVerdict)
{
    const ForcedCase& c = GetParam();
    HMMclass hmm = makeModel();
    // Clears the flags first, so the true values checked below must have been set by the reset
    // frame.
    hmm.trackerCorrect.assign(3, false);
    const std::string text = run(hmm, true, c.agreement, kObs);

    // The forward and backward variables both hold this likelihood at the forced state and zero
    // elsewhere.
    const double L = hmm.fObs(c.forcedState, kObs, hmm.obsModels);
    const cv::Mat forced = hmm_test::unitVector(8, c.forcedState, L);
    EXPECT_EQ(cv::norm(hmm.alphas.back(), forced, cv::NORM_INF), 0.0) << hmm.alphas.back();
    EXPECT_EQ(cv::norm(hmm.betas.back(), forced, cv::NORM_INF), 0.0);
    // Copies of a cv::Mat share their buffer, so equal contents are not enough: with one buffer,
    // changing one history in place would change the other.
    EXPECT_NE(hmm.alphas.back().data, hmm.betas.back().data);
    EXPECT_EQ(cv::norm(hmm.validStates.back(), hmm_test::unitVector(8, c.forcedState), cv::NORM_INF), 0.0);
    // The list begins with frame 0, as if the start were a reset, and the new frame's index is
    // appended.
    EXPECT_EQ(hmm.resetFrames, (std::vector<int>{0, 1}));
    EXPECT_EQ(hmm.currentState, 7 - c.forcedState);
    // After a reset all trackers are flagged correct whatever the verdict, even when it found none
    // of them right. The verdict itself shows in currentState.
    EXPECT_EQ(hmm.trackerCorrect, std::vector<bool>(3, true));

    std::string agreementText;
    for (int a : c.agreement)
        agreementText += std::to_string(a) + ", ";
    EXPECT_NE(text.find("Tracker Correct : " + agreementText + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("det Alpha " + printed(forced) + "\n"), std::string::npos) << text;
}

// Covers all eight verdicts. The empty one acts like {0, 0, 0}, so missing entries count as not
// correct.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, HMMResetFrame,
    ::testing::Values(ForcedCase{"FoTAndColour", {1, 0, 1}, 2}, ForcedCase{"None", {0, 0, 0}, 7},
                      ForcedCase{"All", {1, 1, 1}, 0}, ForcedCase{"Empty", {}, 7},
                      ForcedCase{"KCFOnly", {0, 1, 0}, 5}, ForcedCase{"FoTOnly", {1, 0, 0}, 3},
                      ForcedCase{"ColourOnly", {0, 0, 1}, 6}, ForcedCase{"FoTAndKCF", {1, 1, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The verdict {1, 0, 0} would normally publish mask 4. Its likelihood is zero here, so the forced
// vector has no positive entry and the published state is 7, all correct.
TEST(HMMResetFrame, ZeroLikelihoodOfTheForcedStatePublishesAllCorrect)
{
    HMMclass hmm = makeModel();
    std::vector<double> obs = kObs;
    obs[0] = 0.0;  // impossible for a correct FoT
    run(hmm, true, {1, 0, 0}, obs);
    EXPECT_EQ(at(hmm.alphas.back(), 3), 0.0);
    EXPECT_EQ(hmm.currentState, 7);
}

// The forward step reads the verdict as agreement masks, as on any frame.
TEST(HMMResetFrame, MarginalsComeFromTheOrdinaryForwardStep)
{
    // Two fresh models take the same input and differ only in the reset flag. Marginals of the
    // forced vector would be 1, 0, 1 for the second verdict, so equality shows they were taken
    // before the forcing.
    for (const std::vector<int>& verdict : {std::vector<int>{0, 0, 0}, std::vector<int>{1, 0, 1}}) {
        HMMclass ordinary = makeModel();
        HMMclass reset = makeModel();
        run(ordinary, false, verdict, kObs);
        run(reset, true, verdict, kObs);
        EXPECT_EQ(reset.marginalProb, ordinary.marginalProb) << verdict[0];
    }
}

TEST(HMMFilter, PublishesMostProbableStateMarginalsAndFlags)
{
    HMMclass hmm = makeModel();
    run(hmm, false, kAllAgree, kObs);
    const cv::Mat& a = hmm.alphas.back();
    int best = 0;
    double sum = 0;
    for (int s = 0; s < 8; ++s) {
        sum += at(a, s);
        // With >= a tie goes to the later state.
        if (at(a, s) >= at(a, best))
            best = s;
    }
    EXPECT_EQ(best, 2) << a;  // 101: FoT and colour correct
    EXPECT_EQ(hmm.currentState, 5);
    EXPECT_EQ(hmm.trackerCorrect, (std::vector<bool>{true, false, true}));
    for (int k = 0; k < 3; ++k) {
        double expected = 0;
        // Tracker k is correct in state s if bit 2 - k of 7 - s is set: states 0 to 3 for tracker
        // 0, and 0, 1, 4, 5 for tracker 1. Dividing by the sum turns the unnormalised values into
        // probabilities.
        for (int s = 0; s < 8; ++s)
            if (((7 - s) >> (2 - k)) & 1)
                expected += at(a, s) / sum;
        EXPECT_NEAR(hmm.marginalProb[k], expected, 1e-12) << "tracker " << k;
    }
    EXPECT_GT(hmm.marginalProb[0], 0.5);
    EXPECT_LT(hmm.marginalProb[1], 0.5);
}

// Printing and scaling are separate expectations, because a maximum of zero or infinity is
// reported but cannot be used as a divisor.
struct GuardCase {
    const char* name;
    double previous;  // every entry of the previous forward variable
    bool printsLine;
    bool scales;
};

class HMMNormalizationGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(HMMNormalizationGuard, RescalesOnlyNearTheEndsOfTheRange)
{
    const GuardCase& c = GetParam();
    HMMclass hmm = makeModel();
    // This frame is needed first: the opening frame ignores the stored forward variable, so only a
    // second one picks up the replaced value.
    run(hmm, false, kAllAgree, kObs);
    hmm.alphas.back() = cv::Mat(8, 1, CV_64F, cv::Scalar(c.previous));
    std::string text;
    ASSERT_NO_THROW(text = run(hmm, false, kAllAgree, kObs));

    std::vector<double> plain(8);
    // The smallest value counts only positive entries and stays at DBL_MAX if there are none,
    // which is also what the log shows then.
    double maxValue = 0, minPositive = DBL_MAX;
    for (int s = 0; s < 8; ++s) {
        for (int i = 0; i < 8; ++i)
            plain[s] += c.previous * hmm.transition.at<double>(i, s);
        plain[s] *= hmm.fObs(s, kObs, hmm.obsModels);
        maxValue = std::max(maxValue, plain[s]);
        if (plain[s] > 0)
            minPositive = std::min(minPositive, plain[s]);
    }
    const std::string line = "NORMALIZATION : " + printed(maxValue) + ", " + printed(minPositive) + "\n";
    EXPECT_EQ(text.find(line) != std::string::npos, c.printsLine) << text;
    EXPECT_EQ(hmm_test::countOf(text, "NORMALIZATION"), c.printsLine ? 1 : 0);
    for (int s = 0; s < 8; ++s) {
        // Scaling divides by the largest entry, which becomes 1 and leaves the ratios between
        // states unchanged.
        const double expected = c.scales ? plain[s] / maxValue : plain[s];
        EXPECT_EQ(at(hmm.alphas.back(), s), expected) << "state " << s;
    }
}

// Scaling already happens at 1e-250 and 1e250, well inside the range of a double, before products
// are lost. Dividing would give 0 / 0 for the zero case and NaN for an infinite entry, so those
// stay as they are.
INSTANTIATE_TEST_SUITE_P(Ranges, HMMNormalizationGuard,
                         ::testing::Values(GuardCase{"Ordinary", 0.1, false, false},
                                           GuardCase{"Underflow", 1e-250, true, true},
                                           GuardCase{"Overflow", 1e250, true, true},
                                           GuardCase{"AllZero", 0.0, true, false},
                                           GuardCase{"Infinite", 1e307, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// All states tie at zero, and the last valid one, state 7, wins: mask 0 with no tracker correct.
// The marginals must be 0 rather than the NaN of a division by the zero sum.
TEST(HMMNormalizationGuard, AllZeroLeavesZeroMarginalsAndTheLastValidState)
{
    HMMclass hmm = makeModel();
    run(hmm, false, kAllAgree, kObs);
    hmm.alphas.back() = cv::Mat::zeros(8, 1, CV_64F);
    const std::string text = run(hmm, false, {1, 2, 4}, kObs);
    EXPECT_NE(text.find("NORMALIZATION : 0, " + printed(DBL_MAX) + "\n"), std::string::npos) << text;
    EXPECT_EQ(hmm.marginalProb, std::vector<double>(3, 0.0));
    EXPECT_EQ(hmm.currentState, 0);
    EXPECT_EQ(hmm.trackerCorrect, std::vector<bool>(3, false));
}

TEST(HMMFilter, PrintsLinesInOrderWithTheStreamsPrecision)
{
    HMMclass hmm = makeModel();
    const std::vector<double> obs = {0.123456, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    // Keeps the old precision and puts it back before the checks, so later tests print as before.
    // With 4 digits 0.123456 appears as 0.1235.
    const std::streamsize oldPrecision = std::cout.precision(4);
    const std::string ordinary = run(hmm, false, kAllAgree, obs);
    const std::string reset = run(hmm, true, {1, 1, 0}, obs);
    std::cout.precision(oldPrecision);

    // A reverse search limited to position 0 tests for a prefix, so nothing may be printed before
    // the observables.
    EXPECT_EQ(ordinary.rfind("Observables : 0.1235, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, \ncurrent Alpha ", 0), 0u)
        << ordinary;
    std::ostringstream l0;
    l0.precision(4);
    l0 << hmm.fObs(0, obs, hmm.obsModels);
    EXPECT_NE(ordinary.find("\n111 -> " + l0.str() + "\n"), std::string::npos) << ordinary;

    auto expectInOrder = [](const std::string& text, const std::vector<std::string>& parts) {
        size_t pos = 0;
        for (const std::string& p : parts) {
            // Each search starts where the last match ended, so parts that are present but in the
            // wrong order fail as well.
            const size_t found = text.find(p, pos);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << p << "\n" << text;
            pos = found + p.size();
        }
    };
    std::vector<std::string> states;
    // The leading newline ties a mask to the start of a line, so the same digits inside a number
    // do not match.
    for (int s = 0; s < 8; ++s)
        states.push_back("\n" + stateMask(s) + " -> ");
    std::vector<std::string> ordinaryParts = {"Observables : ", "current Alpha "};
    ordinaryParts.insert(ordinaryParts.end(), states.begin(), states.end());
    ordinaryParts.push_back("new Alpha ");
    expectInOrder(ordinary, ordinaryParts);
    EXPECT_EQ(ordinary.find("Tracker Correct"), std::string::npos);

    std::vector<std::string> resetParts = {"Observables : ", "current Alpha "};
    resetParts.insert(resetParts.end(), states.begin(), states.end());
    resetParts.insert(resetParts.end(), {"Tracker Correct : 1, 1, 0, \n", "det Alpha ", "new beta 0 : ", "new beta 17 : "});
    expectInOrder(reset, resetParts);
    // A reset frame logs its forced vector as det Alpha in place of the ordinary line.
    EXPECT_EQ(reset.find("new Alpha"), std::string::npos);
}

// Three of nine observations, then none at all, must still give a result. In the reset verdict {1}
// the two missing entries count as not correct, so the mask is 100 = 4.
TEST(HMMFilter, ShortInputsDoNotReadPastTheirEnd)
{
    HMMclass hmm = makeModel();
    ASSERT_NO_THROW(run(hmm, false, {}, {0.5, 0.5, 0.5}));
    EXPECT_EQ(hmm.frameCount, 1);
    ASSERT_NO_THROW(run(hmm, true, {1}, {}));
    EXPECT_EQ(hmm.currentState, 4);  // only FoT agreed
}

// Without init the model has to refuse the frame with an exception instead of working on matrices
// that were not set up.
TEST(HMMFilter, RequiresInit)
{
    HMMclass hmm;
    EXPECT_THROW(hmm.processNextFrame(false, kAllAgree, kObs), cv::Exception);
}

}  // namespace
