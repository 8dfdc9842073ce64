// Benchmarks of the detector's matching and detection on real frames.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/detector.h"

namespace {

// Keeps the per-frame diagnostics out of the benchmark output.
class QuietStdout {
public:
    QuietStdout() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(saved_); }

private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

// A detector with its model built on the first book frame, and the second frame.
struct BookScene {
    BookScene()
    {
        cv::Mat first = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg");
        frame = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000002.jpg");
        BBox box;
        box.tl = {199, 49};
        box.tr = {287, 49};
        box.bl = {199, 113};
        box.br = {287, 113};
        std::srand(1);
        QuietStdout quiet;
        detector.init(first, box, 5.0);
    }
    Detector detector;
    cv::Mat frame;
};

void BM_DetectObject(benchmark::State& state)
{
    BookScene scene;
    QuietStdout quiet;
    scene.detector.preprocessFrame(scene.frame);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.detector.detectObject());
}
BENCHMARK(BM_DetectObject)->Unit(benchmark::kMillisecond);

// A 640 x 480 frame of another scene: no detection, so the background model,
// and with it the kd-tree index of the background, stays the same.
void BM_DetectObjectWithoutTarget(benchmark::State& state)
{
    BookScene scene;
    cv::Mat other = cv::imread(QUORUM_DATA_DIR "/sequences/otb_motorrolling/00000001.jpg");
    cv::resize(other, other, scene.frame.size(), 0, 0, cv::INTER_AREA);
    QuietStdout quiet;
    scene.detector.preprocessFrame(other);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.detector.detectObject());
}
BENCHMARK(BM_DetectObjectWithoutTarget)->Unit(benchmark::kMillisecond);

// One search of the Hessian set's frame descriptors in its model index
// (first argument 0) or its background index (1), by the kd-tree matcher's
// own index (second argument 0) or by the kd-forest that gives its matches (1).
void BM_HessianSetSearch(benchmark::State& state)
{
    BookScene scene;
    QuietStdout quiet;
    scene.detector.preprocessFrame(scene.frame);
    scene.detector.detectObject();
    const cv::Mat& frame = scene.detector.imgDescriptors[0];
    const cv::Mat& train = state.range(0) == 0 ? scene.detector.modelDescriptors[0] : scene.detector.bgDescriptors[0];
    TrainedMatcher index;
    std::optional<KdTreeParams> params;
    if (state.range(1) == 1)
        params = KdTreeParams{4, 32};
    index.prepare(*scene.detector.matchers[0], train, params);
    std::vector<cv::DMatch> matches;
    for (auto _ : state) {
        index.search(frame, cv::Range(0, frame.rows), matches);
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["queries"] = frame.rows;
    state.counters["rows"] = train.rows;
}
BENCHMARK(BM_HessianSetSearch)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Building that index afresh, as a new background needs.
void BM_BackgroundIndex(benchmark::State& state)
{
    BookScene scene;
    QuietStdout quiet;
    scene.detector.preprocessFrame(scene.frame);
    scene.detector.detectObject();
    std::optional<KdTreeParams> params;
    if (state.range(0) == 1)
        params = KdTreeParams{4, 32};
    for (auto _ : state) {
        TrainedMatcher index;
        index.prepare(*scene.detector.matchers[0], scene.detector.bgDescriptors[0], params);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_BackgroundIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Counters: mean milliseconds of each stage Detector::seconds reports.
void BM_PreprocessAndDetect(benchmark::State& state)
{
    BookScene scene;
    QuietStdout quiet;
    Detector::Seconds sum;
    for (auto _ : state) {
        scene.detector.preprocessFrame(scene.frame);
        benchmark::DoNotOptimize(scene.detector.detectObject());
        const Detector::Seconds& s = scene.detector.seconds;
        sum.orb += s.orb;
        sum.hessian += s.hessian;
        sum.hessianWait += s.hessianWait;
        for (size_t t = 0; t < s.matching.size(); ++t)
            sum.matching[t] += s.matching[t];
        sum.estimation += s.estimation;
    }
    const double ms = 1e3 / static_cast<double>(state.iterations());
    state.counters["orb_ms"] = sum.orb * ms;
    state.counters["hessian_ms"] = sum.hessian * ms;
    state.counters["wait_ms"] = sum.hessianWait * ms;
    for (size_t t = 0; t < sum.matching.size(); ++t)
        state.counters["match" + std::to_string(t) + "_ms"] = sum.matching[t] * ms;
    state.counters["ransac_ms"] = sum.estimation * ms;
}
BENCHMARK(BM_PreprocessAndDetect)->Unit(benchmark::kMillisecond);

} // namespace
