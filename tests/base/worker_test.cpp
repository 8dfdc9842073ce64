#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/worker.h"

namespace {

// Every task runs on the same thread (no thread per task, whose OpenCV
// record would never be freed), beside the caller.
TEST(Worker, RunsEveryTaskOnOneThreadBesideTheCaller)
{
    Worker worker;
    std::thread::id first, later;
    worker.start([&] { first = std::this_thread::get_id(); });
    worker.wait();
    for (int i = 0; i < 50; ++i) {
        worker.start([&] { later = std::this_thread::get_id(); });
        worker.wait();
        ASSERT_EQ(later, first);
    }
    EXPECT_NE(first, std::this_thread::get_id());
}

// Results stay those of a fresh thread: OpenCV's per-thread generator starts
// each task in a new thread's state.
TEST(Worker, EachTaskStartsWithAFreshThreadsGenerator)
{
    Worker worker;
    uint64 states[2] = {0, 0};
    for (uint64& state : states) {
        worker.start([&state] {
            state = cv::theRNG().state;
            cv::theRNG().next();
        });
        worker.wait();
    }
    const uint64 fresh = cv::RNG().state;
    EXPECT_EQ(states[0], fresh);
    EXPECT_EQ(states[1], fresh);
}

TEST(Worker, WaitRethrowsWhatTheTaskThrewAndTheWorkerGoesOn)
{
    Worker worker;
    worker.start([] { throw std::runtime_error("bad frame"); });
    EXPECT_THROW(
        {
            try {
                worker.wait();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "bad frame");
                throw;
            }
        },
        std::runtime_error);
    int ran = 0;
    worker.start([&] { ++ran; });
    worker.wait();
    EXPECT_EQ(ran, 1);
    worker.start([] { throw std::logic_error("dropped"); });
    worker.finish();
    worker.start([&] { ++ran; });
    EXPECT_NO_THROW(worker.wait());
    EXPECT_EQ(ran, 2);
}

TEST(Worker, ACopyIsANewIdleWorker)
{
    Worker a;
    a.start([] {});
    a.wait();
    Worker b(a);
    std::thread::id ida, idb;
    a.start([&] { ida = std::this_thread::get_id(); });
    b.start([&] { idb = std::this_thread::get_id(); });
    a.wait();
    b.wait();
    EXPECT_NE(ida, idb);
}

}  // namespace
