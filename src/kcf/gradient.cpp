// The gradient kit: gradient magnitude and orientation histograms, HOG and
// FHOG.
#include "src/kcf/gradient.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

namespace {

// Keeps the block normalisation finite on flat regions, where it gives 0.
constexpr float kNormEpsilon = 1e-4f;

using Spread = GradientScratch::Spread;

void fillSpread(Spread* table, int nPixels, int binSize, int nCells, bool bilinear)
{
    for (int p = 0; p < nPixels; ++p) {
        Spread& s = table[p];
        if (!bilinear) {
            s = {p / binSize, p / binSize, 1.f, 0.f};
            continue;
        }
        // Cell centres sit at (c + 0.5) * binSize in pixel-centre coordinates.
        const float t = (static_cast<float>(p) + 0.5f) / static_cast<float>(binSize) - 0.5f;
        const int c0 = static_cast<int>(std::floor(t));
        const float f = t - static_cast<float>(c0);
        const int c1 = c0 + 1;
        s.w0 = c0 >= 0 ? 1.f - f : 0.f;
        s.w1 = c1 < nCells ? f : 0.f;
        s.c0 = std::max(c0, 0);
        s.c1 = std::min(c1, nCells - 1);
    }
}

// Central differences inside, one-sided at the borders, 0 along an axis of
// length 1.
void planeGradient(const float* I, float* gx, float* gy, int h, int w)
{
    for (int x = 0; x < w; ++x) {
        const int xl = x > 0 ? x - 1 : x;
        const int xr = x < w - 1 ? x + 1 : x;
        const float sx = xr - xl == 2 ? 0.5f : 1.f;
        const float* left = I + static_cast<size_t>(xl) * h;
        const float* right = I + static_cast<size_t>(xr) * h;
        const float* col = I + static_cast<size_t>(x) * h;
        float* ox = gx + static_cast<size_t>(x) * h;
        float* oy = gy + static_cast<size_t>(x) * h;
        for (int y = 0; y < h; ++y)
            ox[y] = (right[y] - left[y]) * sx;
        if (h == 1) {
            oy[0] = 0.f;
            continue;
        }
        oy[0] = col[1] - col[0];
        for (int y = 1; y < h - 1; ++y)
            oy[y] = (col[y + 1] - col[y - 1]) * 0.5f;
        oy[h - 1] = col[h - 1] - col[h - 2];
    }
}

// Inverse L2 norms of the four 2 x 2 blocks around every cell, from the cell
// energies E (hb x wb, column-major). Block n pairs the cell with its
// neighbours at (dy, dx) = (-1, -1), (+1, -1), (-1, +1), (+1, +1) for
// n = 0..3; neighbours beyond the grid are clamped onto its edge cells.
void blockNorms(const float* E, int hb, int wb, float* N)
{
    const size_t nc = static_cast<size_t>(hb) * wb;
    for (int cx = 0; cx < wb; ++cx) {
        const int xs[2] = {std::max(cx - 1, 0), std::min(cx + 1, wb - 1)};
        for (int cy = 0; cy < hb; ++cy) {
            const int ys[2] = {std::max(cy - 1, 0), std::min(cy + 1, hb - 1)};
            const float own = E[static_cast<size_t>(cx) * hb + cy];
            const size_t i = static_cast<size_t>(cx) * hb + cy;
            for (int n = 0; n < 4; ++n) {
                const int ny = ys[n & 1];
                const int nx = xs[n >> 1];
                const float sum = own + E[static_cast<size_t>(cx) * hb + ny] + E[static_cast<size_t>(nx) * hb + cy] +
                                  E[static_cast<size_t>(nx) * hb + ny];
                N[n * nc + i] = 1.f / std::sqrt(sum + kNormEpsilon);
            }
        }
    }
}

// atan(u) = u + u z P(z) with z = u^2, for |u| <= tan(pi / 8): a Chebyshev
// fit whose relative error (1.5e-16) is far below a float's rounding step.
// Coefficients of z^0 ... z^9.
constexpr double kAtanPoly[10] = {-0.3333333333333325,  0.19999999999898324, -0.1428571426608229,
                                  0.11111109635603796,  -0.09090852527088297, 0.07691054614825647,
                                  -0.06649607953399717, 0.057362969593526145, -0.04483218628995374,
                                  0.022748939747779046};
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTanEighthPi = 0.41421356237309503;

// Orientation of (x, y) in [0, 2 pi], or folded into [0, pi] without full;
// in double, so that rounding it to float gives the float nearest to the
// true angle. A zero gradient has orientation 0. Written once for scalars
// and SIMD lanes: both must give the same numbers.
template <typename V, typename Ops>
V orientation(V x, V y, bool full)
{
    if (!full) {
        // Folding the vector rather than the angle keeps angles near 0 exact.
        const auto below = Ops::greater(Ops::all(0.0), y);
        x = Ops::select(below, Ops::all(0.0) - x, x);
        y = Ops::select(below, Ops::all(0.0) - y, y);
    }
    const V ax = Ops::abs(x), ay = Ops::abs(y);
    const V hi = Ops::max(ax, ay), lo = Ops::min(ax, ay);
    // Above tan(pi / 8), atan(t) = pi / 4 + atan((t - 1) / (t + 1)).
    const auto big = Ops::greater(lo, Ops::all(kTanEighthPi) * hi);
    const V num = Ops::select(big, lo - hi, lo);
    // Only 0 / 0 meets the floor: a float gradient is far above it.
    const V den = Ops::max(Ops::select(big, lo + hi, hi), Ops::all(std::numeric_limits<double>::min()));
    const V u = num / den;
    // P(z) in Estrin's scheme, for short dependency chains.
    const V z = u * u, z2 = z * z, z4 = z2 * z2;
    auto pair = [z](int k) { return Ops::all(kAtanPoly[k]) + Ops::all(kAtanPoly[k + 1]) * z; };
    const V p = (pair(0) + pair(2) * z2) + (pair(4) + pair(6) * z2) * z4 + pair(8) * (z4 * z4);
    V a = u + u * z * p;
    a = Ops::select(big, a + Ops::all(kQuarterPi), a);
    a = Ops::select(Ops::greater(ay, ax), Ops::all(kHalfPi) - a, a);
    a = Ops::select(Ops::greater(Ops::all(0.0), x), Ops::all(kPi) - a, a);
    return Ops::select(Ops::greater(Ops::all(0.0), y), Ops::all(kTwoPi) - a, a);
}

struct ScalarOps {
    static double abs(double v) { return std::fabs(v); }
    static double max(double a, double b) { return a > b ? a : b; }
    static double min(double a, double b) { return a < b ? a : b; }
    static double all(double v) { return v; }
    static bool greater(double a, double b) { return a > b; }
    static double select(bool m, double a, double b) { return m ? a : b; }
};

#if CV_SIMD128_64F
struct LaneOps {
    using V = cv::v_float64x2;
    static V abs(V v) { return cv::v_abs(v); }
    // maxpd / minpd: the second operand when either is not a number, as above.
    static V max(V a, V b) { return cv::v_max(a, b); }
    static V min(V a, V b) { return cv::v_min(a, b); }
    static V all(double v) { return cv::v_setall_f64(v); }
    static V greater(V a, V b) { return a > b; }
    static V select(V m, V a, V b) { return cv::v_select(m, a, b); }
};
#endif

// Magnitude and orientation (as floats) of n gradients. The period itself
// would be a rounded-up angle, so it wraps to 0.
void polar(const float* gx, const float* gy, float* M, float* O, size_t n, bool full)
{
    const float period = static_cast<float>(full ? kTwoPi : kPi);
    size_t i = 0;
#if CV_SIMD128_64F
    const cv::v_float32x4 periods = cv::v_setall_f32(period), zeros = cv::v_setzero_f32();
    for (; i + 4 <= n; i += 4) {
        const cv::v_float32x4 x = cv::v_load(gx + i), y = cv::v_load(gy + i);
        const cv::v_float64x2 x0 = cv::v_cvt_f64(x), x1 = cv::v_cvt_f64_high(x);
        const cv::v_float64x2 y0 = cv::v_cvt_f64(y), y1 = cv::v_cvt_f64_high(y);
        const cv::v_float32x4 o = cv::v_cvt_f32(orientation<cv::v_float64x2, LaneOps>(x0, y0, full),
                                                orientation<cv::v_float64x2, LaneOps>(x1, y1, full));
        cv::v_store(O + i, cv::v_select(o < periods, o, zeros));
        cv::v_store(M + i, cv::v_cvt_f32(cv::v_sqrt(x0 * x0 + y0 * y0), cv::v_sqrt(x1 * x1 + y1 * y1)));
    }
#endif
    for (; i < n; ++i) {
        const double x = gx[i], y = gy[i];
        const float o = static_cast<float>(orientation<double, ScalarOps>(x, y, full));
        O[i] = o < period ? o : 0.f;
        M[i] = static_cast<float>(std::sqrt(x * x + y * y));
    }
}

// Bin of a position q (in bins, rounding offset added) outside [0, n): an
// orientation outside one period wraps; one that is not finite goes to bin 0
// rather than into an undefined conversion.
int wrapBin(float q, int n)
{
    if (!std::isfinite(q))
        return 0;
    const float b = std::fmod(std::floor(q), static_cast<float>(n));
    return b < 0.f ? static_cast<int>(b) + n : static_cast<int>(b);
}

}  // namespace

