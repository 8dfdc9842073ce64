// Feeds the TraX server one long session (a sequence played forwards, then
// backwards, and so on) and samples its resident memory, so growth that only
// shows after thousands of frames is seen.
//
//   bench_memory [FRAMES] [SEQUENCE] [SERVER]
//   (defaults: 10000 frames of vot_book through the quorum-trax built beside it)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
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

double residentMB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string path = argc > 2 ? argv[2] : std::string(QUORUM_DATA_DIR) + "/sequences/vot_book";
    const std::string server = argc > 3 ? argv[3] : QUORUM_TRAX_BIN;
    const Sequence seq = load_sequence(path);
    if (seq.frames.size() < 2 || seq.truth.empty()) {
        std::fprintf(stderr, "bench_memory: %s needs frames and ground truth\n", path.c_str());
        return 2;
    }

    trax::ClientOptions options;
    options.timeoutSeconds = 120;
    options.env.push_back({"QUORUM_LOG", "/dev/null"});
    trax::Client client({server}, options);
    if (!client.start()) {
        std::fprintf(stderr, "bench_memory: %s\n", client.error().c_str());
        return 1;
    }
    const int pid = childPid();
    trax::Region state;
    if (!client.initialize(seq.frames[0], trax::Region::polygon(seq.truth[0]), state)) {
        std::fprintf(stderr, "bench_memory: %s\n", client.error().c_str());
        return 1;
    }

    // Played back and forth: 0, 1, ..., n-1, n-2, ..., 1, 0, 1, ...
    const int n = static_cast<int>(seq.frames.size());
    const int period = 2 * (n - 1);
    const int step = 1000;
    std::printf("%8s %10s %16s\n", "frames", "RSS MB", "MB per 1000");
    const double start = residentMB(pid);
    double previous = start;
    std::printf("%8d %10.1f %16s\n", 0, start, "");
    std::fflush(stdout);
    for (int i = 1; i <= frames; ++i) {
        const int k = i % period;
        const int index = k < n ? k : period - k;
        if (!client.frame(seq.frames[index], state)) {
            std::fprintf(stderr, "bench_memory: frame %d: %s\n", i, client.error().c_str());
            return 1;
        }
        if (i % step == 0 || i == frames) {
            const double now = residentMB(pid);
            std::printf("%8d %10.1f %16.2f\n", i, now, (now - previous) * 1000.0 / (i % step == 0 ? step : i % step));
            std::fflush(stdout);
            previous = now;
        }
    }
    const double end = residentMB(pid);
    std::printf("growth: %.1f MB over %d frames, %.2f MB per 1000 frames\n", end - start, frames,
                (end - start) * 1000.0 / frames);
    client.quit();
    return 0;
}
