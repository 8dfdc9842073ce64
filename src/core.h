#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/colortracker/colortracker.h"
#include "src/colortracker/histogram.h"
#include "src/detector/detector.h"
#include "src/fot/fot.h"
#include "src/hmm/hmm.h"
#include "src/kcf/kcf.h"
#include "src/properties.h"
#include "src/worker.h"

// The fusion core: three short-term trackers and a detector, judged by an
// online HMM. Trackers are numbered 0 = fot, 1 = kcf, 2 = colorTracker.
class Core {
public:
    std::vector<BBox> boxes;  // this frame's detector, FoT, KCF and colour boxes
    FoTTracker fot;
    ColorTracker colorTracker;
    KCF_Tracker kcf;
    HMMclass hmm;
    Detector detector;
    std::array<int, 2> templateSize{};  // width, height of grayTemplate
    cv::Mat grayTemplate;                // 8-bit grey appearance of the target
    Histogram colorHist{16, 256};        // colour reference of the target
    BBox lastOutput;                     // answer of the previous frame (the initial box at first)

    // Wall-clock seconds of the last frame's stages: the worker's three
    // trackers, keypoint extraction, detection, and observations + decision.
    struct StageSeconds {
        double trackers = 0, preprocess = 0, detection = 0, decision = 0;
    } stageSeconds;

    void init(cv::Mat& image, BBox& box, Properties& properties);
    BBox track(cv::Mat& image);

    // Kernel-weighted colour histogram of the box's (axis-aligned) rectangle.
    Histogram extractHist(cv::Mat& plane0, cv::Mat& plane1, cv::Mat& plane2, BBox& box);

    // The nine HMM observations of boxes[1..3]: per tracker the template
    // similarity, the colour similarity and its confidence (0 when too little
    // of the box lies in the image).
    std::vector<double> observe(cv::Mat& gray, std::vector<cv::Mat>& planes);

    // Decides the frame's output from the detection and the trackers' boxes,
    // re-positioning trackers and feeding the HMM.
    BBox decide(BBox& det, BBox& detAxis, BBox& fotBox, BBox& kcfBox, BBox& colorBox,
                std::vector<double>& observations, cv::Mat& image, cv::Mat& gray, std::vector<cv::Mat>& planes);

private:
    // The FoT, KCF and colour boxes of the frame, in tracker order.
    using TrackerBoxes = std::array<BBox*, 3>;

    cv::Mat warpToTemplate(const cv::Mat& gray, const BBox& box) const;
    // Two boxes agree when their overlap exceeds 0.5.
    bool agree(const BBox& a, const BBox& b) const;

    bool imageQuadrantOverlap_ = false;
    Worker trackerWorker_;  // runs the three trackers beside the detector  // the first release's overlap (see core_overlapAcrossBorder)

    // Steps of decide. A detection that agrees with no tracker can be
    // outvoted by the trackers the HMM trusts.
    bool detectionOverruled(const BBox& det, const TrackerBoxes& trackers) const;
    // Re-positions the trackers on the detection, resets the HMM to the
    // trackers that agreed with it and blends it into the appearance references.
    BBox acceptDetection(BBox& det, BBox& detAxis, const TrackerBoxes& trackers, std::vector<double>& observations,
                         cv::Mat& image, cv::Mat& gray, std::vector<cv::Mat>& planes);
    void repositionTrackers(BBox& det, BBox& detAxis, const std::vector<int>& agreement, cv::Mat& image,
                            const cv::Mat& gray);
    void learnAppearance(const BBox& det, const cv::Mat& gray, std::vector<cv::Mat>& planes);
    // Without a detection: the HMM judges the trackers' mutual agreement and
    // the answer is made of the trackers it holds correct.
    BBox fuseTrackers(const TrackerBoxes& trackers, std::vector<double>& observations);
    // The box of the one tracker flagged correct, or the null box.
    BBox soleCorrectTracker(const TrackerBoxes& trackers) const;
    BBox blendStateTrackers(const TrackerBoxes& trackers, BBox output) const;
    BBox blendTrackers(const TrackerBoxes& trackers, const std::array<bool, 3>& takesPart) const;
    BBox mostProbableTracker(const TrackerBoxes& trackers) const;

    // Reused by extractHist so the per-frame histograms allocate no samples.
    std::vector<int> histValues_[3];
    std::vector<double> histWeights_;
    cv::Mat patch_;
};

// The frame in grey (RGB weights for a colour frame, a copy otherwise).
void coreGray(const cv::Mat& image, cv::Mat& gray);
// Three 8-bit planes of the frame; a grey frame gives its plane three times.
void corePlanes(const cv::Mat& image, std::vector<cv::Mat>& planes);
