#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Settings of the Hessian scale space; the defaults are the frame detector's.
struct HessianSettings {
    int upscale = 0;                      // > 0: double the input before the first octave
    int scalesPerOctave = 3;              // levels searched per octave
    float baseSigma = 1.6f;               // blur of the first level of every octave
    float responseThreshold = 3.4133332f; // sensitivity, about 0.04 * 256 / 3
    float edgeRatio = 10.0f;              // largest accepted ratio of principal curvatures
    int border = 5;                       // pixels ignored along each level border, >= 2
    int extremaRadius = 0;                // half-width of the extremum window when enabled
    bool useExtremaRadius = false;
};

// Receiver of the keypoints found by HessianDetector. Position and scale are in
// input-image pixels; type 0 bright blob, 1 dark blob, 2 saddle.
class HessianKeypointCallback {
public:
    virtual void onHessianKeypointDetected(const cv::Mat& image, float x, float y, float s,
                                           float pixelSpacing, int type, float response) = 0;

protected:
    ~HessianKeypointCallback() = default;
};

// Blob detector on the scale-normalised determinant of the Hessian, searched
// over a Gaussian scale space octave by octave. All images are CV_32F, one channel.
class HessianDetector {
public:
    explicit HessianDetector(const HessianSettings& par);

    // Keypoints go to keypointCallback by octave, level, row, then column.
    void detectPyramidKeypoints(const cv::Mat& image);
    void detectOctaveKeypoints(const cv::Mat& firstLevel, float pixelSpacing, cv::Mat& nextOctaveFirstLevel);
    // Searches curResponse (between lowResponse and highResponse) for extrema.
    void findLevelKeypoints(float levelSigma, float pixelSpacing);
    // Refines one candidate to sub-pixel position and sub-level scale, filters it
    // and hands it to the callback.
    void localizeKeypoint(int r, int c, float levelSigma, float pixelSpacing);
    // Determinant of the Hessian times norm^2; the one-pixel frame is 0.
    cv::Mat hessianResponse(const cv::Mat& image, float norm);

    HessianKeypointCallback* keypointCallback = nullptr; // not owned; null drops keypoints
    HessianSettings par;
    float edgeScoreLimit; // (edgeRatio + 1)^2 / edgeRatio
    float finalLimit;     // responseThreshold^2
    float positiveLimit;  // 0.8 * responseThreshold^2
    float negativeLimit;  // -0.8 * responseThreshold^2
    cv::Mat visited;      // CV_8U, positions of this octave that already gave a keypoint
    cv::Mat lowerLevelImage; // blurred level below the searched one
    cv::Mat levelImage;      // blurred level being searched
    cv::Mat lowResponse, curResponse, highResponse;
    // False computes the responses and searches for extrema with the plain
    // loops only: the reference the vectorised paths (taken where the
    // processor has AVX2) are checked against.
    bool vectorised = true;

private:
    // Storage of one octave, kept from image to image so that a frame of the
    // same size allocates nothing: its first level, the level images it
    // rotates through, the three responses and the visited map.
    struct Octave {
        cv::Mat first;
        cv::Mat levels[3];
        cv::Mat responses[3];
        cv::Mat visited;
    };
    std::vector<Octave> octaves_;
    int octave_ = 0; // the octave being searched
    // Extremum candidates of the level being searched, one list per band of rows.
    std::vector<std::vector<cv::Point>> candidates_;
};

// True when no value of the (2 radius + 1)^2 window at (r, c) is strictly greater.
bool isMax(float value, const cv::Mat& im, int r, int c, int radius);
// True when no value of the window is strictly smaller.
bool isMin(float value, const cv::Mat& im, int r, int c, int radius);
// ptr points at the level image pixel; 2 saddle when value < 0, else 0 bright, 1 dark.
int getHessianPointType(float* ptr, float value);
// Solves A x = b in place (A row-major 3x3, b becomes x) by Gaussian elimination
// with partial pivoting; a singular A gives infinities or NaNs.
void solveLinear3x3(float* A, float* b);
cv::Mat gaussianBlur(cv::Mat image, float sigma);
void gaussianBlurInplace(cv::Mat& image, float sigma);
// Every second pixel of every second row.
cv::Mat halfImage(const cv::Mat& image);
// Bilinear enlargement by 2; the last row and column repeat their neighbour.
cv::Mat doubleImage(const cv::Mat& image);
