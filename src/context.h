#pragma once

// What a fusion core lends the components that run on its threads: its own
// C-library-compatible random generator and the stream its diagnostics go
// to. Core installs its context on each thread it runs them on; without one
// installed, the components use the process-wide rand() and std::cout.

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>

#include <opencv2/core.hpp>

class QuorumContext {
public:
    QuorumContext();
    QuorumContext(const QuorumContext&) = delete;
    QuorumContext& operator=(const QuorumContext&) = delete;

    // Puts the generator where srand(seed) puts the C library's, so seed 1
    // repeats what an unseeded process draws.
    void seed(unsigned value);
    // rand()'s next value from this context's state.
    int rand();

    // Diagnostic lines go to `sink`; nullptr discards them.
    void setDiagnostics(std::ostream* sink);
    std::ostream& diagnostics() { return sink_ ? *sink_ : off_; }

private:
    random_data data_;
    alignas(std::int32_t) char state_[128];  // the size of rand()'s own state, so the same generator type
    std::ostream* sink_;
    std::ostream off_{nullptr};  // a stream without buffer: writes do nothing
};

// Installs a context on the calling thread for the scope's lifetime.
class ContextScope {
public:
    explicit ContextScope(QuorumContext* context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    QuorumContext* previous_;
};

// The context installed on this thread, or nullptr.
QuorumContext* currentContext();

// In place of std::rand() and std::cout for the components' draws and diagnostics.
int quorumRand();
std::ostream& diag();

// For its lifetime the thread's OpenCV generator, cv::theRNG(), starts where
// a new thread's does, and the thread's own state is put back after. Work that
// always ran on a thread created for it draws the same on any thread then.
class FreshThreadGenerator {
public:
    FreshThreadGenerator();
    ~FreshThreadGenerator();
    FreshThreadGenerator(const FreshThreadGenerator&) = delete;
    FreshThreadGenerator& operator=(const FreshThreadGenerator&) = delete;

private:
    uint64 saved_;
};

// A thread that carries its creator's context and whose exception, instead of
// ending the process, is rethrown by join() on the joining thread. Destroying
// it unjoined (while an exception unwinds the creator) waits for it quietly.
class CaughtThread {
public:
    template <typename F, typename... Args>
    explicit CaughtThread(F&& f, Args&&... args)
        : error_(std::make_unique<std::exception_ptr>()),
          thread_([error = error_.get(), context = currentContext(),
                   job = std::bind(std::forward<F>(f), std::forward<Args>(args)...)]() mutable {
              const ContextScope scope(context);
              try {
                  job();
              } catch (...) {
                  *error = std::current_exception();
              }
          })
    {
    }
    CaughtThread(CaughtThread&&) = default;
    CaughtThread& operator=(CaughtThread&&) = delete;
    ~CaughtThread();

    void join();

private:
    std::unique_ptr<std::exception_ptr> error_;  // where the thread leaves its exception; stays put when moved
    std::thread thread_;
};

// One persistent thread that runs the jobs it is given one at a time, with a
// context installed and OpenCV's generator as a new thread has it, so a core
// needs no thread per frame yet draws what a thread per frame drew.
class Worker {
public:
    explicit Worker(QuorumContext* context);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Hands over the next job; the previous one must have been waited for.
    void start(std::function<void()> job);
    // Blocks until the job has run; rethrows what it threw.
    void wait();
    // The same without the rethrow, for a caller that is already failing.
    void waitQuietly() noexcept;

private:
    void loop(QuorumContext* context);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false;  // a job is handed over and not yet done
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last, so it starts with everything above in place
};
