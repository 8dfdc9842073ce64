// Arc tangents for the descriptor's gradient angles, 8 at a time where the
// processor has AVX2.
//
// The C library here (glibc 2.36) does not round atan2f correctly: it divides
// |y| / |x| in float, reduces the quotient q around 0, 0.5, 1, 1.5 or infinity
// (t = q, (2q - 1) / (2 + q), (q - 1) / (q + 1), (q - 1.5) / (1 + 1.5q), -1 / q),
// evaluates atan(t) as t - t (s1 + s2) with an odd degree-23 series in float
// split into even and odd parts, adds atan of the centre as a head and a tail
// constant, and places the result in its quadrant with pi split the same way.
// Its results differ from the correctly rounded ones for about 5 % of the
// quotients, some of them 0.34 ulp from a rounding boundary, so an evaluation
// in double with a fallback near boundaries would fall back on most lanes.
// The lanes below repeat those float operations one for one (no fused
// multiply-add, which would round once instead of twice) and so give the same
// bits. Zeros are placed in their quadrant directly; lanes the library treats
// apart (NaN, infinities, denormals, quotients beyond 2^+-20, where it
// switches to limits) go to the library.
#include "src/detector/keypoints/arctan.h"

#include <cmath>
#include <cstdint>

#include <immintrin.h>

#include "src/cpu.h"

namespace {

constexpr float kPi = 3.1415927410e+00f;      // pi rounded to float
constexpr float kPiTail = -8.7422776573e-08f; // pi - kPi
constexpr float kHalfPi = 1.5707963705e+00f;  // pi / 2 rounded to float
// atan of the reduction centres 0.5, 1, 1.5 and infinity: a head truncated to
// float and the rest.
constexpr float kAtanHead[4] = {4.6364760399e-01f, 7.8539812565e-01f, 9.8279368877e-01f, 1.5707962513e+00f};
constexpr float kAtanTail[4] = {5.0121582440e-09f, 3.7748947079e-08f, 3.4473217170e-08f, 7.5497894159e-08f};
// Series coefficients of atan(t) = t - t (c0 t^2 + c1 t^4 + ... + c10 t^22).
constexpr float kSeries[11] = {3.3333334327e-01f,  -2.0000000298e-01f, 1.4285714924e-01f, -1.1111110449e-01f,
                               9.0908870101e-02f,  -7.6918758452e-02f, 6.6610731184e-02f, -5.8335702866e-02f,
                               4.9768779427e-02f,  -3.6531571299e-02f, 1.6285819933e-02f};
// Bit patterns of the quotients where the reduction changes: 0.4375, 0.6875,
// 1.1875, 2.4375.
constexpr int32_t kBelowHalf = 0x3ee00000, kBelowOne = 0x3f300000, kBelowOneAndHalf = 0x3f980000,
                  kBelowInfinity = 0x401c0000;
constexpr int32_t kSmallestNormal = 0x00800000, kInfinity = 0x7f800000;
// Lanes whose exponents differ by more than this many binades go to the library.
constexpr int32_t kMaxBinades = 20;

__attribute__((target("avx2"))) inline __m256 splat(float v) { return _mm256_set1_ps(v); }

__attribute__((target("avx2"))) inline __m256 blend(__m256 whenClear, __m256 whenSet, __m256i mask) {
    return _mm256_blendv_ps(whenClear, whenSet, _mm256_castsi256_ps(mask));
}

// x < limit for every lane, as a mask (both operands below 2^31).
__attribute__((target("avx2"))) inline __m256i below(__m256i x, int32_t limit) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(limit), x);
}

