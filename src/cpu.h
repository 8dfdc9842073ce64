#pragma once

// Run-time processor checks for the vectorised paths (keypoints, FHOG), which
// are compiled per function so the build runs on any x86-64.

// True when the processor executes AVX2.
inline bool cpuHasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
