// The per-core context: its generator repeats the C library's, and draws and
// diagnostics go where the installed context says, on the installing thread only.
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/context.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;

// Compares a context's draws one by one with std::rand, and checks what the free functions
// currentContext, quorumRand and diag do inside and outside a ContextScope. A scope installs its
// context for the enclosing block; without one, draws come from the process generator and
// diagnostics go to std::cout. The process generator is shared by the tests, so those that use it
// seed it first.
class ContextSeed : public ::testing::TestWithParam<unsigned> {};

TEST_P(ContextSeed, DrawsWhatSrandGivesTheCLibrary)
{
    QuorumContext context;
    context.seed(GetParam());
    std::srand(GetParam());
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(context.rand(), std::rand()) << "draw " << i;
}

// 0 and 1 seed the same sequence in the C library; 1 is an unseeded process.
INSTANTIATE_TEST_SUITE_P(Seeds, ContextSeed, ::testing::Values(0u, 1u, 7u, 4294967295u));

TEST(Context, ANewContextStartsWhereAnUnseededProcessDoes)
{
    QuorumContext context;
    std::srand(1);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(context.rand(), std::rand());
}

TEST(Context, ReseedingRestartsTheSequence)
{
    QuorumContext context;
    context.seed(5);
    std::vector<int> first;
    for (int i = 0; i < 50; ++i)
        first.push_back(context.rand());
    context.seed(5);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(context.rand(), first[i]);
}

TEST(Context, InstalledContextDrawsWithoutMovingTheProcessGenerator)
{
    QuorumContext context;
    context.seed(3);
    std::srand(3);
    // The first draw for seed 3. The process generator is then moved to seed 11, so a draw from
    // the wrong source would not match.
    const int expected = std::rand();
    std::srand(11);
    {
        const ContextScope scope(&context);
        EXPECT_EQ(currentContext(), &context);
        EXPECT_EQ(quorumRand(), expected);
    }
    EXPECT_EQ(currentContext(), nullptr);
    // This must still be the first draw for seed 11, which shows that the draw inside the scope
    // left the process generator alone.
    const int processNext = std::rand();
    std::srand(11);
    EXPECT_EQ(processNext, std::rand());
    // Without a context the process generator is used.
    std::srand(11);
    const int plain = std::rand();
    std::srand(11);
    EXPECT_EQ(quorumRand(), plain);
}

TEST(Context, DiagnosticsGoToTheContextsSinkOrNowhere)
{
    std::ostringstream sink;
    QuorumContext context;
    CoutCapture out;
    {
        const ContextScope scope(&context);
        context.setDiagnostics(&sink);
        diag() << "to the sink" << std::endl;
        // A null sink yields a stream in the bad state, which discards whatever is written to it.
        context.setDiagnostics(nullptr);
        diag() << "to nowhere" << std::endl;
        EXPECT_TRUE(diag().bad());
    }
    diag() << "to std::cout" << std::endl;
    EXPECT_EQ(sink.str(), "to the sink\n");
    EXPECT_EQ(out.text(), "to std::cout\n");
}

TEST(Context, ScopesNestAndStayOnTheirThread)
{
    QuorumContext outer, inner;
    const ContextScope a(&outer);
    {
        const ContextScope b(&inner);
        EXPECT_EQ(currentContext(), &inner);
        // Starts non-null, so the null seen afterwards must come from the thread.
        QuorumContext* seen = &inner;
        std::thread([&seen] { seen = currentContext(); }).join();
        EXPECT_EQ(seen, nullptr);
    }
    EXPECT_EQ(currentContext(), &outer);
}

TEST(Context, FreshThreadGeneratorStartsLikeANewThreadAndRestores)
{
    uint64 newThread = 0;
    // OpenCV keeps one generator per thread, so a new thread shows the initial state.
    std::thread([&newThread] { newThread = cv::theRNG().state; }).join();
    cv::theRNG().state = 12345;
    {
        const FreshThreadGenerator fresh;
        EXPECT_EQ(cv::theRNG().state, newThread);
        // Moves the generator on, so finding 12345 afterwards proves it was restored.
        cv::theRNG().next();
    }
    EXPECT_EQ(cv::theRNG().state, 12345u);
}

}  // namespace
