// Benchmarks of the HMM's per-frame filtering and re-estimation.
#include <iostream>
#include <random>
#include <streambuf>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/hmm/hmm.h"

namespace {

// Discards everything; the model's diagnostics would otherwise dominate.
class NullBuffer : public std::streambuf {
protected:
    // Returning the character instead of EOF reports success, so the stream does not enter a
    // failed state.
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Swaps cout's buffer for the scope of the object. The destructor body puts the old one back
// before null_ is destroyed, so cout is not left pointing at a dead buffer.
class SilentCout {
public:
    SilentCout() : old_(std::cout.rdbuf(&null_)) {}
    ~SilentCout() { std::cout.rdbuf(old_); }

private:
    NullBuffer null_;
    std::streambuf* old_;
};

// Frames of a plausible sequence: trackers mostly right, sometimes drifting.
struct Frame {
    // One bit mask per tracker: in {3, 3, 4} the first two share bits 0 and 1, and the third has
    // only its own bit 2.
    std::vector<int> agreement;
    // Nine values, three consecutive ones per tracker.
    std::vector<double> observations;
};

std::vector<Frame> makeFrames(int count)
{
    // The fixed seed gives each run the same frames.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> good(0.6, 0.98), bad(0.05, 0.5);
    std::uniform_int_distribution<int> pick(0, 9);
    const std::vector<int> masks[] = {{7, 7, 7}, {3, 3, 4}, {5, 2, 5}, {1, 6, 6}, {1, 2, 4}};
    std::vector<Frame> frames(count);
    for (Frame& f : frames) {
        // Mask 0 comes up in 0.6 + 0.4 * 0.2 = 68% of frames on average, the other four in 8%
        // each.
        const int m = pick(rng) < 6 ? 0 : pick(rng) % 5;
        f.agreement = masks[m];
        for (int k = 0; k < 3; ++k) {
            // Drawn once per group, so its three values are low together, about one time in ten.
            const bool drifting = pick(rng) == 0;
            for (int i = 0; i < 3; ++i)
                f.observations.push_back(drifting ? bad(rng) : good(rng));
        }
    }
    return frames;
}

HMMclass makeModel(const std::vector<Frame>& frames, int ordinaryFrames)
{
    HMMclass hmm;
    Properties properties;
    hmm.init(3, 3, properties);
    for (int t = 0; t < ordinaryFrames; ++t)
        hmm.processNextFrame(false, frames[t % frames.size()].agreement, frames[t % frames.size()].observations);
    return hmm;
}

// Copying a cv::Mat shares its data, so without the clones a run on the copy could write into the
// model it came from.
HMMclass deepCopy(const HMMclass& hmm)
{
    HMMclass copy = hmm;
    copy.transition = hmm.transition.clone();
    // Pointers let the loop replace the matrices in the copy's own containers.
    for (auto* history : {&copy.alphas, &copy.validStates, &copy.betas})
        for (cv::Mat& m : *history)
            m = m.clone();
    return copy;
}

void BM_OrdinaryFrame(benchmark::State& state)
{
    SilentCout silent;
    const std::vector<Frame> frames = makeFrames(1000);
    HMMclass hmm = makeModel(frames, 50);
    size_t i = 0;
    for (auto _ : state) {
        const Frame& f = frames[i++ % frames.size()];
        hmm.processNextFrame(false, f.agreement, f.observations);
    }
}
BENCHMARK(BM_OrdinaryFrame)->Unit(benchmark::kMicrosecond);

// A detection after 299 tracker-only frames: the re-estimation window is the
// full 300 frames.
void BM_ResetFrame300(benchmark::State& state)
{
    SilentCout silent;
    const std::vector<Frame> frames = makeFrames(1000);
    const HMMclass before = makeModel(frames, 299);
    const Frame& f = frames[299];
    for (auto _ : state) {
        // Cloning the history is kept out of the measured time.
        state.PauseTiming();
        HMMclass hmm = deepCopy(before);
        state.ResumeTiming();
        hmm.processNextFrame(true, {1, 1, 0}, f.observations);
        benchmark::DoNotOptimize(hmm.transition.data);
    }
}
BENCHMARK(BM_ResetFrame300)->Unit(benchmark::kMillisecond);

}  // namespace