// Eight arc tangents; lanes set in *leftToLibrary are not computed.
__attribute__((target("avx2"))) __m256 atan2Eight(__m256 y, __m256 x, int* leftToLibrary) {
    const __m256 sign = splat(-0.0f);
    const __m256 ay = _mm256_andnot_ps(sign, y), ax = _mm256_andnot_ps(sign, x);
    const __m256i iy = _mm256_castps_si256(ay), ix = _mm256_castps_si256(ax);
    const __m256i zero = _mm256_setzero_si256();

    const __m256i normalX = _mm256_andnot_si256(below(ix, kSmallestNormal), below(ix, kInfinity));
    const __m256i normalY = _mm256_andnot_si256(below(iy, kSmallestNormal), below(iy, kInfinity));
    const __m256i binades = _mm256_srai_epi32(_mm256_sub_epi32(iy, ix), 23);
    const __m256i nearRatio = _mm256_and_si256(_mm256_cmpgt_epi32(binades, _mm256_set1_epi32(-kMaxBinades - 1)),
                                               below(binades, kMaxBinades + 1));
    const __m256i general = _mm256_and_si256(_mm256_and_si256(normalX, normalY), nearRatio);
    const __m256i zeroY = _mm256_and_si256(_mm256_cmpeq_epi32(iy, zero), below(ix, kInfinity));
    const __m256i zeroX = _mm256_andnot_si256(_mm256_cmpeq_epi32(iy, zero),
                                              _mm256_and_si256(_mm256_cmpeq_epi32(ix, zero), below(iy, kInfinity)));
    const __m256i handled = _mm256_or_si256(general, _mm256_or_si256(zeroY, zeroX));
    *leftToLibrary = ~_mm256_movemask_ps(_mm256_castsi256_ps(handled)) & 0xff;

    // Reduction: t = num / den, one division for all five intervals.
    const __m256 one = splat(1.0f);
    const __m256 q = _mm256_div_ps(ay, ax);
    const __m256i iq = _mm256_castps_si256(q);
    const __m256i inHalf = below(iq, kBelowHalf), inOne = below(iq, kBelowOne),
                  inOneAndHalf = below(iq, kBelowOneAndHalf), beforeInfinity = below(iq, kBelowInfinity);
    __m256 num = splat(-1.0f), den = q;
    __m256 head = splat(kAtanHead[3]), tail = splat(kAtanTail[3]);
    num = blend(num, _mm256_sub_ps(q, splat(1.5f)), beforeInfinity);
    den = blend(den, _mm256_add_ps(one, _mm256_mul_ps(splat(1.5f), q)), beforeInfinity);
    head = blend(head, splat(kAtanHead[2]), beforeInfinity);
    tail = blend(tail, splat(kAtanTail[2]), beforeInfinity);
    num = blend(num, _mm256_sub_ps(q, one), inOneAndHalf);
    den = blend(den, _mm256_add_ps(q, one), inOneAndHalf);
    head = blend(head, splat(kAtanHead[1]), inOneAndHalf);
    tail = blend(tail, splat(kAtanTail[1]), inOneAndHalf);
    num = blend(num, _mm256_sub_ps(_mm256_mul_ps(splat(2.0f), q), one), inOne);
    den = blend(den, _mm256_add_ps(splat(2.0f), q), inOne);
    head = blend(head, splat(kAtanHead[0]), inOne);
    tail = blend(tail, splat(kAtanTail[0]), inOne);
    num = blend(num, q, inHalf);
    den = blend(den, one, inHalf); // q / 1 is q exactly
    const __m256 t = _mm256_div_ps(num, den);

    const __m256 z = _mm256_mul_ps(t, t);
    const __m256 w = _mm256_mul_ps(z, z);
    __m256 odd = splat(kSeries[10]);
    for (int i = 8; i >= 0; i -= 2) odd = _mm256_add_ps(splat(kSeries[i]), _mm256_mul_ps(w, odd));
    odd = _mm256_mul_ps(z, odd);
    __m256 even = splat(kSeries[9]);
    for (int i = 7; i >= 1; i -= 2) even = _mm256_add_ps(splat(kSeries[i]), _mm256_mul_ps(w, even));
    even = _mm256_mul_ps(w, even);
    const __m256 tSeries = _mm256_mul_ps(t, _mm256_add_ps(odd, even));
    const __m256 nearZero = _mm256_sub_ps(t, tSeries);
    const __m256 nearCentre = _mm256_sub_ps(head, _mm256_sub_ps(_mm256_sub_ps(tSeries, tail), t));
    const __m256 angle = blend(nearCentre, nearZero, inHalf);

    // Quadrant: x < 0 reflects about pi / 2, y < 0 negates (rounding is symmetric,
    // so (a - tail) - pi is -(pi - (a - tail)) exactly).
    const __m256 signY = _mm256_and_ps(y, sign);
    const __m256i negativeX = _mm256_srai_epi32(_mm256_castps_si256(x), 31);
    const __m256 reflected = _mm256_sub_ps(splat(kPi), _mm256_sub_ps(angle, splat(kPiTail)));
    __m256 result = _mm256_xor_ps(blend(angle, reflected, negativeX), signY);

    // y = +-0: +-0 towards positive x, +-pi towards negative x; x = +-0: +-pi / 2.
    const __m256 zeroYResult = _mm256_xor_ps(blend(_mm256_setzero_ps(), splat(kPi), negativeX), signY);
    result = blend(result, zeroYResult, zeroY);
    result = blend(result, _mm256_xor_ps(splat(kHalfPi), signY), zeroX);
    return result;
}

__attribute__((target("avx2"))) void atan2ManyAvx2(const float* y, const float* x, float* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        int left = 0;
        _mm256_storeu_ps(out + i, atan2Eight(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i), &left));
        for (; left != 0; left &= left - 1) {
            const int lane = __builtin_ctz(left);
            out[i + lane] = atan2f(y[i + lane], x[i + lane]);
        }
    }
    atan2ManyPlain(y + i, x + i, out + i, n - i);
}

}  // namespace

void atan2ManyPlain(const float* y, const float* x, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = atan2f(y[i], x[i]);
}

void atan2Many(const float* y, const float* x, float* out, int n) {
    if (cpuHasAvx2())
        atan2ManyAvx2(y, x, out, n);
    else
        atan2ManyPlain(y, x, out, n);
}
