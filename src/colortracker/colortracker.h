#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/colortracker/histogram.h"

// Follows the target by mean shift over joint colour histograms: colours
// typical of the target model and untypical of the background model pull the
// centre. One isotropic scale factor is estimated on the way and confirmed by
// running the search backwards on the previous frame.
//
// Grey frames are used as three equal planes. A tracker without models (an
// initial box without area) keeps its box; a final histogram window without
// area (a box beside the image) moves the box but keeps the models. Both
// report confidence 0.
class ColorTracker {
public:
    static constexpr int kBins = 16;    // histogram bins per channel
    static constexpr int kRange = 256;  // channel values 0 .. 255

    BBox bbox;  // current box, image coordinates, axis-aligned, not clipped to the image
    // Channels 0, 1, 2 of the current frame, 8-bit; empty Mats before init.
    std::vector<cv::Mat> planes = std::vector<cv::Mat>(3);
    // The previous frame's planes, in buffers of their own.
    std::vector<cv::Mat> prevPlanes = std::vector<cv::Mat>(3);
    Histogram scratchHist{kBins, kRange};  // foreground at init / repositioning, times the background weights
    Histogram fgModel{kBins, kRange};      // target colours
    Histogram bgModel{kBins, kRange};      // colours of the ring around the target
    double refWidth = 0;                   // pixels: box size at init or at the last foreground update
    double refHeight = 0;
    double confidence = 0;                 // of the last frame: 0 or in [0.1, 1]

    void init(const cv::Mat& image, const BBox& box);
    // (x1, y1), (x2, y2): the previous box's top-left and bottom-right corners.
    void track(const cv::Mat& image, double x1, double y1, double x2, double y2);
    // Moves onto `box` and blends the target model towards it with `weight`;
    // the background model is replaced when `resetBackground`.
    void setTrackerPosition(const BBox& box, bool resetBackground, bool updateForeground, double weight);

    // Fills `planes` with the frame's first three channels (a grey frame's one
    // channel three times), reusing their buffers.
    void preprocessImage(const cv::Mat& image);
    // Kernel-weighted histogram of the inclusive pixel box; a box one pixel
    // wide or high, or reversed on one axis, leaves `hist` untouched.
    void extractForegroundHistogram(int x1, int y1, int x2, int y2, Histogram& hist);
    // Unweighted histogram of the ring of half the box's size around it.
    void extractBackgroundHistogram(int x1, int y1, int x2, int y2, Histogram& hist);
    // Mean shift from the box (x1, y1)-(x2, y2) on `planes`; returns the new
    // centre, the scale factor and the iteration count (15 at most).
    cv::Point histMeanShiftIsotropicScale(double x1, double y1, double x2, double y2, double* scale,
                                          int* iterations = nullptr);

private:
    bool hasModels() const;
    // Foreground and background models from the pixel box, when it has area.
    void learnModels(int x1, int y1, int x2, int y2, bool resetBackground, bool updateForeground, double weight);

    // Mean-shift weight of every bin of the candidate window.
    void weighBins(double rhoF, double rhoB);
    // Per-column terms of the mean-shift window.
    void fillColumns(int xlo, int xhi, float cx, double ha, double a0);

    struct BinWeight {
        double w;         // pull of the colour, 0 when more background than target, NaN when absent
        bool background;  // the colour is more typical of the background model
    };
    struct Column {
        double nx2;  // squared offset from the centre relative to the window half width
        float fx;    // offset from the centre, pixels
        double rx2;  // squared offset relative to the base half width
    };

    // Reused across frames so that tracking allocates nothing.
    std::vector<double> columnTerm_;
    std::vector<BinWeight> binWeights_;
    std::vector<Column> columns_;
    Histogram candidate_{kBins, kRange};
    Histogram frameFg_{kBins, kRange};
    Histogram frameBg_{kBins, kRange};
};
