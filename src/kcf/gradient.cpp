#include "src/kcf/gradient.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;
// Keeps the block normalisation finite on flat regions, where it gives 0.
constexpr float kNormEpsilon = 1e-4f;

// Where one pixel coordinate votes along an axis: two cells and their weights.
// An out-of-grid cell is clamped into the grid with weight 0, so the inner
// loop needs no branch.
struct Spread {
    int c0, c1;
    float w0, w1;
};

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

}  // namespace

void gradMag(const float* I, float* M, float* O, int h, int w, int d, bool full)
{
    if (h <= 0 || w <= 0 || d <= 0)
        return;
    const size_t n = static_cast<size_t>(h) * w;
    // gx, gy of the winning channel, then (colour input only) of the next one.
    std::vector<float> scratch((d > 1 ? 4 : 2) * n);
    float* gx = scratch.data();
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
    // Column-major h x w is row-major w x h: OpenCV's vectorised polar form.
    cv::Mat mx(w, h, CV_32F, gx), my(w, h, CV_32F, gy), mm(w, h, CV_32F, M), mo(w, h, CV_32F, O);
    cv::cartToPolar(mx, my, mm, mo, false);
    const float period = full ? kTwoPi : kPi;
    for (size_t i = 0; i < n; ++i) {
        float o = O[i];
        if (o >= period)
            o -= period;
        O[i] = o >= period ? 0.f : o;
    }
}

void gradHist(const float* M, const float* O, float* H, int h, int w, int binSize, int nOrients, int softBin,
              bool full)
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
    std::vector<Spread> spread(static_cast<size_t>(hp) + wp);
    Spread* sy = spread.data();
    Spread* sx = sy + hp;
    fillSpread(sy, hp, binSize, hb, softBin < 0);
    fillSpread(sx, wp, binSize, wb, softBin < 0);

    const float binsPerRadian = static_cast<float>(nOrients) / (full ? kTwoPi : kPi);
    for (int x = 0; x < wp; ++x) {
        const float* m = M + static_cast<size_t>(x) * h;
        const float* o = O + static_cast<size_t>(x) * h;
        const size_t col0 = static_cast<size_t>(sx[x].c0) * hb;
        const size_t col1 = static_cast<size_t>(sx[x].c1) * hb;
        const float wx0 = sx[x].w0, wx1 = sx[x].w1;
        for (int y = 0; y < hp; ++y) {
            int b = static_cast<int>(o[y] * binsPerRadian + 0.5f) % nOrients;
            if (b < 0)
                b += nOrients;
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
         float clip)
{
    if (binSize <= 0 || nOrients <= 0)
        return;
    const int hb = h / binSize;
    const int wb = w / binSize;
    const size_t nc = static_cast<size_t>(hb) * wb;
    if (nc == 0)
        return;
    // Histograms, cell energies and block norms in one allocation.
    std::vector<float> buffer(nc * (nOrients + 5), 0.f);
    float* C = buffer.data();
    float* E = C + nOrients * nc;
    float* N = E + nc;
    gradHist(M, O, C, h, w, binSize, nOrients, softBin, full);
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
          float clip)
{
    if (binSize <= 0 || nOrients <= 0)
        return;
    const int hb = h / binSize;
    const int wb = w / binSize;
    const size_t nc = static_cast<size_t>(hb) * wb;
    if (nc == 0)
        return;
    const int nSigned = 2 * nOrients;
    // Signed histograms, cell energies and block norms in one allocation.
    std::vector<float> buffer(nc * (nSigned + 5), 0.f);
    float* C = buffer.data();
    float* E = C + nSigned * nc;
    float* N = E + nc;
    gradHist(M, O, C, h, w, binSize, nSigned, softBin, true);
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
