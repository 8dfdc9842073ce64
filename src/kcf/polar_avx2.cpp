// The gradient kit's polar coordinates compiled for AVX2; only called when
// the processor has it, so the rest of the build runs on any x86-64.
#include "src/kcf/polar_avx2.h"

#include <limits>

#include <immintrin.h>

// Everything below, the orientation template included, is compiled for
// AVX2; no other code in this file may be shared with the baseline build.
#pragma GCC push_options
#pragma GCC target("avx2")

#include "src/kcf/orientation.h"

namespace {

using namespace fhog_orientation;

// The operations of the 128-bit lanes, four doubles wide: the same IEEE
// operations, so the same bits (no fused multiply-add is enabled here).
struct Avx2Ops {
    using V = __m256d;
    static V abs(V v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    // vmaxpd / vminpd: the second operand when either is not a number.
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V all(double v) { return _mm256_set1_pd(v); }
    static V greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V select(V m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
};

// Four gradients from floats.
void polarFour(const float* gx, const float* gy, float* M, float* O, bool full, __m128 period)
{
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(gx)), y = _mm256_cvtps_pd(_mm_loadu_ps(gy));
    const __m128 o = _mm256_cvtpd_ps(orientation<__m256d, Avx2Ops>(x, y, full));
    // The period itself would be a rounded-up angle, so it wraps to 0.
    _mm_storeu_ps(O, _mm_and_ps(o, _mm_cmplt_ps(o, period)));
    _mm_storeu_ps(M, _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)))));
}

}  // namespace

size_t polarAvx2(const float* gx, const float* gy, float* M, float* O, size_t n, bool full)
{
    const __m128 period = _mm_set1_ps(static_cast<float>(full ? kTwoPi : kPi));
    size_t i = 0;
    // Two independent blocks per step for the long polynomial chains.
    for (; i + 8 <= n; i += 8) {
        polarFour(gx + i, gy + i, M + i, O + i, full, period);
        polarFour(gx + i + 4, gy + i + 4, M + i + 4, O + i + 4, full, period);
    }
    return i;
}

#pragma GCC pop_options
