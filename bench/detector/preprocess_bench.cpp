// Frame preprocessing on a real 640 x 480 frame: the whole call and its two
// ORB-based feature sets on their own (the Hessian set is benchmarked beside
// its code in keypoints/). Counters give the keypoints of each set.
#include <iostream>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/detector.h"
#include "src/detector/freak.h"

namespace {

cv::Mat bookFrame() { return cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg"); }

cv::Mat bookGray()
{
    cv::Mat gray;
    cv::cvtColor(bookFrame(), gray, cv::COLOR_BGR2GRAY);
    return gray;
}

cv::Ptr<cv::ORB> detectorOrb() { return cv::ORB::create(2000, 1.2f, 6, 31, 1, 2, cv::ORB::HARRIS_SCORE, 31, 20); }

void BM_PreprocessFrame(benchmark::State& state)
{
    cv::Mat frame = bookFrame();
    Detector detector;
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        sink.str("");
        detector.preprocessFrame(frame);
    }
    std::cout.rdbuf(saved);
    for (int t = 0; t < 3; ++t)
        state.counters["set" + std::to_string(t)] = static_cast<double>(detector.imgKeypoints[t].size());
}
BENCHMARK(BM_PreprocessFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Set 1: ORB keypoints described by FREAK.
void BM_OrbFreakSet(benchmark::State& state)
{
    const cv::Mat gray = bookGray();
    cv::Ptr<cv::ORB> orb = detectorOrb();
    const Freak freak(false, true, 22.0f, 4);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    for (auto _ : state) {
        orb->detect(gray, keypoints, cv::noArray());
        freak.compute(gray, keypoints, descriptors);
    }
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_OrbFreakSet)->Unit(benchmark::kMillisecond);

// Set 2: ORB's own detection and description.
void BM_OrbSet(benchmark::State& state)
{
    const cv::Mat gray = bookGray();
    cv::Ptr<cv::ORB> orb = detectorOrb();
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    for (auto _ : state)
        orb->detectAndCompute(gray, cv::noArray(), keypoints, descriptors, false);
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_OrbSet)->Unit(benchmark::kMillisecond);

}  // namespace
