// The per-frame histories keep their data only as far back as a later
// re-estimation can reach; older entries are empty, so a long run does not
// grow by the data of every frame.
#include <cmath>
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
TEST(HMMHistory, WindowsReachingFarthestBackFindTheirFramesAndOlderOnesAreEmptied)
{
    HMMclass hmm = makeModel();
    ASSERT_EQ(hmm.learningWindow, 300);
    const int frames = 1500;
    CoutCapture quiet;
    for (int t = 1; t <= frames; ++t) {
        const bool reset = t % 299 == 0;
        if (reset) {
            const int start = t - 2 * 299;
            for (int f = std::max(0, start); f < t; ++f)
                ASSERT_FALSE(hmm.alphas[f].empty() || hmm.betas[f].empty() || hmm.validStates[f].empty() ||
                             hmm.observations[f].empty())
                    << "frame " << f << " of the window ending at " << t;
        }
        hmm.processNextFrame(reset, reset ? std::vector<int>{1, 1, 0} : std::vector<int>{7, 7, 7}, kObs);
    }
    for (const HMMclass::BetaDistr& m : hmm.obsModels)
        EXPECT_TRUE(std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.norm));

    // Indexing by frame is kept: one entry per frame, the old ones empty.
    ASSERT_EQ(hmm.alphas.size(), static_cast<size_t>(frames + 1));
    ASSERT_EQ(hmm.observations.size(), static_cast<size_t>(frames + 1));
    const int kept = frames - 2 * hmm.learningWindow - 1;
    for (int f = 0; f <= frames; ++f) {
        const bool empty = f < kept;
        EXPECT_EQ(hmm.alphas[f].empty(), empty) << f;
        EXPECT_EQ(hmm.betas[f].empty(), empty) << f;
        EXPECT_EQ(hmm.validStates[f].empty(), empty) << f;
        EXPECT_EQ(hmm.observations[f].empty(), empty) << f;
    }
}

}  // namespace
