// Peak resident memory of Quorum and of OpenCV's CSRT on the same frames,
// each run in a process of its own (this program started again), so neither
// counts the other's memory. The frames are read and resized one at a time,
// as a live source delivers them, and played forwards and backwards.
//
//   bench_peak [--sizes 640x480,1920x1080] [--frames N] [--config FILE] [SEQUENCE]
//
// Defaults: vot_book, 300 frames, 640x480 and 1920x1080. For each size it
// prints each tracker's peak (VmHWM), its resident memory before the first
// frame (the program and its libraries, the same for both), and the peak
// above that start.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "quorum/tracker.h"
#include "bench/support/proc_status.h"
#include "tools/eval/sequence.h"

namespace {

// Frame k of a sequence played back and forth, resized to `size`.
cv::Mat frameAt(const Sequence& seq, int k, cv::Size size)
{
    const int n = static_cast<int>(seq.frames.size());
    const int period = 2 * (n - 1);
    const int i = k % period < n ? k % period : period - k % period;
    const cv::Mat frame = cv::imread(seq.frames[i], cv::IMREAD_COLOR);
    if (frame.empty())
        throw std::runtime_error("cannot read " + seq.frames[i]);
    if (frame.size() == size)
        return frame;
    cv::Mat resized;
    cv::resize(frame, resized, size, 0, 0, cv::INTER_LINEAR);
    return resized;
}

// One tracker on one size in this process; prints "start peak" in MB.
int measure(const std::string& tracker, cv::Size size, int frames, const std::string& config, const std::string& path)
{
    const Sequence seq = load_sequence(path);
    if (seq.frames.size() < 2 || !seq.hasTruth())
        throw std::runtime_error(path + " needs frames and ground truth");
    const double start = statusMB("self", "VmRSS:");
    const cv::Mat first = frameAt(seq, 0, size);
    const cv::Rect2d r = polygon_bounds(seq.truth.front());
    const double sx = static_cast<double>(size.width) / cv::imread(seq.frames[0]).cols;
    const double sy = static_cast<double>(size.height) / cv::imread(seq.frames[0]).rows;
    const cv::Rect2d box(r.x * sx, r.y * sy, r.width * sx, r.height * sy);
    if (tracker == "quorum") {
        quorum::Tracker::Options options;
        options.configFile = config;
        quorum::Tracker q(options);
        q.init(first, box);
        for (int k = 1; k < frames; ++k)
            q.update(frameAt(seq, k, size));
    } else if (tracker == "csrt") {
        cv::Ptr<cv::TrackerCSRT> csrt = cv::TrackerCSRT::create();
        csrt->init(first, cv::Rect(box));
        cv::Rect out;
        for (int k = 1; k < frames; ++k)
            csrt->update(frameAt(seq, k, size), out);
    } else {
        throw std::runtime_error("unknown tracker " + tracker);
    }
    std::printf("%.1f %.1f\n", start, statusMB("self", "VmHWM:"));
    return 0;
}

// Runs `measure` in a child process: this program with --run.
bool measureApart(const std::string& tracker, cv::Size size, int frames, const std::string& config,
                  const std::string& path, double& start, double& peak)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    const std::string sizeText = std::to_string(size.width) + "x" + std::to_string(size.height);
    const std::string framesText = std::to_string(frames);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/proc/self/exe", "bench_peak", "--run", tracker.c_str(), sizeText.c_str(), framesText.c_str(),
              config.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text.c_str(), "%lf %lf", &start, &peak) == 2;
}

cv::Size parseSize(const std::string& text)
{
    int w = 0, h = 0;
    if (std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16)
        throw std::runtime_error("bad size " + text);
    return {w, h};
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 7 && std::string(argv[1]) == "--run")
            return measure(argv[2], parseSize(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);

        std::vector<cv::Size> sizes = {{640, 480}, {1920, 1080}};
        int frames = 300;
        std::string config, path = std::string(QUORUM_DATA_DIR) + "/sequences/vot_book";
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--sizes" && hasValue) {
                sizes.clear();
                std::stringstream list(argv[++i]);
                for (std::string s; std::getline(list, s, ',');)
                    sizes.push_back(parseSize(s));
            } else if (arg == "--frames" && hasValue) {
                frames = std::max(2, std::atoi(argv[++i]));
            } else if (arg == "--config" && hasValue) {
                config = argv[++i];
            } else if (arg.rfind("--", 0) != 0) {
                path = arg;
            } else {
                throw std::runtime_error("unknown option " + arg);
            }
        }
        std::printf("%s, %d frames, each tracker in its own process; MB\n", path.c_str(), frames);
        std::printf("%11s %-8s %8s %8s %12s\n", "size", "tracker", "start", "peak", "peak-start");
        for (const cv::Size& size : sizes) {
            for (const char* tracker : {"quorum", "csrt"}) {
                double start = 0, peak = 0;
                if (!measureApart(tracker, size, frames, config, path, start, peak))
                    throw std::runtime_error(std::string("the ") + tracker + " run failed");
                std::printf("%5dx%-5d %-8s %8.1f %8.1f %12.1f\n", size.width, size.height, tracker, start, peak,
                            peak - start);
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_peak: %s\n", e.what());
        return 1;
    }
    return 0;
}
