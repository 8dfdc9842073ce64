#pragma once

#include <vector>

#include <opencv2/core.hpp>

// SIFT-like gradient histogram of an upright square patch: spatialCells^2 cells
// of angleBins orientations, bilinear in space and orientation.
class SIFTDescriptor {
public:
    SIFTDescriptor(int spatialCells, int angleBins, float clipValue, int patchSize);

    // Fills vec with the quantised descriptor (integers 0..255 as float);
    // normalises patch photometrically in place.
    void computeSiftDescriptor(cv::Mat& patch);
    // The same for a patch already normalised with mask (photometricallyNormalize).
    void describeNormalizedPatch(const cv::Mat& patch);
    // Histogram, normalisation, clipping and quantisation of grad and ori.
    void sample();
    // Accumulates the weighted gradients of grad and ori into vec.
    void samplePatch();
    // Divides vec by its L2 norm (a zero vector stays zero).
    void normalize();
    // Fills cellIndex and cellWeight.
    void precomputeBinsAndWeights();

    std::vector<float> vec; // spatialCells^2 * angleBins entries
    int spatialCells;
    int angleBins;
    float clipValue;
    int patchSize;
    cv::Mat mask;     // CV_32F circular Gaussian weights
    cv::Mat grad;     // CV_32F gradient magnitude of the current patch
    cv::Mat ori;      // CV_32F gradient angle of the current patch, radians
    // Differences along x and y of the current patch, row-major; the angles'
    // arguments.
    std::vector<float> gradX, gradY;
    // Per patch coordinate: lower cell in the first half, upper cell in the
    // second, both premultiplied by angleBins; weights alike.
    std::vector<int> cellIndex;
    std::vector<float> cellWeight;
    // False runs the plain loops only: the reference the vectorised paths
    // (taken where the processor has AVX2) are checked against, bit for bit.
    bool vectorised = true;
    // True computes angles and histogram shares only in each row's run of
    // pixels where the mask, as constructed, weighs (rounded out to whole
    // vectors): all that vec depends on. ori keeps stale values elsewhere, so
    // this is for callers that read vec alone.
    bool maskedAnglesOnly = false;

private:
    // A run of patch coordinates, begin ... end - 1.
    struct Span {
        int begin = 0, end = 0;
    };
    // Accumulates one cell after the other when the processor and the inputs
    // allow it; false when the plain loop must run.
    bool samplePatchCellByCell();

    // Per cell along an axis the coordinates that weigh into it, and
    // spatialCells x patchSize weights of every coordinate for every cell (0
    // where it does not weigh in).
    std::vector<Span> cellSupport_;
    // Per patch row the columns maskedAnglesOnly computes.
    std::vector<Span> maskSpans_;
    std::vector<float> supportWeight_;
    // Per cell row and cell the support's row weight times column weight,
    // length x length.
    std::vector<float> pairWeight_;
    bool cellByCell_ = false; // each coordinate weighs into a cell through one table entry at most
    // Per pixel of the patch: mask times magnitude, and the 8 angle-bin shares.
    std::vector<float> pixelWeight_, binShares_;
};

// exp(-d^2 / (0.9 h^2)) inside the circle of radius h = cols / 2, 0 outside.
void computeCircularGaussMask(cv::Mat& mask);
// Mean and deviation of image over weightMask > 0; when the deviation is at least
// 0.0001 the image becomes (p - mean) * 50 / deviation + 128, limited to 0..255.
void photometricallyNormalize(cv::Mat& image, const cv::Mat& weightMask, float& mean, float& deviation);
// photometricallyNormalize on count (at most 4) images with one mask, faster
// than one by one and with the same results; means and deviations get count entries.
void photometricallyNormalizeMany(cv::Mat* const* images, int count, const cv::Mat& weightMask, float* means,
                                  float* deviations);
