// The per-frame histories keep their data only as far back as a later
// re-estimation can reach; older frames are dropped, so a long run holds a
// bounded history and decides exactly as if it had kept everything.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hmm/hmm_test_util.h"

namespace {

using hmm_test::CoutCapture;
using hmm_test::makeModel;

const std::vector<double> kObs = {0.9, 0.8, 0.85, 0.2, 0.1, 0.15, 0.7, 0.75, 0.95};

// Resets 299 frames apart make every re-estimation window span two whole
// segments, as far back as any window can reach (just under two learning
// windows); it must still find all of its frames.
TEST(HMMHistory, WindowsReachingFarthestBackFindTheirFramesAndOlderOnesAreDropped)
{
    HMMclass hmm = makeModel();
    ASSERT_EQ(hmm.learningWindow, 300);
    const int frames = 1500;
    CoutCapture quiet;
    for (int t = 1; t <= frames; ++t) {
        const bool reset = t % 299 == 0;
        if (reset) {
            const int start = t - 2 * 299;
            ASSERT_LE(hmm.historyStart, std::max(0, start)) << "window ending at " << t;
            for (int f = std::max(0, start); f < t; ++f)
                ASSERT_FALSE(hmm.alphas[hmm.entry(f)].empty() || hmm.betas[hmm.entry(f)].empty() ||
                             hmm.validStates[hmm.entry(f)].empty() || hmm.observations[hmm.entry(f)].empty())
                    << "frame " << f << " of the window ending at " << t;
        }
        hmm.processNextFrame(reset, reset ? std::vector<int>{1, 1, 0} : std::vector<int>{7, 7, 7}, kObs);
    }
    for (const HMMclass::BetaDistr& m : hmm.obsModels)
        EXPECT_TRUE(std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.norm));

    // One entry per frame from historyStart on; the unreachable ones are
    // empty until they are dropped, a learning window at a time.
    EXPECT_EQ(hmm.historyStart, 600);
    ASSERT_EQ(hmm.alphas.size(), static_cast<size_t>(frames + 1 - hmm.historyStart));
    ASSERT_EQ(hmm.observations.size(), hmm.alphas.size());
    const int kept = frames - 2 * hmm.learningWindow - 1;
    for (int f = hmm.historyStart; f <= frames; ++f) {
        const bool empty = f < kept;
        EXPECT_EQ(hmm.alphas[hmm.entry(f)].empty(), empty) << f;
        EXPECT_EQ(hmm.betas[hmm.entry(f)].empty(), empty) << f;
        EXPECT_EQ(hmm.validStates[hmm.entry(f)].empty(), empty) << f;
        EXPECT_EQ(hmm.observations[hmm.entry(f)].empty(), empty) << f;
    }
    // Resets before the kept frames are gone too.
    EXPECT_GE(hmm.resetFrames.front(), hmm.historyStart);
    EXPECT_EQ(hmm.resetFrames.back(), 1495);
}

// Gaps between resets below, at and well beyond one and two learning windows,
// so windows of one segment, of several, and none at all occur.
const int kResetGaps[] = {5, 40, 299, 301, 120, 650, 10, 250, 20, 600, 601, 3, 280};

// A small deterministic generator, so both models see the same inputs.
struct Inputs {
    unsigned state = 12345;
    double unit()
    {
        state = state * 1103515245u + 12345u;
        return ((state >> 8) & 0xffff) / 65536.0;
    }
};

struct HistoryCase {
    std::string name;
    bool scoreWholeWindow;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class HMMHistoryWindow : public ::testing::TestWithParam<HistoryCase> {};

// Against a model that never drops a frame, the dropping one publishes the
// same state, marginals and parameters bit for bit at every frame, while its
// histories stay under three learning windows.
TEST_P(HMMHistoryWindow, DecidesExactlyAsTheWholeHistoryDoes)
{
    Properties properties;
    properties.hmm_scoreWholeWindow = GetParam().scoreWholeWindow;
    CoutCapture quiet;
    HMMclass windowed, whole;
    windowed.init(3, 3, properties);
    whole.init(3, 3, properties);
    whole.historyTrimFrames = INT_MAX;

    Inputs in;
    const int frames = 4000;
    int nextReset = kResetGaps[0], gap = 0;
    size_t largest = 0;
    for (int t = 1; t <= frames; ++t) {
        const bool reset = t == nextReset;
        if (reset)
            nextReset += kResetGaps[++gap % (sizeof kResetGaps / sizeof kResetGaps[0])];
        std::vector<double> obs(9);
        for (double& x : obs)
            x = in.unit();
        std::vector<int> agreement(3);
        if (reset) {
            for (int& a : agreement)
                a = in.unit() < 0.6;
        } else {
            const int together = in.unit() < 0.7 ? 7 : 3;  // all three agree, or the first two
            agreement = {together, together, together == 7 ? 7 : 4};
        }
        windowed.processNextFrame(reset, agreement, obs);
        whole.processNextFrame(reset, agreement, obs);
        ASSERT_EQ(windowed.currentState, whole.currentState) << t;
        ASSERT_EQ(windowed.marginalProb, whole.marginalProb) << t;
        ASSERT_EQ(windowed.trackerCorrect, whole.trackerCorrect) << t;
        ASSERT_EQ(cv::norm(windowed.transition, whole.transition, cv::NORM_INF), 0.0) << t;
        for (size_t d = 0; d < whole.obsModels.size(); ++d)
            ASSERT_TRUE(windowed.obsModels[d].a == whole.obsModels[d].a &&
                        windowed.obsModels[d].b == whole.obsModels[d].b)
                << "frame " << t << " model " << d;
        largest = std::max(largest, windowed.alphas.size());
    }
    EXPECT_EQ(whole.alphas.size(), static_cast<size_t>(frames + 1));
    EXPECT_LE(largest, static_cast<size_t>(3 * windowed.learningWindow + 2));
    EXPECT_LT(windowed.resetFrames.size(), whole.resetFrames.size());
}

INSTANTIATE_TEST_SUITE_P(Scoring, HMMHistoryWindow,
                         ::testing::Values(HistoryCase{"FirstFrame", false}, HistoryCase{"WholeWindow", true}),
                         [](const ::testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

}  // namespace
