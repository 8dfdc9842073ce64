#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/fot/reliability.h"
#include "src/properties.h"

// One local tracker of the flock; positions in image pixels.
struct LocalTracker {
    cv::Point_<float> position{0, 0};           // start of this frame's forward flow
    cv::Point_<float> trackedPosition{0, 0};    // result of the forward flow
    cv::Point_<float> backwardPosition{0, 0};   // result of the backward flow (FB predictor only)
    cv::Point_<float> canonicalPosition{0, 0};  // cell centre in the unit square
    cv::Point_<float> cellCenter{0, 0};         // cell centre in the image for the current box
    float mmp = 1.0f;      // Markov probability of being an inlier
    float ncc = 1.0f;      // patch correlation between the frames
    float nh = 1.0f;       // neighbourhood consistency
    float fbError = 0.0f;  // squared forward-backward error
    unsigned char status = 1;  // forward flow: 1 found, 0 lost
    float kltError = 0.0f;     // forward flow error (SSD predictor)
    int lastInlier = 1;        // 1 if an inlier of the last estimated motion
    float inlierToInlier = 1.0f;
    float outlierToInlier = 0.0f;
    float inlierCount = 1.0f;
    float outlierCount = 1e-5f;  // never 0, so the Markov ratios stay defined
    std::vector<LocalTracker*> neighbours;  // grid neighbours: left, up, right, down
};

// The local trackers of the flock and their bookkeeping.
class LTStructureIface {
public:
    std::vector<LocalTracker> localTrackers;

    virtual ~LTStructureIface() = default;
    virtual void initStructure(BBox& box, Properties& p) = 0;
    virtual void updatePosition(BBox& box) = 0;
    virtual void resetPosition(BBox& box) = 0;
    virtual void predictReliability(cv::Mat& prev, cv::Mat& cur) = 0;
    virtual void getTentativeInliersIdx(std::vector<int>& out) = 0;
    virtual void updateModels(std::vector<int>& inliers) = 0;
};

// A regular grid of cells over the box, one local tracker per cell, stored
// row by row; never resized after initStructure since neighbours point into it.
class CellStructure : public LTStructureIface {
public:
    ReliabilityPrediction predictor;
    float markovThr = 0.0f;
    float nhThr = 0.0f;
    int numTrackers = 0;  // gridRows * gridCols
    int gridRows = 0;
    int gridCols = 0;
    std::array<cv::Point2f, 4> unitSquare{};  // tl, tr, bl, br of the canonical square

    void initStructure(BBox& box, Properties& p) override;
    void updatePosition(BBox& box) override;
    // With reset every tracker restarts at its cell centre.
    void updatePosition(BBox& box, bool reset);
    // Clears every tracker's predictor values and statistics, then re-seeds all.
    void resetPosition(BBox& box) override;
    void predictReliability(cv::Mat& prev, cv::Mat& cur) override;
    // Indices of the found trackers that no enabled predictor rejects.
    void getTentativeInliersIdx(std::vector<int>& out) override;
    void updateModels(std::vector<int>& inliers) override;
    // 3x3 double perspective transform from unitSquare to the box corners.
    cv::Mat getCanonicalTransformation(BBox& box);
    // Whether the tracked position is still nearest its own cell centre (ties stay).
    bool isInCell(LocalTracker& tracker);
    void getNeighbourhood(int k, std::vector<LocalTracker*>& out);

private:
    std::vector<float> nccValues;       // reused by the NCC rank selection
    std::vector<unsigned char> marked;  // reused by updateModels
};

// Median of the non-NaN values (mean of the two middle ones for an even
// count); 0 when there is none. The argument is left as it is.
float median(const std::vector<float>& values);
