// End-to-end speed of the whole tracker beside OpenCV's CSRT on the same
// decoded frames, both pinned to the same two CPUs. For each sequence and
// frame size it prints the per-frame median and 90th percentile of each, their
// ratio, the CPUs Quorum kept busy on average, Quorum's mean frame time, the
// share of frames the detector ran on, and the median of every stage of
// Quorum's frame.
//
//   bench_core [--cpus A,B] [--frames N] [--sizes native,640x480,...]
//              [--cv-threads N] [--config FILE] [--trax SERVER | --no-trax]
//              [sequence folder ...]
//
// Defaults: CPUs 0,1; 60 frames; vot_book, otb_motorrolling and vot14_car at
// their own size and at 320x240, 640x480, 1280x720 and 1920x1080 (frames
// resized, boxes scaled with them). --cv-threads sets OpenCV's own pool;
// --config gives Quorum a configuration file. At the native size it also
// times the TraX path: the project's TraX client driving the quorum-trax
// server (a process of its own on the same CPUs, reading and decoding each
// frame file itself), per frame from request to reply, beside the in-process
// frame time plus that frame's decoding.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "src/core.h"
#include "tools/eval/polygon.h"
#include "tools/eval/sequence.h"
#include "tools/eval/trackers.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds the whole process has used so far, every thread counted.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Options {
    std::vector<int> cpus = {0, 1};
    size_t frames = 60;
    std::vector<cv::Size> sizes = {{0, 0}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};  // 0x0: native
    int cvThreads = -1;  // leave OpenCV's default
    std::string config;
    std::string traxServer = QUORUM_TRAX_BIN;  // empty: no TraX path
    std::vector<std::string> sequences;
};

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--cpus") {
            o.cpus.clear();
            for (const std::string& c : split(value(), ','))
                o.cpus.push_back(std::stoi(c));
        } else if (arg == "--frames") {
            o.frames = std::stoul(value());
        } else if (arg == "--sizes") {
            o.sizes.clear();
            for (const std::string& s : split(value(), ',')) {
                if (s == "native") {
                    o.sizes.emplace_back(0, 0);
                    continue;
                }
                const std::vector<std::string> wh = split(s, 'x');
                if (wh.size() != 2)
                    throw std::invalid_argument("a size is WxH or native, not " + s);
                o.sizes.emplace_back(std::stoi(wh[0]), std::stoi(wh[1]));
            }
        } else if (arg == "--cv-threads") {
            o.cvThreads = std::stoi(value());
        } else if (arg == "--config") {
            o.config = value();
        } else if (arg == "--trax") {
            o.traxServer = value();
        } else if (arg == "--no-trax") {
            o.traxServer.clear();
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::invalid_argument("unknown option " + arg);
        } else {
            o.sequences.push_back(arg);
        }
    }
    // A file that cannot be read would leave every default in place, and the
    // figures would look like the configuration's.
    std::error_code ec;
    if (!o.config.empty() && !std::filesystem::is_regular_file(o.config, ec))
        throw std::invalid_argument("--config: no such file " + o.config);
    if (o.sequences.empty())
        for (const char* name : {"vot_book", "otb_motorrolling", "vot14_car"})
            o.sequences.push_back(std::string(QUORUM_DATA_DIR) + "/sequences/" + name);
    return o;
}

void pin(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    // Threads started later (the core's worker, OpenCV's pool) inherit it.
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("cannot pin the benchmark to the CPUs asked for");
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
    return v[i];
}

struct Clip {
    std::vector<cv::Mat> frames;
    cv::Rect2d box;
    std::vector<double> decodeSeconds;  // reading and, when asked, resizing each frame
    bool native = true;                 // the frames are the files' own
};

Clip loadClip(const Sequence& seq, size_t count, cv::Size size)
{
    Clip clip;
    count = std::min(count, seq.frames.size());
    for (size_t i = 0; i < count; ++i) {
        const Clock::time_point t = Clock::now();
        cv::Mat frame = cv::imread(seq.frames[i], cv::IMREAD_COLOR);
        if (frame.empty())
            throw std::runtime_error("cannot read " + seq.frames[i]);
        if (size.area() > 0 && frame.size() != size) {
            if (i == 0) {
                const double sx = static_cast<double>(size.width) / frame.cols;
                const double sy = static_cast<double>(size.height) / frame.rows;
                const cv::Rect2d r = polygon_bounds(seq.truth.front());
                clip.box = cv::Rect2d(r.x * sx, r.y * sy, r.width * sx, r.height * sy);
            }
            clip.native = false;
            cv::Mat resized;
            cv::resize(frame, resized, size, 0, 0, cv::INTER_LINEAR);
            frame = resized;
        } else if (i == 0) {
            clip.box = polygon_bounds(seq.truth.front());
        }
        clip.decodeSeconds.push_back(since(t));
        clip.frames.push_back(frame);
    }
    return clip;
}

