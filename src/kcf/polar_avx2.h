#pragma once

// The gradient kit's magnitude and orientation, four doubles a lane block,
// on processors with AVX2 (cpuHasAvx2()).

#include <cstddef>

// Writes M and O for the first n - n % 8 gradients, with the bits of the
// kit's scalar and 128-bit paths, and returns that count.
size_t polarAvx2(const float* gx, const float* gy, float* M, float* O, size_t n, bool full);
