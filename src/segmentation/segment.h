#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// Foreground/background colour segmentation of a box: kernel-weighted colour
// histograms of the box and of a ring around it, back-projected on a reduced
// copy of the box and regularised by iterative smoothing. Stateless.
class Segment {
public:
    // Joint histogram over numDims 8-bit channels; the first channel varies slowest.
    class Histogram {
    public:
        Histogram(); // all sizes 0, no bins
        Histogram(int numDims, int numBins);

        // Adds the pixels of the rectangle (x1, y1)..(x2, y2), corners included,
        // each with its weight (the Epanechnikov kernel of the rectangle when
        // useWeights is false, else `weights` at image coordinates), then
        // normalises by the weight total. Bins are not cleared first.
        void extractForegroundHistogram(std::vector<cv::Mat>& channels, cv::Mat weights, bool useWeights, int x1,
                                        int y1, int x2, int y2);
        // Adds with weight 1 the pixels of [ox1, ox2) x [oy1, oy2) outside the
        // inclusive rectangle (x1, y1)..(x2, y2), then normalises by their count.
        void extractBackGroundHistogram(std::vector<cv::Mat>& channels, int x1, int y1, int x2, int y2, int ox1,
                                        int oy1, int ox2, int oy2);
        // CV_64F image of channels[0]'s size holding each pixel's bin value.
        cv::Mat backProject(std::vector<cv::Mat>& channels);

        int numBins;
        int numDims;
        int numCells; // numBins ^ numDims
        std::vector<double> data;
        std::vector<int> multipliers; // numBins ^ (numDims - 1 - j)

    private:
        int binOf(const unsigned char* const* rows, int x) const;
    };

    // Geometry of one computePosteriors call.
    struct Layout {
        int x1, y1, x2, y2;     // the box clamped to the image
        int w, h;               // x2 - x1, y2 - y1
        int ox1, oy1, ox2, oy2; // background ring bounds; ox2, oy2 exclusive
        cv::Size working;       // reduced size of the box, at most about 1000 pixels
        double ringRatio;       // ring diagonal over box diagonal
        // False when the box has no area or no ring around it.
        bool usable() const;
    };
    static Layout layout(int cols, int rows, int x1, int y1, int x2, int y2);

    // The zero-centre smoothing kernel (weights summing to 1) of
    // getRegularizedSegmentation for a working width of `cols`.
    static cv::Mat neighbourKernel(int cols);

    // Foreground (first) and background (second) maps of the clamped box,
    // x2 - x1 columns by y2 - y1 rows, element (0, 0) at pixel (x1, y1); each
    // element pair sums to about 2. Empty priors mean 0.5 everywhere, empty
    // weights the built-in kernel. Both maps are empty when the box has no
    // area or no background ring around it.
    static std::pair<cv::Mat, cv::Mat> computePosteriors(std::vector<cv::Mat>& imgChannels, int x1, int y1, int x2,
                                                         int y2, cv::Mat weights, cv::Mat fgPrior, cv::Mat bgPrior,
                                                         const Histogram& fgHistPrior, int numBins);

    // Smooths posteriors and priors together (up to 50 rounds); the priors
    // are updated in place.
    static std::pair<cv::Mat, cv::Mat> getRegularizedSegmentation(cv::Mat& fgPost, cv::Mat& bgPost,
                                                                  cv::Mat& fgPrior, cv::Mat& bgPrior);
};
