#pragma once

// One long-lived thread that runs a task at a time for its owner.
//
// OpenCV keeps a record for every thread that ever calls into its parallel
// code and never frees it (about 800 bytes a thread in 4.6), so a thread
// started per frame grows the process without bound; a worker is started
// once and reused. Each task begins with OpenCV's per-thread generator in
// the state a fresh thread has, so results are those of a new thread.

#include <exception>
#include <functional>
#include <memory>

class Worker {
public:
    Worker();
    ~Worker();  // waits for the running task, then ends the thread
    // A copy is a new idle worker: the thread holds nothing of its owner.
    Worker(const Worker&);
    Worker& operator=(const Worker&);

    // Runs `task` on the worker's thread (started on first use); the
    // previous task must have been waited for.
    void start(std::function<void()> task);
    // Waits for the task and rethrows what it threw.
    void wait();
    // Waits for the task, dropping what it threw: for a caller that is
    // itself leaving by an exception.
    void finish() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};
