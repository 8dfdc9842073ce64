#pragma once

#include <opencv2/core.hpp>

// Receiver of normalised shapes; part of the detector's interface, unused here.
class SimShapeCallback {
public:
    virtual void onSimShapeFound(const cv::Mat& image, float x, float y, float s, float pixelSpacing,
                                 int type, float response, int iterations) = 0;

protected:
    ~SimShapeCallback() = default;
};

// Cuts an upright square patch whose side follows the keypoint scale
// (translation and isotropic scaling only).
class SimShape {
public:
    SimShape(int patchSize, float measureRegionScale);

    // Fills patch around (x, y) at scale s; true when some sample fell outside img.
    bool normalize(const cv::Mat& img, float x, float y, float s);

    cv::Mat patch;            // patchSize x patchSize, CV_32F
    int patchSize;
    float measureRegionScale; // half side of the sampled square in units of s
};

// Samples res (CV_32F) from im (CV_32F) on the grid centred at (ofsx, ofsy) with
// the 2x2 row-major matrix (a11 a12; a21 a22), bilinearly; samples outside are 0.
// Returns true when some sample fell outside.
bool interpolate(const cv::Mat& im, float ofsx, float ofsy, float a11, float a12, float a21, float a22,
                 cv::Mat& res);
