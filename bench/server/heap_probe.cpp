// Preloaded into the server by bench_memory (LD_PRELOAD) so that the
// benchmark can read the allocator's own figures beside the resident memory:
// the server's RSS alone cannot tell live data from freed memory the
// allocator keeps. QUORUM_HEAP_PROBE names a folder holding two FIFOs made by
// the benchmark: on each line read from `request` ("stats", or "trim" to run
// malloc_trim first) one line of mallinfo2 figures is written to `reply`.
// The server is idle between frames then, so the figures belong to a frame
// boundary.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Plain storage: the constructor below may run before the library's
// static objects are constructed.
char folder[4096];

std::string file(const char* name) { return std::string(folder) + "/" + name; }

void* serve(void*)
{
    const int request = open(file("request").c_str(), O_RDONLY);
    if (request < 0)
        return nullptr;
    int reply = -1;
    char command[16];
    size_t used = 0;
    char c = 0;
    while (read(request, &c, 1) == 1) {
        if (c != '\n') {
            if (used + 1 < sizeof command)
                command[used++] = c;
            continue;
        }
        command[used] = '\0';
        used = 0;
        if (!std::strcmp(command, "trim"))
            malloc_trim(0);
        if (reply < 0)
            reply = open(file("reply").c_str(), O_WRONLY);
        if (reply < 0)
            break;
        const struct mallinfo2 m = mallinfo2();
        char line[160];
        // arena: bytes obtained from the system outside mmap; uordblks: bytes
        // in use there; hblkhd: bytes in mmapped blocks (all in use).
        const int n = std::snprintf(line, sizeof line, "%zu %zu %zu\n", m.arena, m.uordblks, m.hblkhd);
        if (write(reply, line, static_cast<size_t>(n)) != n)
            break;
    }
    close(request);
    if (reply >= 0)
        close(reply);
    return nullptr;
}

__attribute__((constructor)) void startProbe()
{
    const char* where = std::getenv("QUORUM_HEAP_PROBE");
    if (!where || !*where || std::strlen(where) >= sizeof folder)
        return;
    std::strcpy(folder, where);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, serve, nullptr) == 0)
        pthread_detach(thread);
}

}  // namespace
