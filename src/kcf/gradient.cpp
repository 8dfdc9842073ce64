// The gradient kit: gradient magnitude and orientation histograms, HOG and
// FHOG.
#include "src/kcf/gradient.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "src/cpu.h"
#include "src/kcf/orientation.h"
#include "src/kcf/polar_avx2.h"

namespace {

using namespace fhog_orientation;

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
        const float* column = E + static_cast<size_t>(cx) * hb;
        // The neighbouring columns of blocks 0, 1 and of blocks 2, 3.
        const float* sides[2] = {E + static_cast<size_t>(std::max(cx - 1, 0)) * hb,
                                 E + static_cast<size_t>(std::min(cx + 1, wb - 1)) * hb};
        float* out = N + static_cast<size_t>(cx) * hb;
        auto cell = [&](int cy) {
            const int ys[2] = {std::max(cy - 1, 0), std::min(cy + 1, hb - 1)};
            for (int n = 0; n < 4; ++n) {
                const int ny = ys[n & 1];
                const float* side = sides[n >> 1];
                const float sum = column[cy] + column[ny] + side[cy] + side[ny];
                out[n * nc + cy] = 1.f / std::sqrt(sum + kNormEpsilon);
            }
        };
        int cy = 0;
        if (hb > 0)
            cell(cy++);
#if CV_SIMD128
        // Inside the column both vertical neighbours exist: the same sums,
        // four cells at a time.
        const cv::v_float32x4 ones = cv::v_setall_f32(1.f), epsilons = cv::v_setall_f32(kNormEpsilon);
        for (; cy + 4 <= hb - 1; cy += 4) {
            const cv::v_float32x4 own = cv::v_load(column + cy);
            const cv::v_float32x4 ny[2] = {cv::v_load(column + cy - 1), cv::v_load(column + cy + 1)};
            for (int n = 0; n < 4; ++n) {
                const float* side = sides[n >> 1];
                const int dy = (n & 1) ? 1 : -1;
                const cv::v_float32x4 sum = own + ny[n & 1] + cv::v_load(side + cy) + cv::v_load(side + cy + dy);
                cv::v_store(out + n * nc + cy, ones / cv::v_sqrt(sum + epsilons));
            }
        }
#endif
        for (; cy < hb; ++cy)
            cell(cy);
    }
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
    size_t i = cpuHasAvx2() ? polarAvx2(gx, gy, M, O, n, full) : 0;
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
    const float bins = static_cast<float>(nOrients);
    // Per pixel of a column, its bin and its four weighted votes, four
    // pixels at a time; then the votes are added one by one in pixel order,
    // so every histogram value sums the same terms in the same order.
    scratch.rows.resize(2 * static_cast<size_t>(hp));
    float* rw0 = scratch.rows.data();
    float* rw1 = rw0 + hp;
    for (int y = 0; y < hp; ++y) {
        rw0[y] = sy[y].w0;
        rw1[y] = sy[y].w1;
    }
    scratch.bins.resize(hp);
    scratch.votes.resize(4 * static_cast<size_t>(hp));
    int* bin = scratch.bins.data();
    float* vote = scratch.votes.data();
    auto binOf = [&](float q) { return q >= 0.f && q < bins ? static_cast<int>(q) : wrapBin(q, nOrients); };
    for (int x = 0; x < wp; ++x) {
        const float* m = M + static_cast<size_t>(x) * h;
        const float* o = O + static_cast<size_t>(x) * h;
        const size_t col0 = static_cast<size_t>(sx[x].c0) * hb;
        const size_t col1 = static_cast<size_t>(sx[x].c1) * hb;
        const float wx0 = sx[x].w0, wx1 = sx[x].w1;
        int y = 0;
#if CV_SIMD128
        const cv::v_float32x4 perRadian = cv::v_setall_f32(binsPerRadian), halves = cv::v_setall_f32(0.5f),
                              zeros = cv::v_setzero_f32(), limits = cv::v_setall_f32(bins),
                              across0 = cv::v_setall_f32(wx0), across1 = cv::v_setall_f32(wx1);
        for (; y + 4 <= hp; y += 4) {
            const cv::v_float32x4 q = cv::v_load(o + y) * perRadian + halves;
            cv::v_store(bin + y, cv::v_trunc(q));
            if (!cv::v_check_all((q >= zeros) & (q < limits)))
                for (int k = y; k < y + 4; ++k)
                    bin[k] = binOf(o[k] * binsPerRadian + 0.5f);
            const cv::v_float32x4 mv = cv::v_load(m + y);
            const cv::v_float32x4 v0 = mv * cv::v_load(rw0 + y), v1 = mv * cv::v_load(rw1 + y);
            cv::v_store(vote + y, v0 * across0);
            cv::v_store(vote + hp + y, v1 * across0);
            cv::v_store(vote + 2 * hp + y, v0 * across1);
            cv::v_store(vote + 3 * hp + y, v1 * across1);
        }
#endif
        for (; y < hp; ++y) {
            bin[y] = binOf(o[y] * binsPerRadian + 0.5f);
            const float v0 = m[y] * rw0[y];
            const float v1 = m[y] * rw1[y];
            vote[y] = v0 * wx0;
            vote[hp + y] = v1 * wx0;
            vote[2 * hp + y] = v0 * wx1;
            vote[3 * hp + y] = v1 * wx1;
        }
        for (y = 0; y < hp; ++y) {
            float* plane = H + bin[y] * nc;
            plane[col0 + sy[y].c0] += vote[y];
            plane[col0 + sy[y].c1] += vote[hp + y];
            plane[col1 + sy[y].c0] += vote[2 * hp + y];
            plane[col1 + sy[y].c1] += vote[3 * hp + y];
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
        size_t i = 0;
#if CV_SIMD128
        for (; i + 4 <= nc; i += 4) {
            const cv::v_float32x4 s = cv::v_load(a + i) + cv::v_load(b + i);
            cv::v_store(E + i, cv::v_load(E + i) + s * s);
        }
#endif
        for (; i < nc; ++i)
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
    // The vector loops keep each value's order of operations; v_min(clip, x)
    // is std::min(x, clip), a NaN included.
#if CV_SIMD128
    const cv::v_float32x4 clips = cv::v_setall_f32(clip), halves = cv::v_setall_f32(0.5f);
#endif
    for (int o = 0; o < nSigned; ++o) {
        const float* c = C + o * nc;
        float* out = H + o * nc;
        size_t i = 0;
#if CV_SIMD128
        for (; i + 4 <= nc; i += 4) {
            const cv::v_float32x4 v = cv::v_load(c + i);
            const cv::v_float32x4 t0 = cv::v_min(clips, v * cv::v_load(N0 + i));
            const cv::v_float32x4 t1 = cv::v_min(clips, v * cv::v_load(N1 + i));
            const cv::v_float32x4 t2 = cv::v_min(clips, v * cv::v_load(N2 + i));
            const cv::v_float32x4 t3 = cv::v_min(clips, v * cv::v_load(N3 + i));
            cv::v_store(out + i, halves * (t0 + t1 + t2 + t3));
            cv::v_store(T + i, cv::v_load(T + i) + t0);
            cv::v_store(T + nc + i, cv::v_load(T + nc + i) + t1);
            cv::v_store(T + 2 * nc + i, cv::v_load(T + 2 * nc + i) + t2);
            cv::v_store(T + 3 * nc + i, cv::v_load(T + 3 * nc + i) + t3);
        }
#endif
        for (; i < nc; ++i) {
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
        size_t i = 0;
#if CV_SIMD128
        for (; i + 4 <= nc; i += 4) {
            const cv::v_float32x4 v = cv::v_load(a + i) + cv::v_load(b + i);
            cv::v_store(out + i, halves * (cv::v_min(clips, v * cv::v_load(N0 + i)) +
                                           cv::v_min(clips, v * cv::v_load(N1 + i)) +
                                           cv::v_min(clips, v * cv::v_load(N2 + i)) +
                                           cv::v_min(clips, v * cv::v_load(N3 + i))));
        }
#endif
        for (; i < nc; ++i) {
            const float c = a[i] + b[i];
            out[i] = 0.5f * (std::min(c * N0[i], clip) + std::min(c * N1[i], clip) + std::min(c * N2[i], clip) +
                             std::min(c * N3[i], clip));
        }
    }
    const float energyScale = 1.f / std::sqrt(static_cast<float>(nSigned));
    for (size_t i = 0; i < 4 * nc; ++i)
        T[i] *= energyScale;
}
