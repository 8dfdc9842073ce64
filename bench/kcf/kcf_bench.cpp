// Benchmarks of the KCF tracker and its FHOG features.
#include <iostream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "src/kcf/fhog.h"
#include "src/kcf/kcf.h"

namespace {

// 640 x 480 colour frame of blurred noise, fixed seed.
cv::Mat frame(unsigned seed)
{
    cv::Mat noise(480, 640, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    return noise;
}

// A tracker on a 100 x 100 target (the largest size kept at full
// resolution: a 250 x 250 window of 62 x 62 cells) of `first`.
void initOn(KCF_Tracker& kcf, cv::Mat& first)
{
    BBox box;
    box.tl = {270, 190};
    box.tr = {370, 190};
    box.bl = {270, 290};
    box.br = {370, 290};
    // Keep init's diagnostics out of the report.
    std::ostringstream quiet;
    std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
    kcf.init(first, box);
    std::cout.rdbuf(out);
}

// One frame with the target moving by (3, -2) pixels and back: the peak
// moves a cell every frame, so each frame samples two windows. The arguments
// are the number of scales searched, whether the channels' cross spectra
// are merged (the tools' default) or inverted one by one, and whether the
// window is widened to fast transform sizes (64 x 64 cells).
void BM_KcfTrack(benchmark::State& state)
{
    cv::Mat first = frame(1);
    cv::Mat second;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(first, second, shift, first.size(), cv::INTER_LINEAR,
                   cv::BORDER_REFLECT);
    KCF_Tracker kcf;
    kcf.p_scales = static_cast<int>(state.range(0));
    kcf.p_merge_spectra = state.range(1) != 0;
    kcf.p_fast_window = state.range(2) != 0;
    initOn(kcf, first);
    bool odd = false;
    for (auto _ : state) {
        kcf.track(odd ? first : second);
        odd = !odd;
        benchmark::DoNotOptimize(kcf.p_confidence);
    }
}
BENCHMARK(BM_KcfTrack)
    ->ArgNames({"scales", "merged", "fast"})
    ->ArgsProduct({{1, 3}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One frame of a still target: the peak stays at (0, 0) and the window
// just sampled is trained on. The arguments are as BM_KcfTrack's.
void BM_KcfTrackStill(benchmark::State& state)
{
    cv::Mat still = frame(1);
    KCF_Tracker kcf;
    kcf.p_scales = static_cast<int>(state.range(0));
    kcf.p_merge_spectra = state.range(1) != 0;
    initOn(kcf, still);
    for (auto _ : state) {
        kcf.track(still);
        benchmark::DoNotOptimize(kcf.p_confidence);
    }
}
BENCHMARK(BM_KcfTrackStill)
    ->ArgNames({"scales", "merged"})
    ->ArgsProduct({{1, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Features of the same 250 x 250 window.
void BM_FHoGExtract(benchmark::State& state)
{
    cv::Mat grey, patch;
    cv::cvtColor(frame(2)(cv::Rect(195, 115, 250, 250)), grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(patch, CV_32F);
    for (auto _ : state) {
        std::vector<cv::Mat> features = FHoG::extract(patch, 2, 4, 9, -1, 0.2f);
        benchmark::DoNotOptimize(features.data());
    }
}
BENCHMARK(BM_FHoGExtract)->Unit(benchmark::kMicrosecond);

}  // namespace
