// Times the same frames through Core::track and through quorum::Tracker::update
// (frames decoded first, diagnostics off), the two in lockstep with their
// order alternating by round, and prints the API's overhead per frame.
//
//   bench_api [sequence folder] [frames] [rounds]
//
// The API's own work is far below the machine's noise; for an exact figure run
// it under `valgrind --tool=callgrind` and subtract the inclusive cost of
// Core::track from that of quorum::Tracker::update, its caller.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "quorum/tracker.h"
#include "src/core.h"
#include "src/region.h"
#include "tools/eval/sequence.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Per-frame seconds of both paths, run in lockstep on the same frames: both
// do the same work, so the paired differences leave the API's own cost with
// the machine's drift cancelled.
void lockstep(const std::vector<cv::Mat>& frames, const Polygon& start, bool coreFirst, std::vector<double>& core,
              std::vector<double>& api)
{
    Core direct;
    Properties properties;
    BBox box = polygon2bbox(start);
    cv::Mat first = frames[0];
    direct.diagnostics = nullptr;
    direct.init(first, box, properties);
    quorum::Tracker tracker;
    tracker.init(frames[0], start);
    for (size_t i = 1; i < frames.size(); ++i) {
        cv::Mat frame = frames[i];
        for (int k = 0; k < 2; ++k) {
            const Clock::time_point t = Clock::now();
            if ((k == 0) == coreFirst) {
                direct.track(frame);
                core.push_back(since(t));
            } else {
                tracker.update(frames[i]);
                api.push_back(since(t));
            }
        }
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : std::string(QUORUM_DATA_DIR) + "/sequences/vot_book";
    const Sequence seq = load_sequence(path);
    const size_t count = std::min(seq.frames.size(), argc > 2 ? std::stoul(argv[2]) : size_t{60});
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    std::vector<cv::Mat> frames;
    for (size_t i = 0; i < count; ++i)
        frames.push_back(cv::imread(seq.frames[i], cv::IMREAD_COLOR));

    std::vector<double> core, api;
    for (int r = 0; r < rounds; ++r)
        lockstep(frames, seq.truth.front(), r % 2 == 0, core, api);
    std::vector<double> difference;
    for (size_t i = 0; i < core.size(); ++i)
        difference.push_back(api[i] - core[i]);

    const double c = median(core), a = median(api), d = median(difference);
    std::printf("%s: %zu frames of %dx%d, %d rounds, %zu paired frames (medians)\n", seq.name.c_str(),
                frames.size(), frames[0].cols, frames[0].rows, rounds, core.size());
    std::printf("Core::track             %8.3f ms/frame\n", c * 1e3);
    std::printf("quorum::Tracker::update %8.3f ms/frame\n", a * 1e3);
    std::printf("paired difference       %+8.3f ms/frame (%+.3f %% of a frame)\n", d * 1e3, 100 * d / c);
    std::vector<double> spread;
    for (double v : difference)
        spread.push_back(std::abs(v - d));
    std::printf("median absolute deviation of the differences: %.3f ms\n", median(spread) * 1e3);
    return 0;
}
