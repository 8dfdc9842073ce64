// Benchmarks of the colour tracker's per-frame step and histograms.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "src/colortracker/colortracker.h"

namespace {

// A 640 x 480 frame of greenish noise with a 100 x 100 reddish noise target.
cv::Mat frameWithTarget(cv::Point targetAt)
{
    cv::RNG rng(12345);
    cv::Mat frame(480, 640, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar(20, 90, 10), cv::Scalar(90, 200, 80));
    cv::Mat target(100, 100, CV_8UC3);
    rng.fill(target, cv::RNG::UNIFORM, cv::Scalar(10, 20, 150), cv::Scalar(80, 90, 250));
    target.copyTo(frame(cv::Rect(targetAt, cv::Size(100, 100))));
    return frame;
}

BBox rect(float x, float y, float w, float h)
{
    BBox b;
    b.tl = {x, y};
    b.tr = {x + w, y};
    b.bl = {x, y + h};
    b.br = {x + w, y + h};
    return b;
}

// One frame of tracking; the target jumps 6 pixels back and forth, so every
// call runs a real search.
void BM_ColorTrackerTrack(benchmark::State& state)
{
    const cv::Mat frames[2] = {frameWithTarget({270, 190}), frameWithTarget({276, 194})};
    ColorTracker tracker;
    BBox box = rect(270, 190, 100, 100);
    tracker.init(frames[0], box);
    int i = 0;
    for (auto _ : state) {
        const BBox& b = tracker.bbox;
        tracker.track(frames[++i % 2], b.tl.x, b.tl.y, b.br.x, b.br.y);
        benchmark::DoNotOptimize(tracker.confidence);
    }
}
BENCHMARK(BM_ColorTrackerTrack)->Unit(benchmark::kMicrosecond);

// The same call on a real 640 x 480 sequence, frames in order.
void BM_ColorTrackerTrackBook(benchmark::State& state)
{
    const std::string dir = std::string(QUORUM_DATA_DIR) + "/sequences/vot_book/";
    std::vector<cv::Mat> frames;
    for (int k = 1; k <= 40; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.jpg", k);
        cv::Mat frame = cv::imread(dir + name, cv::IMREAD_COLOR);
        if (frame.empty()) {
            state.SkipWithError("vot_book frames not found");
            return;
        }
        frames.push_back(frame);
    }
    // The first ground-truth region of the sequence, upright.
    BBox start = rect(199, 49, 88, 64);
    ColorTracker tracker;
    size_t k = 0;
    for (auto _ : state) {
        if (k % frames.size() == 0) {
            state.PauseTiming();
            tracker.init(frames[0], start);
            state.ResumeTiming();
            ++k;
        }
        const BBox& b = tracker.bbox;
        tracker.track(frames[k++ % frames.size()], b.tl.x, b.tl.y, b.br.x, b.br.y);
        benchmark::DoNotOptimize(tracker.confidence);
    }
}
BENCHMARK(BM_ColorTrackerTrackBook)->Unit(benchmark::kMicrosecond);

}  // namespace
