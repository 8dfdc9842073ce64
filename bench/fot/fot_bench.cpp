// Benchmarks of the flock-of-trackers step and its robust estimation.
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/fot/fot.h"

namespace {

// 640 x 480 colour texture and a copy shifted by (2, 1) pixels.
std::vector<cv::Mat> syntheticFrames()
{
    cv::Mat noise(480, 640, CV_8UC3);
    cv::RNG rng(1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::Mat moved;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 2, 0, 1, 1);
    cv::warpAffine(noise, moved, shift, noise.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return {noise, moved};
}

// 100 local trackers; the argument is the predictor set: 22 (default: NCC,
// NH, MMP) or 30 (also FB, which adds the backward optical-flow pass).
void BM_FoTTrackSynthetic(benchmark::State& state)
{
    std::vector<cv::Mat> frames = syntheticFrames();
    Properties properties;
    properties.fot_predictorType = static_cast<int>(state.range(0));
    BBox box{{250, 180}, {370, 180}, {250, 280}, {370, 280}};
    FoTTracker fot;
    fot.initTracker(frames[0], box, properties);
    size_t k = 1;
    for (auto _ : state) {
        fot.track(frames[k % 2]);
        benchmark::DoNotOptimize(fot.bbox);
        ++k;
    }
    state.counters["trackers"] = static_cast<double>(fot.structure->localTrackers.size());
}
BENCHMARK(BM_FoTTrackSynthetic)->Arg(22)->Arg(30)->Unit(benchmark::kMillisecond);

// The first frames of a real 640 x 480 sequence, restarted at the end.
void BM_FoTTrackBook(benchmark::State& state)
{
    const std::string dir = std::string(QUORUM_DATA_DIR) + "/sequences/vot_book/";
    std::vector<cv::Mat> frames;
    for (int i = 1; i <= 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "%08d.jpg", i);
        cv::Mat frame = cv::imread(dir + name, cv::IMREAD_COLOR);
        if (frame.empty())
            break;
        frames.push_back(frame);
    }
    if (frames.size() < 2) {
        state.SkipWithError("vot_book frames not found");
        return;
    }
    // The sequence's first region, an upright rectangle.
    BBox box{{199, 49}, {287, 49}, {199, 113}, {287, 113}};
    Properties properties;
    FoTTracker fot;
    fot.initTracker(frames[0], box, properties);
    size_t k = 1;
    for (auto _ : state) {
        if (k == frames.size()) {
            state.PauseTiming();
            fot.initTracker(frames[0], box, properties);
            k = 1;
            state.ResumeTiming();
        }
        fot.track(frames[k++]);
        benchmark::DoNotOptimize(fot.bbox);
    }
}
BENCHMARK(BM_FoTTrackBook)->Unit(benchmark::kMillisecond);

}  // namespace
