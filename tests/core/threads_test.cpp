// Errors on any of the core's threads reach the caller of init or track as
// exceptions, and the core can start again afterwards.
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "src/context.h"
#include "src/core.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::rectBox;

// The generator is local and seeded, so the same size and seed give the same pixels whatever ran
// before.
cv::Mat texturedFrame(cv::Size size, int seed)
{
    cv::RNG rng(seed);
    cv::Mat frame(size, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 1.5);
    return frame;
}

TEST(CaughtThread, RethrowsOnJoinAndCarriesTheContext)
{
    QuorumContext context;
    // Installs the context on this thread only for the test's scope; the new thread must see the
    // same pointer without a scope of its own.
    const ContextScope scope(&context);
    QuorumContext* seen = nullptr;
    CaughtThread ok([&seen] { seen = currentContext(); });
    ok.join();
    EXPECT_EQ(seen, &context);

    CaughtThread failing([] { throw std::runtime_error("from the thread"); });
    // The inner catch checks the message, then rethrows so that EXPECT_THROW still sees the
    // exception and can check its type.
    EXPECT_THROW(
        try { failing.join(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "from the thread");
            throw;
        },
        std::runtime_error);
}

TEST(Worker, RunsJobsInTurnAndRethrowsTheirErrorsOnce)
{
    QuorumContext context;
    // No ContextScope here: the jobs must get the context from the worker's constructor argument.
    Worker worker(&context);
    QuorumContext* seen = nullptr;
    int runs = 0;
    for (int i = 0; i < 3; ++i) {
        worker.start([&] {
            seen = currentContext();
            ++runs;
        });
        // The job writes seen and runs through references without a lock, so they are read only
        // after wait() returns.
        worker.wait();
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(seen, &context);

    worker.start([] { throw std::logic_error("job failed"); });
    EXPECT_THROW(worker.wait(), std::logic_error);
    // The previous wait() already delivered the error, so this job must run, taking runs from 3 to
    // 4, and its wait() must not throw again.
    worker.start([&] { ++runs; });
    EXPECT_NO_THROW(worker.wait());
    EXPECT_EQ(runs, 4);
}

TEST(Worker, EveryJobStartsWithANewThreadsOpenCvGenerator)
{
    uint64 newThread = 0;
    // cv::theRNG() is per thread, so a thread that has drawn nothing shows the starting state.
    std::thread([&newThread] { newThread = cv::theRNG().state; }).join();
    QuorumContext context;
    Worker worker(&context);
    for (int i = 0; i < 2; ++i) {
        uint64 seen = 0;
        worker.start([&seen] {
            seen = cv::theRNG().state;
            // Moves the state on, so job 1 would see a different value if job 0's generator
            // carried over.
            cv::theRNG().next();
        });
        worker.wait();
        EXPECT_EQ(seen, newThread) << "job " << i;
    }
}

class CoreErrors : public ::testing::Test {
protected:
    void SetUp() override { core.diagnostics = &log; }
    // Declared before core, so it is destroyed after it and the diagnostics pointer stays valid
    // throughout core's life.
    std::ostringstream log;
    Properties properties;
    Core core;
};

TEST_F(CoreErrors, AFrameOfAnotherSizeThrowsFromTrackAndTheCoreStartsAgain)
{
    cv::Mat first = texturedFrame({320, 240}, 1);
    BBox box = rectBox(120, 80, 60, 60);
    core.init(first, box, properties);
    cv::Mat smaller = texturedFrame({160, 120}, 2);
    EXPECT_THROW(core.track(smaller), cv::Exception);

    // Afterwards a new init gives what a fresh core gives.
    cv::Mat second = texturedFrame({320, 240}, 3);
    core.init(first, box, properties);
    const BBox again = core.track(second);
    Core fresh;
    fresh.diagnostics = nullptr;
    fresh.init(first, box, properties);
    const BBox expected = fresh.track(second);
    // Compares bytes, with no tolerance: a difference in the last bit of a coordinate fails.
    EXPECT_EQ(std::memcmp(&again, &expected, sizeof(BBox)), 0);
}

TEST_F(CoreErrors, AnImageTooSmallForTheKeypointsThrowsFromInit)
{
    cv::Mat tiny(1, 1, CV_8UC3, cv::Scalar::all(128));
    BBox box = rectBox(0, 0, 1, 1);
    EXPECT_ANY_THROW(core.init(tiny, box, properties));
}

}  // namespace
