// Benchmarks of the Hessian keypoint pyramid and its descriptors.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/freak.h"
#include "src/detector/keypoints/blur.h"
#include "src/detector/keypoints/simhessian.h"

namespace {

const cv::Mat& frame() {
    static const cv::Mat image = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg", cv::IMREAD_COLOR);
    return image;
}

// The float frame the Hessian set is computed on: (B + G + R) / 3.
cv::Mat floatFrame() {
    cv::Mat out(frame().size(), CV_32F);
    for (int r = 0; r < out.rows; ++r) {
        const unsigned char* in = frame().ptr<unsigned char>(r);
        float* o = out.ptr<float>(r);
        for (int c = 0; c < out.cols; ++c)
            o[c] = (float(in[3 * c]) + float(in[3 * c + 1]) + float(in[3 * c + 2])) / 3.0f;
    }
    return out;
}

// Arguments: OpenCV threads for the run (0 for OpenCV's default, all cores)
// and the keypoint cap (0 keeps all; the frame detector keeps 800).
void BM_SimHessianDetector(benchmark::State& state) {
    if (frame().empty()) {
        state.SkipWithError("frame not found");
        return;
    }
    const cv::Mat image = floatFrame();
    const int threads = cv::getNumThreads();
    if (state.range(0) > 0) cv::setNumThreads(static_cast<int>(state.range(0)));
    size_t count = 0;
    // One detector for all frames, as the frame detector keeps it.
    SimHessianDetector det(HessianSettings{}, 41, 5.196152f, 4, 8, 0.2f, 41, image);
    det.maxKeypoints = static_cast<int>(state.range(1));
    for (auto _ : state) {
        det.keypoints.clear();
        det.detectPyramidKeypoints(image);
        count = det.keypoints.size();
        benchmark::DoNotOptimize(det.keypoints.data());
    }
    cv::setNumThreads(threads);
    state.counters["keypoints"] = double(count);
}
BENCHMARK(BM_SimHessianDetector)
    ->ArgsProduct({{0, 1}, {0, 800}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The pyramid alone, without patches and descriptors.
void BM_HessianPyramid(benchmark::State& state) {
    if (frame().empty()) {
        state.SkipWithError("frame not found");
        return;
    }
    const cv::Mat image = floatFrame();
    HessianDetector det{HessianSettings{}};
    for (auto _ : state) {
        det.detectPyramidKeypoints(image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HessianPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();

// One blur of the float frame on one thread, the largest of an octave's
// (sigma 2.4525, 15 taps): argument 0 by cv::GaussianBlur, 1 by the
// pyramid's own blur.
void BM_FrameBlur(benchmark::State& state) {
    if (frame().empty() || (state.range(0) == 1 && !canBlurRows())) {
        state.SkipWithError(frame().empty() ? "frame not found" : "no AVX2 and FMA");
        return;
    }
    const cv::Mat image = floatFrame();
    const float sigma = 2.4525f;
    const cv::Mat kernel = cv::getGaussianKernel(15, sigma, CV_32F);
    cv::Mat out(image.size(), CV_32F);
    for (auto _ : state) {
        if (state.range(0) == 0)
            cv::GaussianBlur(image, out, cv::Size(15, 15), sigma, sigma, cv::BORDER_REPLICATE);
        else
            blurRows(image, out, kernel, 0, image.rows);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameBlur)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FreakOnOrbKeypoints(benchmark::State& state) {
    if (frame().empty()) {
        state.SkipWithError("frame not found");
        return;
    }
    cv::Mat gray;
    cv::cvtColor(frame(), gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> orbKeypoints;
    cv::ORB::create(2000, 1.2f, 6, 31, 1, 2, cv::ORB::HARRIS_SCORE, 31, 20)->detect(gray, orbKeypoints);
    size_t detected = orbKeypoints.size(), kept = 0;
    cv::Mat descriptors;
    std::vector<cv::KeyPoint> keypoints;
    for (auto _ : state) {
        state.PauseTiming();
        keypoints = orbKeypoints;
        state.ResumeTiming();
        Freak freak(false, true, 22.0f, 4);
        freak.compute(gray, keypoints, descriptors);
        kept = keypoints.size();
    }
    state.counters["orb"] = double(detected);
    state.counters["described"] = double(kept);
}
BENCHMARK(BM_FreakOnOrbKeypoints)->Unit(benchmark::kMillisecond);

}  // namespace