BBox toBox(const cv::Rect2d& r)
{
    BBox b;
    b.tl = {static_cast<float>(r.x), static_cast<float>(r.y)};
    b.tr = {static_cast<float>(r.x + r.width), static_cast<float>(r.y)};
    b.bl = {static_cast<float>(r.x), static_cast<float>(r.y + r.height)};
    b.br = {static_cast<float>(r.x + r.width), static_cast<float>(r.y + r.height)};
    return b;
}

// Per-frame seconds of one stage, by name.
struct Series {
    std::string name;
    std::function<double(const Core&)> read;
    std::vector<double> values;
};

template <typename D, typename = void>
struct HasStageSeconds : std::false_type {};
template <typename D>
struct HasStageSeconds<D, std::void_t<decltype(std::declval<D&>().seconds)>> : std::true_type {};

// The detector's own stages, where the detector records them; otherwise the
// core's keypoint and detection totals stand for them.
template <typename D>
void addDetectorStages(std::vector<Series>& stages)
{
    if constexpr (HasStageSeconds<D>::value) {
        // Read through D, so that a detector without the record compiles.
        auto of = [](const Core& c) -> const auto& { return static_cast<const D&>(c.detector).seconds; };
        stages.push_back({"Hessian set", [of](const Core& c) { return of(c).hessian; }, {}});
        stages.push_back({"ORB sets", [of](const Core& c) { return of(c).orb; }, {}});
        for (int t = 0; t < 3; ++t)
            stages.push_back({"matching set " + std::to_string(t),
                              [of, t](const Core& c) { return of(c).matching[t]; }, {}});
        stages.push_back({"RANSAC", [of](const Core& c) { return of(c).estimation; }, {}});
    }
}

// Per-frame seconds of the TraX path: the client's request until its reply,
// the server reading the frame file itself.
std::vector<double> traxSeconds(const Options& options, const Sequence& seq, const Clip& clip)
{
    std::string command = options.traxServer;
    if (!options.config.empty())
        command += " --config " + options.config;
    std::unique_ptr<Tracker> trax = make_trax_tracker(command, "/tmp");
    const cv::Rect2d& r = clip.box;
    trax->init(clip.frames[0], seq.frames[0], rect_polygon(r.x, r.y, r.width, r.height), true);
    std::vector<double> seconds;
    for (size_t i = 1; i < clip.frames.size(); ++i) {
        const Clock::time_point t = Clock::now();
        trax->track(clip.frames[i], seq.frames[i]);
        seconds.push_back(since(t));
    }
    return seconds;
}

