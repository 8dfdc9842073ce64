#pragma once

#include <cstdint>
#include <mutex>

// Trackers (Quorum among them) draw from the C library's rand(), one
// generator for the whole process. So that a tracker's results do not depend
// on what else runs beside it (other trackers, other sequences with -j), each
// one gets a generator state of its own, starting where an unseeded process
// starts, and tracker calls take turns: one runs at a time.
class RandTurn {
public:
    RandTurn();
    RandTurn(const RandTurn&) = delete;
    RandTurn& operator=(const RandTurn&) = delete;

    // Runs f alone, with this tracker's generator in place.
    template <typename F>
    void run(F f)
    {
        std::lock_guard<std::mutex> lock(mutex());
        Swap swap(state_);
        f();
    }

private:
    // Puts a state in place for its lifetime, even if the call throws.
    struct Swap {
        explicit Swap(char* state);
        ~Swap();
        char* previous;
    };
    static std::mutex& mutex();

    alignas(std::int32_t) char state_[128];  // the size of the default generator's state
};
