// The thread-local context of the fusion core's threads: generator state and
// diagnostics sink.
#include "src/context.h"

#include <cstring>
#include <iostream>

namespace {

// Gives each thread its own random generator and diagnostics stream through a thread-local
// pointer, and runs jobs on helper threads that carry such a context. ContextScope sets the
// pointer and restores it; quorumRand and diag read it and fall back to the process-wide rand and
// cout when it is null. A Worker keeps one thread for many jobs: start hands one over, wait blocks
// until it ends and rethrows its exception.
thread_local QuorumContext* installed = nullptr;

}  // namespace

QuorumContext::QuorumContext() : sink_(&std::cout) { seed(1); }

void QuorumContext::seed(unsigned value)
{
    // initstate_r writes into a state it was given before, so it starts from nothing.
    std::memset(&data_, 0, sizeof data_);
    std::memset(state_, 0, sizeof state_);
    initstate_r(value, state_, sizeof state_, &data_);
}

int QuorumContext::rand()
{
    std::int32_t value = 0;
    random_r(&data_, &value);
    return value;
}

void QuorumContext::setDiagnostics(std::ostream* sink) { sink_ = sink; }

// Keeping the previous pointer lets scopes nest, provided they end in reverse order.
ContextScope::ContextScope(QuorumContext* context) : previous_(installed) { installed = context; }

ContextScope::~ContextScope() { installed = previous_; }

QuorumContext* currentContext() { return installed; }

int quorumRand() { return installed ? installed->rand() : std::rand(); }

std::ostream& diag() { return installed ? installed->diagnostics() : std::cout; }

// A job's OpenCV random numbers thus don't depend on what the thread drew earlier.
FreshThreadGenerator::FreshThreadGenerator() : saved_(cv::theRNG().state) { cv::theRNG() = cv::RNG(); }

FreshThreadGenerator::~FreshThreadGenerator() { cv::theRNG().state = saved_; }

CaughtThread::~CaughtThread()
{
    if (thread_.joinable())
        thread_.join();
}

void CaughtThread::join()
{
    thread_.join();
    // Emptying the slot first delivers the exception once.
    if (*error_)
        std::rethrow_exception(std::exchange(*error_, nullptr));
}

Worker::Worker(QuorumContext* context) : thread_([this, context] { loop(context); }) {}

Worker::~Worker()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The loop tests stop_ before running a job, so stopping while one is pending would drop
        // it.
        changed_.wait(lock, [this] { return !pending_; });
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Worker::start(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Needs an idle worker: the loop reads job_ without the lock while a job runs.
        job_ = std::move(job);
        pending_ = true;
    }
    changed_.notify_all();
}

void Worker::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
}

void Worker::waitQuietly() noexcept
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    error_ = nullptr;
}

void Worker::loop(QuorumContext* context)
{
    const ContextScope scope(context);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return pending_ || stop_; });
        if (stop_)
            return;
        lock.unlock();
        try {
            const FreshThreadGenerator fresh;
            job_();
        } catch (...) {
            // Stored unlocked, yet waiters read it only after pending_ is cleared under the mutex
            // below.
            error_ = std::current_exception();
        }
        lock.lock();
        pending_ = false;
        changed_.notify_all();
    }
}