void gradMag(const float* I, float* M, float* O, int h, int w, int d, bool full, GradientScratch& scratch)
{
    if (h <= 0 || w <= 0 || d <= 0)
        return;
    const size_t n = static_cast<size_t>(h) * w;
    // gx, gy of the winning channel, then (colour input only) of the next one.
    scratch.gradients.resize((d > 1 ? 4 : 2) * n);
    float* gx = scratch.gradients.data();
    float* gy = gx + n;
    planeGradient(I, gx, gy, h, w);
    if (d > 1) {
        float* cx = gy + n;
        float* cy = cx + n;
        for (int c = 1; c < d; ++c) {
            planeGradient(I + c * n, cx, cy, h, w);
            for (size_t i = 0; i < n; ++i) {
                if (cx[i] * cx[i] + cy[i] * cy[i] > gx[i] * gx[i] + gy[i] * gy[i]) {
                    gx[i] = cx[i];
                    gy[i] = cy[i];
                }
            }
        }
    }
    polar(gx, gy, M, O, n, full);
}

void gradHist(const float* M, const float* O, float* H, int h, int w, int binSize, int nOrients, int softBin,
              bool full, GradientScratch& scratch)
{
    if (binSize <= 0 || nOrients <= 0)
        return;
    const int hb = h / binSize;
    const int wb = w / binSize;
    if (hb <= 0 || wb <= 0)
        return;
    const int hp = hb * binSize;
    const int wp = wb * binSize;
    const size_t nc = static_cast<size_t>(hb) * wb;
    scratch.spread.resize(static_cast<size_t>(hp) + wp);
    Spread* sy = scratch.spread.data();
    Spread* sx = sy + hp;
    fillSpread(sy, hp, binSize, hb, softBin < 0);
    fillSpread(sx, wp, binSize, wb, softBin < 0);

    const float binsPerRadian = static_cast<float>(nOrients) / static_cast<float>(full ? kTwoPi : kPi);
    for (int x = 0; x < wp; ++x) {
        const float* m = M + static_cast<size_t>(x) * h;
        const float* o = O + static_cast<size_t>(x) * h;
        const size_t col0 = static_cast<size_t>(sx[x].c0) * hb;
        const size_t col1 = static_cast<size_t>(sx[x].c1) * hb;
        const float wx0 = sx[x].w0, wx1 = sx[x].w1;
        for (int y = 0; y < hp; ++y) {
            const float q = o[y] * binsPerRadian + 0.5f;
            const int b = q >= 0.f && q < static_cast<float>(nOrients) ? static_cast<int>(q) : wrapBin(q, nOrients);
            float* plane = H + b * nc;
            const float v0 = m[y] * sy[y].w0;
            const float v1 = m[y] * sy[y].w1;
            plane[col0 + sy[y].c0] += v0 * wx0;
            plane[col0 + sy[y].c1] += v1 * wx0;
            plane[col1 + sy[y].c0] += v0 * wx1;
            plane[col1 + sy[y].c1] += v1 * wx1;
        }
    }
}

