// Runs Core::init and Core::track over a real sequence (frames decoded before
// timing, diagnostics discarded) and prints frames per second with the share
// of each stage, then OpenCV's CSRT tracker on the same frames.
//
//   bench_core [sequence folder] [frames]
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/tracking.hpp>

#include "src/core.h"
#include "tools/eval/sequence.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

BBox toBox(const Polygon& p)
{
    const cv::Rect2d r = polygon_bounds(p);
    BBox b;
    b.tl = {static_cast<float>(r.x), static_cast<float>(r.y)};
    b.tr = {static_cast<float>(r.x + r.width), static_cast<float>(r.y)};
    b.bl = {static_cast<float>(r.x), static_cast<float>(r.y + r.height)};
    b.br = {static_cast<float>(r.x + r.width), static_cast<float>(r.y + r.height)};
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : std::string(QUORUM_DATA_DIR) + "/sequences/vot_book";
    const Sequence seq = load_sequence(path);
    size_t count = seq.frames.size();
    if (argc > 2)
        count = std::min(count, static_cast<size_t>(std::stoul(argv[2])));
    std::vector<cv::Mat> frames;
    for (size_t i = 0; i < count; ++i)
        frames.push_back(cv::imread(seq.frames[i], cv::IMREAD_COLOR));
    BBox box = toBox(seq.truth.front());

    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    Core core;
    Properties properties;
    const Clock::time_point initStart = Clock::now();
    core.init(frames[0], box, properties);
    const double initSeconds = since(initStart);
    double total = 0, trackers = 0, preprocess = 0, detection = 0, decision = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        sink.str("");
        const Clock::time_point t = Clock::now();
        core.track(frames[i]);
        total += since(t);
        trackers += core.stageSeconds.trackers;
        preprocess += core.stageSeconds.preprocess;
        detection += core.stageSeconds.detection;
        decision += core.stageSeconds.decision;
    }
    std::cout.rdbuf(old);

    const double n = static_cast<double>(frames.size() - 1);
    std::printf("%s: %zu frames of %dx%d\n", seq.name.c_str(), frames.size(), frames[0].cols, frames[0].rows);
    std::printf("Quorum  init %.1f ms, track %.2f fps (%.1f ms/frame)\n", initSeconds * 1e3, n / total,
                total / n * 1e3);
    std::printf("  worker trackers  %6.1f ms  (%4.1f %% of a frame, in parallel with the detector)\n",
                trackers / n * 1e3, 100 * trackers / total);
    std::printf("  preprocessing    %6.1f ms  (%4.1f %%)\n", preprocess / n * 1e3, 100 * preprocess / total);
    std::printf("  detection        %6.1f ms  (%4.1f %%)\n", detection / n * 1e3, 100 * detection / total);
    std::printf("  decision         %6.1f ms  (%4.1f %%)\n", decision / n * 1e3, 100 * decision / total);

    cv::Ptr<cv::TrackerCSRT> csrt = cv::TrackerCSRT::create();
    const cv::Rect2d r = polygon_bounds(seq.truth.front());
    csrt->init(frames[0], cv::Rect(cv::Rect2d(r)));
    const Clock::time_point csrtStart = Clock::now();
    cv::Rect out;
    for (size_t i = 1; i < frames.size(); ++i)
        csrt->update(frames[i], out);
    const double csrtSeconds = since(csrtStart);
    std::printf("CSRT    track %.2f fps (%.1f ms/frame); Quorum takes %.2fx its time\n", n / csrtSeconds,
                csrtSeconds / n * 1e3, total / csrtSeconds);
    return 0;
}
