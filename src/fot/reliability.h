#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "src/properties.h"

struct LocalTracker;

// Scores every local tracker after the optical flow of a frame. Each bit of
// predictorType switches one predictor on: 1 SSD, 2 NCC, 4 NH, 8 FB, 16 MMP.
// Not for concurrent use: the patch buffers are shared by all trackers.
class ReliabilityPrediction {
public:
    int predictorType = 0;
    cv::Mat patchPrev;  // 8-bit window around the start point in the previous frame
    cv::Mat patchCur;   // 8-bit window around the tracked point in the current frame
    cv::Mat nccResult;  // 1x1 float result of the patch comparison
    float nhSimilarityThrSquared = 0.0f;  // pixels squared

    // Takes the settings and allocates the patch buffers.
    void init(Properties& p);
    // Writes the enabled predictors' values into every tracker (grey frames).
    void predictReliability(cv::Mat& prev, cv::Mat& cur, std::vector<LocalTracker>& trackers);
    float computeNCCSimilarity(cv::Mat& prev, cv::Mat& cur, LocalTracker& t);
    // Probability of being an inlier next frame given the last state.
    float computeMarkovTransitionProb(LocalTracker& t);
    // Share of neighbour pairs whose motion predicts t's; NaN without a pair.
    float consistentNeighbourhood(LocalTracker& t);
    // out = 2x3 row-major (s cos, -sin, tx, sin, s cos, ty), to be applied to
    // offsets from the pair's old midpoint.
    void findSimilarityTwoPointsLSQ(LocalTracker* a, LocalTracker* b, std::vector<float>& out);

private:
    std::vector<float> pairMotion = std::vector<float>(6);  // reused by consistentNeighbourhood
};
