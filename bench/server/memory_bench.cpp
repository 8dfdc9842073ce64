// Feeds the TraX server one long session (a sequence played forwards, then
// backwards, and so on) and samples its resident memory, so growth that only
// shows after thousands of frames is seen. With the heap probe preloaded into
// the server it also samples the allocator's figures, which tell live data
// from freed memory the allocator keeps, and at the end it trims the heap to
// show what of the resident memory was only kept.
//
//   bench_memory [FRAMES] [SEQUENCE] [SERVER]
//   (defaults: 10000 frames of vot_book through the quorum-trax built beside it)
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/trax/trax.h"
#include "tools/eval/sequence.h"

namespace {

// The server is our only child; its pid is found through /proc.
int childPid()
{
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    int found = -1;
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string pid, comm, state, ppid;
        if (stat >> pid >> comm >> state >> ppid && ppid == self)
            found = std::atoi(pid.c_str());
    }
    if (proc)
        closedir(proc);
    return found;
}

double statusMB(int pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// The allocator's figures in MB: held from the system, and in use of that.
struct Heap {
    double held = 0;
    double inUse = 0;
};

// The benchmark's end of the probe's two FIFOs (see heap_probe.cpp).
class HeapProbe {
public:
    HeapProbe()
    {
        char name[] = "/tmp/quorum_heap_probe_XXXXXX";
        if (mkdtemp(name) && mkfifo((std::string(name) + "/request").c_str(), 0600) == 0 &&
            mkfifo((std::string(name) + "/reply").c_str(), 0600) == 0)
            folder_ = name;
    }
    ~HeapProbe()
    {
        if (request_ >= 0)
            close(request_);
        if (reply_ >= 0)
            close(reply_);
        if (!folder_.empty()) {
            unlink((folder_ + "/request").c_str());
            unlink((folder_ + "/reply").c_str());
            rmdir(folder_.c_str());
        }
    }
    const std::string& folder() const { return folder_; }

    // Waits briefly for the server's probe; false when it is not there.
    bool connect()
    {
        for (int i = 0; i < 200 && request_ < 0 && !folder_.empty(); ++i) {
            request_ = open((folder_ + "/request").c_str(), O_WRONLY | O_NONBLOCK);
            if (request_ < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (request_ < 0)
            return false;
        fcntl(request_, F_SETFL, 0);
        return true;
    }

    std::optional<Heap> ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if (request_ < 0 || write(request_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return std::nullopt;
        // Not blocking, so a probe that never answers (one preloaded into a
        // wrapper rather than the server) ends the heap figures, not the run.
        if (reply_ < 0)
            reply_ = open((folder_ + "/reply").c_str(), O_RDONLY | O_NONBLOCK);
        std::string text;
        char c = 0;
        while (reply_ >= 0) {
            pollfd ready{reply_, POLLIN, 0};
            if (poll(&ready, 1, 10000) != 1)
                break;
            const ssize_t n = read(reply_, &c, 1);
            if (n == 1 && c == '\n')
                break;
            if (n == 1)
                text += c;
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        unsigned long long arena = 0, used = 0, mapped = 0;
        if (std::sscanf(text.c_str(), "%llu %llu %llu", &arena, &used, &mapped) != 3)
            return std::nullopt;
        const double mb = 1024.0 * 1024.0;
        return Heap{(arena + mapped) / mb, (used + mapped) / mb};
    }

private:
    std::string folder_;
    int request_ = -1;
    int reply_ = -1;
};

// Least-squares slope of y over x, per 1000 x.
double slopePer1000(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d > 0 ? 1000.0 * (n * sxy - sx * sy) / d : 0.0;
}

// Below this slope (MB per 1000 frames) over the last half, the memory is called flat:
// 0.05 MB per 1000 frames is under half a megabyte over the whole run.
const double kFlatSlope = 0.05;

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string path = argc > 2 ? argv[2] : std::string(QUORUM_DATA_DIR) + "/sequences/vot_book";
    const std::string server = argc > 3 ? argv[3] : QUORUM_TRAX_BIN;
    const Sequence seq = load_sequence(path);
    if (seq.frames.size() < 2 || seq.truth.empty() || frames < 2) {
        std::fprintf(stderr, "bench_memory: %s needs frames and ground truth\n", path.c_str());
        return 2;
    }

    HeapProbe probe;
    trax::ClientOptions options;
    options.timeoutSeconds = 120;
    options.env.push_back({"QUORUM_LOG", "/dev/null"});
    const std::string probeLibrary = QUORUM_HEAP_PROBE_LIB;
    if (!probeLibrary.empty() && !probe.folder().empty()) {
        options.env.push_back({"LD_PRELOAD", probeLibrary});
        options.env.push_back({"QUORUM_HEAP_PROBE", probe.folder()});
    }
    trax::Client client({server}, options);
    if (!client.start()) {
        std::fprintf(stderr, "bench_memory: %s\n", client.error().c_str());
        return 1;
    }
    const int pid = childPid();
    const bool heap = !probeLibrary.empty() && probe.connect();
    trax::Region state;
    if (!client.initialize(seq.frames[0], trax::Region::polygon(seq.truth[0]), state)) {
        std::fprintf(stderr, "bench_memory: %s\n", client.error().c_str());
        return 1;
    }

    // Played back and forth: 0, 1, ..., n-1, n-2, ..., 1, 0, 1, ...
    const int n = static_cast<int>(seq.frames.size());
    const int period = 2 * (n - 1);
    const int printStep = 1000;
    const int sampleStep = 100;
    std::printf("%8s %10s %14s %14s %16s\n", "frames", "RSS MB", "heap held MB", "heap in use MB", "RSS MB per 1000");
    auto row = [&](int frame, double rss, const std::string& growth) {
        const std::optional<Heap> h = heap ? probe.ask("stats") : std::nullopt;
        if (h)
            std::printf("%8d %10.1f %14.1f %14.1f %16s\n", frame, rss, h->held, h->inUse, growth.c_str());
        else
            std::printf("%8d %10.1f %14s %14s %16s\n", frame, rss, "-", "-", growth.c_str());
        std::fflush(stdout);
        return h;
    };
    const double start = statusMB(pid, "VmRSS:");
    row(0, start, "");
    double previous = start;
    std::vector<double> sampleFrames, sampleRss, sampleHeap;
    for (int i = 1; i <= frames; ++i) {
        const int k = i % period;
        const int index = k < n ? k : period - k;
        if (!client.frame(seq.frames[index], state)) {
            std::fprintf(stderr, "bench_memory: frame %d: %s\n", i, client.error().c_str());
            return 1;
        }
        if (i % sampleStep != 0 && i != frames)
            continue;
        const double now = statusMB(pid, "VmRSS:");
        std::optional<Heap> h;
        if (i % printStep == 0 || i == frames) {
            const int span = i % printStep == 0 ? printStep : i % printStep;
            char growth[32];
            std::snprintf(growth, sizeof growth, "%.2f", (now - previous) * 1000.0 / span);
            h = row(i, now, growth);
            previous = now;
        } else if (heap) {
            h = probe.ask("stats");
        }
        if (2 * i > frames) {
            sampleFrames.push_back(i);
            sampleRss.push_back(now);
            if (h)
                sampleHeap.push_back(h->inUse);
        }
    }
    const double end = statusMB(pid, "VmRSS:");
    std::printf("growth: %.1f MB over %d frames, %.2f MB per 1000 frames\n", end - start, frames,
                (end - start) * 1000.0 / frames);
    if (sampleFrames.size() < 3) {
        std::printf("too few frames to judge the slope\n");
        client.quit();
        return 0;
    }
    const double rssSlope = slopePer1000(sampleFrames, sampleRss);
    std::printf("last half (frames %d-%d): RSS slope %.3f MB per 1000 frames", frames / 2, frames, rssSlope);
    // What the program keeps is the heap in use; the resident memory also
    // moves in steps as the allocator takes or returns whole chunks, so it
    // is judged only where the heap cannot be read.
    const bool judgeHeap = sampleHeap.size() == sampleFrames.size();
    const double slope = judgeHeap ? slopePer1000(sampleFrames, sampleHeap) : rssSlope;
    if (judgeHeap)
        std::printf(", heap in use slope %.3f", slope);
    std::printf(": %s %s (flat means under %.2f)\n", judgeHeap ? "heap" : "RSS", slope < kFlatSlope ? "flat" : "GROWING",
                kFlatSlope);
    if (heap) {
        if (const std::optional<Heap> h = probe.ask("trim"))
            std::printf("after malloc_trim: RSS %.1f MB, heap held %.1f MB, in use %.1f MB\n",
                        statusMB(pid, "VmRSS:"), h->held, h->inUse);
    }
    std::printf("peak RSS (VmHWM): %.1f MB\n", statusMB(pid, "VmHWM:"));
    client.quit();
    return slope < kFlatSlope ? 0 : 3;
}
