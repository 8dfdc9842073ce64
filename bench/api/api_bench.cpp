// Times the same frames through Core::track and through quorum::Tracker::update
// (frames decoded first, diagnostics discarded), alternating the two paths
// over several rounds, and prints the API's overhead per frame.
//
//   bench_api [sequence folder] [frames] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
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

// Seconds per tracked frame through the core itself.
double throughCore(const std::vector<cv::Mat>& frames, const Polygon& start)
{
    Core core;
    Properties properties;
    BBox box = polygon2bbox(start);
    cv::Mat first = frames[0];
    core.init(first, box, properties);
    double seconds = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        cv::Mat frame = frames[i];
        const Clock::time_point t = Clock::now();
        core.track(frame);
        seconds += since(t);
    }
    return seconds / (frames.size() - 1);
}

double throughApi(const std::vector<cv::Mat>& frames, const Polygon& start)
{
    quorum::Tracker tracker;
    tracker.init(frames[0], start);
    double seconds = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const Clock::time_point t = Clock::now();
        tracker.update(frames[i]);
        seconds += since(t);
    }
    return seconds / (frames.size() - 1);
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

    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    std::vector<double> core, api;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which path goes first, so drift in the machine's speed
        // does not favour one of them.
        if (r % 2 == 0) {
            core.push_back(throughCore(frames, seq.truth.front()));
            api.push_back(throughApi(frames, seq.truth.front()));
        } else {
            api.push_back(throughApi(frames, seq.truth.front()));
            core.push_back(throughCore(frames, seq.truth.front()));
        }
        sink.str("");
    }
    std::cout.rdbuf(old);

    const double c = median(core), a = median(api);
    std::printf("%s: %zu frames of %dx%d, %d rounds (medians)\n", seq.name.c_str(), frames.size(), frames[0].cols,
                frames[0].rows, rounds);
    std::printf("Core::track             %8.3f ms/frame\n", c * 1e3);
    std::printf("quorum::Tracker::update %8.3f ms/frame\n", a * 1e3);
    std::printf("overhead                %+8.3f ms/frame (%+.2f %% of a frame)\n", (a - c) * 1e3, 100 * (a - c) / c);
    double spread = 0;
    for (double v : core)
        spread = std::max(spread, std::abs(v - c));
    std::printf("round-to-round spread of Core::track: %.3f ms (%.2f %%)\n", spread * 1e3, 100 * spread / c);
    return 0;
}