void hog(const float* M, const float* O, float* H, int h, int w, int binSize, int nOrients, int softBin, bool full,
         float clip, GradientScratch& scratch)
{
    if (binSize <= 0 || nOrients <= 0)
        return;
    const int hb = h / binSize;
    const int wb = w / binSize;
    const size_t nc = static_cast<size_t>(hb) * wb;
    if (nc == 0)
        return;
    // Histograms, cell energies and block norms in one buffer.
    scratch.cells.assign(nc * (nOrients + 5), 0.f);
    float* C = scratch.cells.data();
    float* E = C + nOrients * nc;
    float* N = E + nc;
    gradHist(M, O, C, h, w, binSize, nOrients, softBin, full, scratch);
    for (int o = 0; o < nOrients; ++o)
        for (size_t i = 0; i < nc; ++i)
            E[i] += C[o * nc + i] * C[o * nc + i];
    blockNorms(E, hb, wb, N);
    for (int n = 0; n < 4; ++n)
        for (int o = 0; o < nOrients; ++o) {
            const float* c = C + o * nc;
            const float* norm = N + n * nc;
            float* out = H + (n * nOrients + o) * nc;
            for (size_t i = 0; i < nc; ++i)
                out[i] = std::min(c[i] * norm[i], clip);
        }
}