void runOne(const Options& options, const Sequence& seq, Clip& clip, Properties properties)
{
    const std::string& name = seq.name;
    Core core;
    core.diagnostics = nullptr;
    BBox box = toBox(clip.box);
    core.init(clip.frames[0], box, properties);

    std::vector<Series> stages = {
        {"FoT", [](const Core& c) { return c.stageSeconds.fot; }, {}},
        {"KCF", [](const Core& c) { return c.stageSeconds.kcf; }, {}},
        {"colour", [](const Core& c) { return c.stageSeconds.color; }, {}},
        {"trackers (worker, then ORB sets)", [](const Core& c) { return c.stageSeconds.trackers; }, {}},
        {"Hessian keypoints (caller)", [](const Core& c) { return c.stageSeconds.preprocess; }, {}},
        {"detection (matching, RANSAC)", [](const Core& c) { return c.stageSeconds.detection; }, {}},
    };
    addDetectorStages<Detector>(stages);
    stages.push_back({"caller waiting for the worker", [](const Core& c) { return c.stageSeconds.join; }, {}});
    stages.push_back({"observations (worker)", [](const Core& c) { return c.stageSeconds.observe; }, {}});
    stages.push_back({"HMM", [](const Core& c) { return c.stageSeconds.hmm; }, {}});
    stages.push_back({"decision (HMM included)", [](const Core& c) { return c.stageSeconds.decision; }, {}});
    std::vector<double> quorum;
    size_t detectorFrames = 0;
    const Clock::time_point loopStart = Clock::now();
    const double cpuStart = processCpuSeconds();
    for (size_t i = 1; i < clip.frames.size(); ++i) {
        const Clock::time_point t = Clock::now();
        core.track(clip.frames[i]);
        quorum.push_back(since(t));
        detectorFrames += !core.detectorRested();
        for (Series& s : stages)
            s.values.push_back(s.read(core));
    }
    // CPUs kept busy on average while Quorum tracked: 2 means no core ever waited.
    const double busy = (processCpuSeconds() - cpuStart) / since(loopStart);

    cv::Ptr<cv::TrackerCSRT> csrt = cv::TrackerCSRT::create();
    csrt->init(clip.frames[0], cv::Rect(clip.box));
    std::vector<double> reference;
    cv::Rect out;
    for (size_t i = 1; i < clip.frames.size(); ++i) {
        const Clock::time_point t = Clock::now();
        csrt->update(clip.frames[i], out);
        reference.push_back(since(t));
    }

    const double qMedian = quantile(quorum, 0.5), cMedian = quantile(reference, 0.5);
    std::printf("%-18s %5dx%-5d %6zu  %8.1f %8.1f  %8.1f %8.1f  %6.2f\n", name.c_str(), clip.frames[0].cols,
                clip.frames[0].rows, quorum.size(), qMedian * 1e3, quantile(quorum, 0.9) * 1e3, cMedian * 1e3,
                quantile(reference, 0.9) * 1e3, qMedian / cMedian);
    // With the detector resting on some frames the times fall in two groups,
    // and the median tells only which group is the larger: the mean too.
    double total = 0;
    for (double q : quorum)
        total += q;
    std::printf("    CPUs busy %.2f; Quorum mean %.1f ms; detector on %.0f %% of frames; stage medians, ms: decoding %.1f",
                busy, total * 1e3 / std::max<size_t>(1, quorum.size()),
                100.0 * detectorFrames / std::max<size_t>(1, quorum.size()), quantile(clip.decodeSeconds, 0.5) * 1e3);
    for (const Series& s : stages)
        std::printf(" | %s %.1f", s.name.c_str(), quantile(s.values, 0.5) * 1e3);
    std::printf("\n");
    if (clip.native && !options.traxServer.empty()) {
        std::vector<double> inProcess;
        for (size_t i = 0; i < quorum.size(); ++i)
            inProcess.push_back(quorum[i] + clip.decodeSeconds[i + 1]);
        const std::vector<double> trax = traxSeconds(options, seq, clip);
        std::printf("    TraX path med %.1f p90 %.1f ms; in-process with the frame's decoding med %.1f p90 %.1f ms\n",
                    quantile(trax, 0.5) * 1e3, quantile(trax, 0.9) * 1e3, quantile(inProcess, 0.5) * 1e3,
                    quantile(inProcess, 0.9) * 1e3);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parseOptions(argc, argv);
        pin(options.cpus);
        const Properties properties = options.config.empty() ? Properties() : Properties(options.config);
        if (options.cvThreads >= 0)
            cv::setNumThreads(options.cvThreads);
        std::printf("CPUs");
        for (int c : options.cpus)
            std::printf(" %d", c);
        std::printf(", OpenCV threads %d, at most %zu frames\n", cv::getNumThreads(), options.frames);
        std::printf("%-18s %11s %6s  %8s %8s  %8s %8s  %6s\n", "sequence", "size", "frames", "Q med", "Q p90",
                    "CSRT med", "CSRT p90", "ratio");
        for (const std::string& path : options.sequences) {
            const Sequence seq = load_sequence(path);
            if (!seq.hasTruth())
                throw std::runtime_error(path + " has no ground truth to start from");
            std::vector<cv::Size> done;
            for (const cv::Size& size : options.sizes) {
                Clip clip = loadClip(seq, options.frames, size);
                if (std::find(done.begin(), done.end(), clip.frames[0].size()) != done.end())
                    continue;  // the native size was one of the sizes asked for
                done.push_back(clip.frames[0].size());
                runOne(options, seq, clip, properties);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_core: %s\n", e.what());
        return 1;
    }
    return 0;
}
