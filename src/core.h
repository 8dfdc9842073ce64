#pragma once

#include <array>
#include <iostream>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/colortracker/colortracker.h"
#include "src/colortracker/histogram.h"
#include "src/context.h"
#include "src/detector/detector.h"
#include "src/explanation.h"
#include "src/fot/fot.h"
#include "src/hmm/hmm.h"
#include "src/kcf/kcf.h"
#include "src/properties.h"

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
    Explanation explanation;             // how the last frame's output was decided

    // Wall-clock seconds of the last frame's stages. On the worker: each
    // tracker and the three together, then (after the detector's ORB-based
    // sets) the observations. On the caller: the Hessian keypoints, waiting
    // for the worker after them, detection, and the decision (the HMM's
    // update, part of it, also on its own).
    struct StageSeconds {
        double trackers = 0, preprocess = 0, detection = 0, decision = 0;
        double fot = 0, kcf = 0, color = 0, join = 0, observe = 0, hmm = 0;
    } stageSeconds;

    // Where the diagnostic lines of the core and its components go; nullptr
    // discards them. Read by every init and track.
    std::ostream* diagnostics = &std::cout;
    // Seed of the core's rand()-compatible generator, applied by every init;
    // 1 draws what an unseeded process draws.
    unsigned seed = 1;

    // Starts (or restarts) tracking `box`; a restarted core repeats a fresh one.
    void init(cv::Mat& image, BBox& box, Properties& properties);
    // The trackers run on the core's worker thread beside the detector. An
    // exception on either thread is rethrown here once both are done with
    // the frame; the core then needs init before it tracks again.
    BBox track(cv::Mat& image);
    // Whether the last frame was tracked without the detector (see
    // core_adaptiveDetection and core_restWhileLost).
    bool detectorRested() const { return detectorRest_ > 0; }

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
    // The context to install on the core's threads, with the current sink.
    QuorumContext* enter();

    // The FoT, KCF and colour boxes of the frame, in tracker order.
    using TrackerBoxes = std::array<BBox*, 3>;

    // The box's quadrilateral warped onto the template grid.
    void warpToTemplate(const cv::Mat& gray, const BBox& box, cv::Mat& patch) const;
    // extractHist into `hist`, reusing its storage.
    void fillHist(const cv::Mat& plane0, const cv::Mat& plane1, const cv::Mat& plane2, const BBox& box,
                  Histogram& hist);
    void observeInto(const cv::Mat& gray, const std::vector<cv::Mat>& planes, std::vector<double>& observations);
    // The worker's part of a frame.
    void runTrackers(cv::Mat& image);
    void updateHmm(bool detectorReset, const std::vector<int>& agreement, std::vector<double>& observations);
    // Two boxes agree when their overlap exceeds 0.5.
    bool agree(const BBox& a, const BBox& b) const;

    bool keepContinuity_ = false;        // see core_continuityWhenNoneCorrect
    double continuityMarginal_ = 0.0;    // see core_continuityMarginal
    bool majorityOverLone_ = false;      // see core_majorityOverLoneTracker
    bool majorityNeedsConfidence_ = false;  // see core_majorityNeedsConfidence
    bool blendAcceptedDetection_ = false;   // see core_blendAcceptedDetection
    bool moveTrackersToBlend_ = false;      // see core_moveTrackersToBlend
    bool evidenceWhenNoneCorrect_ = false;  // see core_evidenceWhenNoneCorrect
    bool reseatOutvoted_ = false;           // see core_reseatOutvotedTracker
    int neutralConfidence_ = 0;             // see core_neutralConfidence
    bool neverOverrule_ = false;            // see core_detectionNeverOverruled
    bool equalWeights_ = false;             // see core_equalWeights
    bool imageQuadrantOverlap_ = false;  // the first release's overlap (see core_overlapAcrossBorder)
    int adaptiveDetection_ = 0;          // core_adaptiveDetection
    double adaptiveConfidence_ = 1.0;    // core_adaptiveConfidence
    int restWhileLost_ = 0;              // core_restWhileLost
    int detectorRest_ = 0;               // frames in a row the detector has sat out
    int restAllowed_ = 0;                // frames in a row it may sit out, as the last frame left it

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
    // A tracker left out of an answer that two agreeing trackers make, and
    // agreeing with neither, is moved onto the answer: left where it drifted
    // it keeps disagreeing, and the HMM may come to trust it there.
    void reseatOutvotedTracker(const TrackerBoxes& trackers, BBox& output, cv::Mat& image, const cv::Mat& gray);
    // The box of the one tracker flagged correct, or the null box.
    BBox soleCorrectTracker(const TrackerBoxes& trackers) const;
    BBox blendStateTrackers(const TrackerBoxes& trackers, BBox output) const;
    BBox blendTrackers(const TrackerBoxes& trackers, const std::array<bool, 3>& takesPart) const;
    // The weight of the `count`-th box averaged into an answer (the first is
    // taken whole): half, or with equal weights the share that keeps a plain mean.
    double blendWeight(int count) const;
    // The tracker with the highest marginal (the last of equal ones), -1
    // when no marginal is a number.
    int mostProbableTracker() const;
    // With none held correct and none agreeing, the marginals are all near
    // zero and pick a tracker by noise, so the answer jumps between boxes;
    // the tracker overlapping the last answer most keeps it on one (the
    // marginals decide when none overlaps it, or when the highest is at
    // least continuityMarginal_ and so still means something).
    int closestToLastOutput(const TrackerBoxes& trackers) const;
    // Once the HMM holds none correct it stays there (nothing leaves that
    // state) and its marginals can vanish altogether, while this frame's
    // observations may still single out one tracker clearly: the tracker
    // whose being the only correct one explains them best (the marginals
    // decide when no such likelihood is a positive number).
    int mostLikelyAlone(const std::vector<double>& observations) const;
    // The two trackers that agree with each other when the HMM holds correct
    // only the third, which agrees with neither (all false otherwise). A
    // flock drifted onto static background keeps a high confidence and
    // outweighs two trackers still together on the target; two independent
    // trackers agreeing by chance is the less likely story. With
    // majorityNeedsConfidence_, not where one of the two reports confidence 0
    // (observations: this frame's, the confidences third per tracker).
    std::array<bool, 3> majorityAgainstLoneState(bool fk, bool fc, bool kc,
                                                 const std::vector<double>& observations) const;
    // From which pairs agree (flock-KCF, flock-colour, KCF-colour): the
    // tracker agreeing with neither other while those two agree, else -1.
    static int loneTracker(bool fk, bool fc, bool kc);

    // Per-frame buffers, kept so that a frame allocates none of them anew.
    std::vector<int> histValues_[3];
    std::vector<double> histWeights_;
    Histogram blankHist_{16, 256};  // never filled
    Histogram hist_{16, 256};
    cv::Mat gray_, patch_, match_;
    std::vector<cv::Mat> planes_;
    std::vector<double> observations_;
    std::vector<cv::Point_<float>> inside_, whole_;
    cv::Mat* frame_ = nullptr;  // the frame the worker is tracking in
    bool binarySetsOnWorker_ = false;  // the worker finds the detector's ORB-based sets after the trackers

    // Held apart so that the core stays movable: its generator state points
    // into itself, and the worker outlives no context.
    std::unique_ptr<QuorumContext> context_ = std::make_unique<QuorumContext>();
    std::unique_ptr<Worker> worker_;  // started by the first track
};

// The frame in grey (RGB weights for a colour frame, a copy otherwise).
void coreGray(const cv::Mat& image, cv::Mat& gray);
// Three 8-bit planes of the frame; a grey frame gives its plane three times.
void corePlanes(const cv::Mat& image, std::vector<cv::Mat>& planes);