void fhog(const float* M, const float* O, float* H, int h, int w, int binSize, int nOrients, int softBin,
          float clip, GradientScratch& scratch)
{
    if (binSize <= 0 || nOrients <= 0)
        return;
    const int hb = h / binSize;
    const int wb = w / binSize;
    const size_t nc = static_cast<size_t>(hb) * wb;
    if (nc == 0)
        return;
    const int nSigned = 2 * nOrients;
    // Signed histograms, cell energies and block norms in one buffer.
    scratch.cells.assign(nc * (nSigned + 5), 0.f);
    float* C = scratch.cells.data();
    float* E = C + nSigned * nc;
    float* N = E + nc;
    gradHist(M, O, C, h, w, binSize, nSigned, softBin, true, scratch);
    // The energy is that of the contrast-insensitive histogram, whose bin o
    // joins the opposite signed bins o and o + nOrients.
    for (int o = 0; o < nOrients; ++o) {
        const float* a = C + o * nc;
        const float* b = C + (o + nOrients) * nc;
        for (size_t i = 0; i < nc; ++i)
            E[i] += (a[i] + b[i]) * (a[i] + b[i]);
    }
    blockNorms(E, hb, wb, N);
    const float* N0 = N;
    const float* N1 = N + nc;
    const float* N2 = N + 2 * nc;
    const float* N3 = N + 3 * nc;

    // The paper's analytic projection of the 4 x 27 normalised values: each
    // orientation summed over its four normalisations (halved, so a value
    // stays below 2 clip), and each normalisation summed over the signed
    // orientations (scaled by 1 / sqrt(2 nOrients)).
    float* T = H + 3 * nOrients * nc;
    std::fill(T, T + 4 * nc, 0.f);
    for (int o = 0; o < nSigned; ++o) {
        const float* c = C + o * nc;
        float* out = H + o * nc;
        for (size_t i = 0; i < nc; ++i) {
            const float t0 = std::min(c[i] * N0[i], clip);
            const float t1 = std::min(c[i] * N1[i], clip);
            const float t2 = std::min(c[i] * N2[i], clip);
            const float t3 = std::min(c[i] * N3[i], clip);
            out[i] = 0.5f * (t0 + t1 + t2 + t3);
            T[i] += t0;
            T[nc + i] += t1;
            T[2 * nc + i] += t2;
            T[3 * nc + i] += t3;
        }
    }
    for (int o = 0; o < nOrients; ++o) {
        const float* a = C + o * nc;
        const float* b = C + (o + nOrients) * nc;
        float* out = H + (nSigned + o) * nc;
        for (size_t i = 0; i < nc; ++i) {
            const float c = a[i] + b[i];
            out[i] = 0.5f * (std::min(c * N0[i], clip) + std::min(c * N1[i], clip) + std::min(c * N2[i], clip) +
                             std::min(c * N3[i], clip));
        }
    }
    const float energyScale = 1.f / std::sqrt(static_cast<float>(nSigned));
    for (size_t i = 0; i < 4 * nc; ++i)
        T[i] *= energyScale;
}
