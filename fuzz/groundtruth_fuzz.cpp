// Any groundtruth.txt: the ground-truth reader, through a file in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/region.h"
#include "tools/eval/sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One descriptor serves the whole process, so its path under /proc/self/fd stays the same
    // across inputs.
    static const int fd = memfd_create("groundtruth", 0);
    // Truncating first keeps the tail of a longer earlier input from surviving behind a shorter
    // one.
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        std::vector<bool> rectangles;
        const std::vector<Polygon> truth = read_groundtruth(path, &rectangles);
        // The reader must give one rectangle flag per polygon; a mismatch aborts the run.
        if (rectangles.size() != truth.size())
            __builtin_trap();
        for (const Polygon& p : truth) {
            (void)polygon_area(p);
            (void)polygon_overlap(p, p);
            if (!p.empty())
                (void)polygon2bbox(p);
        }
    } catch (const InputError&) {
    }
    return 0;
}
