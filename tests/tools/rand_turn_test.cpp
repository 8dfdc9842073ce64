// Tests of the rand turn (tools).
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "tools/eval/rand_turn.h"

namespace {

std::vector<int> draws(int n)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(std::rand());
    return v;
}

TEST(RandTurn, EachTrackerDrawsAsAnUnseededProcessWouldWhateverElseDraws)
{
    std::srand(1);  // the generator of an unseeded process
    const std::vector<int> unseeded = draws(6);
    std::srand(12345);
    const std::vector<int> process = draws(3);

    std::srand(12345);
    std::vector<int> outside = {std::rand()};
    RandTurn a, b;
    std::vector<int> fromA, fromB;
    a.run([&] { fromA = draws(3); });
    b.run([&] { fromB = draws(2); });
    outside.push_back(std::rand());  // someone else draws between the turns
    a.run([&] {
        const std::vector<int> more = draws(3);
        fromA.insert(fromA.end(), more.begin(), more.end());
    });
    outside.push_back(std::rand());

    EXPECT_EQ(fromA, unseeded);
    EXPECT_EQ(fromB, std::vector<int>(unseeded.begin(), unseeded.begin() + 2));
    EXPECT_EQ(outside, process);  // the process's own generator is left alone
}

}  // namespace
