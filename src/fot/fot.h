#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/fot/cellstructure.h"
#include "src/properties.h"

// Flock-of-trackers tracker: a grid of local optical-flow trackers whose
// reliable members vote, by median flow, on one motion of the box.
class FoTTracker {
public:
    BBox bbox;                 // current box of the target
    double confidence = 0.0;   // in [0, 1]; 1 after initialisation
    cv::Mat prevGray;          // 8-bit grey previous frame
    std::unique_ptr<LTStructureIface> structure;  // always a CellStructure

    // Pyramidal Lucas-Kanade settings.
    int kltWinSize = 9;   // window width and height
    int kltMaxLevel = 5;  // highest pyramid level, counted from 0
    int kltCount = 20;    // iteration limit
    double kltEps = 0.03;
    bool fbEnabled = false;       // runs the backward pass for the FB predictor
    double ransacThrSquare = 1.0;  // squared pixel distance of an inlier local tracker

    void initTracker(cv::Mat& image, BBox& box, Properties& properties);
    // Moves bbox and sets confidence from the motion since the previous frame.
    void track(cv::Mat& image);
    // Puts the flock on an accepted detection `box` (confidence 1). A flock
    // that agreed with it follows the box, keeping what its trackers learnt,
    // unless fewer than two tentative inliers are left; one that did not
    // agree restarts on the box, from `gray`, the current frame in grey.
    void setTrackerPosition(BBox& box, bool agreed, const cv::Mat& gray);

private:
    // Builds the optical-flow pyramid of the current grey frame and makes
    // prevPyr that of prevGray, reusing the last frame's when it still fits.
    void preparePyramids(const cv::Mat& current);

    // Per-frame buffers, reused across frames.
    cv::Mat gray;       // grey conversion of a colour frame
    cv::Mat prevStore;  // owned storage behind prevGray
    // Image pyramids with their derivatives, as the optical flow builds them
    // from plain images; the current one becomes the previous one next frame.
    std::vector<cv::Mat> prevPyr, curPyr;
    std::vector<cv::Point_<float>> pts1, pts2, backPts;
    std::vector<unsigned char> status, backStatus;
    std::vector<float> err, backErr;
    std::vector<int> tentatives;
};
