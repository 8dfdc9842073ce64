#pragma once

// What a fusion core lends the components that run on its threads: its own
// C-library-compatible random generator and the stream its diagnostics go
// to. Core installs its context on each thread it runs them on; without one
// installed, the components use the process-wide rand() and std::cout.

#include <cstdint>
#include <cstdlib>
#include <ostream>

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
