/*
 * Runs tasks one at a time on a single reused thread, passing them through one slot guarded by one
 * mutex. start() fills the slot and raises busy, loop() empties it, runs the task unlocked and
 * records what it threw, and wait() or finish() blocks until busy drops. One condition variable
 * serves both directions, so every waiter rechecks its own predicate.
 */
#include "src/worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <opencv2/core.hpp>

struct Worker::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> task;  // set while a task waits or runs
    std::exception_ptr error;    // what the last task threw
    bool busy = false;
    bool stopping = false;
    std::thread thread;

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || task; });
            if (!task)
                return;
            std::function<void()> current = std::move(task);
            lock.unlock();
            std::exception_ptr thrown;
            try {
                cv::theRNG() = cv::RNG();
                current();
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            // A moved-from std::function may still test as non-empty, so without this reset the
            // next wait could take it for new work.
            task = nullptr;
            error = thrown;
            busy = false;
            changed.notify_all();
        }
    }
};

Worker::Worker() : state_(std::make_unique<State>()) {}

Worker::~Worker()
{
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait(lock, [this] { return !state_->busy; });
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable())
        state_->thread.join();
}

Worker::Worker(const Worker&) : Worker() {}

Worker& Worker::operator=(const Worker&) { return *this; }

void Worker::start(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->thread.joinable())
        state_->thread = std::thread([state = state_.get()] { state->loop(); });
    state_->task = std::move(task);
    state_->error = nullptr;
    // Raised under the lock, so a wait() straight after start() cannot return before the task has
    // run.
    state_->busy = true;
    state_->changed.notify_all();
}

void Worker::wait()
{
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait(lock, [this] { return !state_->busy; });
        // Taking the error out means it is thrown once; a second wait() returns normally.
        error = std::exchange(state_->error, nullptr);
    }
    if (error)
        std::rethrow_exception(error);
}

void Worker::finish() noexcept
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return !state_->busy; });
    state_->error = nullptr;
}
