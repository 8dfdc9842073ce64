#pragma once

// Gradient kit of the FHOG features (Felzenszwalb, Girshick, McAllester and
// Ramanan, "Object Detection with Discriminatively Trained Part-Based Models",
// PAMI 2010). Every array is a plain float array owned by the caller, stored
// column-major (element (r, c) of an h x w plane at c * h + r), planes one
// after another. A cell grid has hb = h / binSize rows and wb = w / binSize
// columns; pixels beyond the last whole cell cast no votes.
//
// softBin < 0 spreads each pixel's vote bilinearly over the four nearest cell
// centres; softBin >= 0 gives it to its own cell only. Orientations are
// always binned to the nearest bin centre (bin b is centred on b * period / n).

#include <vector>

// Scratch of the kit's functions, kept by a caller that runs them on every
// frame so that they allocate nothing once the sizes settle.
struct GradientScratch {
    // Where one pixel coordinate votes along an axis: two cells and their
    // weights. An out-of-grid cell is clamped into the grid with weight 0,
    // so the inner loop needs no branch.
    struct Spread {
        int c0, c1;
        float w0, w1;
    };
    std::vector<float> gradients;  // gradMag: gx, gy of the winning channel and of the next one
    std::vector<Spread> spread;    // gradHist: rows, then columns
    std::vector<float> rows;       // gradHist: the rows' two weights, as two arrays
    std::vector<int> bins;         // gradHist: a column's orientation bins
    std::vector<float> votes;      // gradHist: a column's four weighted votes per pixel
    std::vector<float> cells;      // hog, fhog: histograms, energies and block norms
};

// Gradient magnitude M and orientation O (radians, the floats nearest to
// atan2(gy, gx)) of the h x w x d image I, from central differences inside
// and one-sided ones at the borders; with d > 1 the channel of largest
// magnitude wins at each pixel. Orientations lie in [0, 2 pi) when full is
// set, otherwise in [0, pi); a zero gradient has orientation 0.
void gradMag(const float* I, float* M, float* O, int h, int w, int d, bool full, GradientScratch& scratch);

// Adds magnitude-weighted orientation votes to H (hb x wb x nOrients). full
// says whether the nOrients bins share the period 2 pi or pi; with pi,
// opposite gradients fall into the same bin.
void gradHist(const float* M, const float* O, float* H, int h, int w, int binSize, int nOrients, int softBin,
              bool full, GradientScratch& scratch);

// Dalal-Triggs HOG: each cell histogram normalised by the energy of each of
// its four 2 x 2 blocks and clipped at clip. Writes hb x wb x (4 nOrients),
// plane n * nOrients + o being orientation o under normalisation n.
void hog(const float* M, const float* O, float* H, int h, int w, int binSize, int nOrients, int softBin, bool full,
         float clip, GradientScratch& scratch);

// FHOG: writes the first 3 nOrients + 4 of hb x wb x (3 nOrients + 5) planes:
// 2 nOrients contrast-sensitive orientations, nOrients contrast-insensitive
// ones and 4 gradient energies. The last plane is left untouched.
void fhog(const float* M, const float* O, float* H, int h, int w, int binSize, int nOrients, int softBin,
          float clip, GradientScratch& scratch);
