// Per-tracker C-library generator states and the turn-taking lock.
#include "tools/eval/rand_turn.h"

#include <cstdlib>

RandTurn::RandTurn()
{
    std::lock_guard<std::mutex> lock(mutex());
    // Seed 1 with a 128-byte state is the generator of an unseeded process.
    char* previous = initstate(1, state_, sizeof state_);
    setstate(previous);
}

RandTurn::Swap::Swap(char* state) : previous(setstate(state)) {}

RandTurn::Swap::~Swap() { setstate(previous); }

std::mutex& RandTurn::mutex()
{
    static std::mutex m;
    return m;
}
