#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "src/bbox.h"
#include "src/context.h"
#include "src/properties.h"
#include "src/detector/freak.h"
#include "src/detector/keypoints/simhessian.h"
#include "src/detector/trainedmatcher.h"

// Re-finds the target in a whole frame from a model of local features built on
// the first frame. Three feature sets, always indexed 0, 1, 2: Hessian
// keypoints with 128-float patch descriptors, ORB keypoints with FREAK
// descriptors, ORB keypoints with ORB descriptors. Every per-set container has
// three entries in that order.
class Detector {
public:
    Detector();

    // Takes the detector's settings (detector_* keys); call before init.
    void configure(const Properties& properties);

    // Builds the model from the first frame and its target box; the third
    // argument is not used (the threshold follows from the model's size).
    void init(cv::Mat& image, BBox& box, double minInliers);
    // Steps of init after the frame's features are computed: segmentation
    // mask, model and background partition, distance statistics, threshold.
    void buildModel(const cv::Mat& image, const BBox& box);

    // Keypoints and descriptors of the three sets for one 8-bit frame (BGR or grey).
    void preprocessFrame(cv::Mat& image);
    // preprocessFrame in steps, for a caller that has two threads of its own:
    // beginFrame first; unless it returns false (an empty frame) then
    // findHessianSet (set 0) and findBinarySets (the ORB-based sets, matched
    // at once) on two threads at once, the one that ends first building set
    // 0's indices as well; then endFrame.
    // The frame must outlive the steps.
    bool beginFrame(cv::Mat& image);
    void findHessianSet();
    void findBinarySets();
    void endFrame();
    // A thread of the caller's, idle while detectObject runs, that takes part
    // of set 0's search; nullptr: the detector's own.
    void lendThread(Worker* thread);

    // The model box mapped onto the current frame, or the all-zero box.
    // Call after preprocessFrame on the same frame.
    BBox detectObject();
    // Appends the accepted correspondences, ordered by set then frame
    // keypoint: model position (relative to the box centre), frame position,
    // descriptor distance, model index, frame index, set.
    void flannMatcherImg2Model_parallel(std::vector<cv::Point2f>& modelPoints, std::vector<cv::Point2f>& imagePoints,
                                        std::vector<double>& distances, std::vector<int>& modelIndices,
                                        std::vector<int>& imageIndices, std::vector<int>& featureSets);

    std::vector<cv::Mat> imgDescriptors = std::vector<cv::Mat>(3); // current frame; set 0 rows CV_32F x 128
    std::vector<std::vector<cv::KeyPoint>> imgKeypoints = std::vector<std::vector<cv::KeyPoint>>(3);
    BBox modelBox; // initial box, every corner minus its centre
    std::vector<cv::Mat> modelDescriptors = std::vector<cv::Mat>(3); // row r describes modelKeypoints[t][r]
    std::vector<cv::Mat> bgDescriptors = std::vector<cv::Mat>(3);    // keypoints outside the last detection
    // pt relative to the initial box centre, other fields as detected.
    std::vector<std::vector<cv::KeyPoint>> modelKeypoints = std::vector<std::vector<cv::KeyPoint>>(3);
    // Mean and deviation of each model descriptor's distances to first-frame descriptors.
    std::vector<std::vector<std::pair<double, double>>> modelDistStats =
        std::vector<std::vector<std::pair<double, double>>>(3);
    double minInliers = 0.0; // detection threshold, 0 ... 10
    int hessianMaxKeypoints = 0; // cap on set 0 per frame, strongest first; 0 keeps all
    int hessianHalfAbovePixels = 0; // larger frames: set 0 searched at half size; 0 never
    // Accuracy settings, off as configure's defaults leave them.
    bool oneSidedDistinctiveness = false;
    // The background of a detection waits for acceptDetection, so a detection
    // its user turns down leaves the background of the last accepted one.
    bool backgroundOnAccept = false;
    // Detector frames set 0's background lasts before a detection may
    // replace it (a new one costs a kd-tree index); 1: every detection.
    int backgroundRefreshFrames = 1;
    // Makes the last detection's background the one the ratio test uses
    // (with backgroundOnAccept; otherwise detectObject already did).
    void acceptDetection();
    std::vector<std::unique_ptr<cv::DescriptorMatcher>> matchers; // one per set, made by init

    // Wall-clock seconds of the last frame's stages, set by preprocessFrame
    // and detectObject.
    struct Seconds {
        double orb = 0;         // ORB keypoints and the two ORB-based descriptor sets
        double hessian = 0;     // set 0 found and described, beside the ORB sets
        double hessianWait = 0; // preprocessFrame's caller waiting for set 0 after its own work
        std::array<double, 3> matching{}; // per set, against the model and the background
        double estimation = 0;  // RANSAC and the box
    } seconds;

private:
    // Foreground and background matches of one set's frame descriptors.
    struct SetMatches {
        std::vector<cv::DMatch> foreground; // trainIdx: model row
        std::vector<cv::DMatch> background;
    };
    // The frame rows of a set searched in the background: their indices in
    // the frame, the rows themselves and their background matches (queryIdx
    // counted in rows).
    struct BackgroundQuery {
        std::vector<int> frameRows;
        cv::Mat rows, storage; // rows: the first rows of storage
        std::vector<cv::DMatch> matches;
    };
    // Copies of what a set was matched on in preprocessFrame, while set 0 was
    // still being found; detectObject uses those matches only if all is unchanged.
    struct EarlyInputs {
        bool matched = false;
        const cv::DescriptorMatcher* matcher = nullptr;
        cv::Mat frame, model, background;
        // What picked the rows searched in the background.
        std::vector<std::pair<double, double>> stats;
        bool oneSided = false;
    };

    // Whether set t has a model and a matcher.
    bool canMatch(int t) const;
    // The kd-tree parameters of set t's matcher, where it is the kd-tree matcher made by init.
    std::optional<KdTreeParams> kdTreeOf(int t) const;
    // Matches set t of the frame into matches_[t], as on a thread of its own.
    void matchSet(int t);
    // Set t's searches through its prepared indices, the rows split between
    // the calling thread and the second thread.
    void searchIndexed(int t, bool haveBackground);
    // search(rows, part) on the first half of rows here (part 0) and on the
    // second half on the second thread (part 1), if there is one.
    void splitRows(int rows, const std::function<void(cv::Range, int)>& search);
    // Set t's frame rows whose model match (in matches_[t]) is distinctive,
    // the only ones a background match can decide, into backgroundQueries_[t].
    BackgroundQuery& pickBackgroundRows(int t);
    // backgroundQueries_[t]'s matches as matches_[t]'s background, one per frame row.
    void spreadBackground(int t);
    // Matches the ORB-based sets and keeps what they were matched on.
    void matchEarly();
    bool earlyStillHolds(int t) const;
    // Builds set t's kd-tree indices ahead of its matching (a new background's
    // takes as long as searching it); nothing for the brute-force sets.
    void prepareIndices(int t);
    // prepareIndices(0) unless the other thread of the frame has already taken it.
    void claimIndices();
    // One entry per set in the per-set state below.
    void sizePerSetState();

    // Frame buffers kept between frames so their storage is reused.
    cv::Mat grayBuffer_;
    cv::Mat floatImage_; // grey values 0 ... 255, for the Hessian keypoints
    KdTreeParams kdTree_{4, 32}; // set 0's matcher: its trees, and the leaves visited per search
    cv::Ptr<cv::ORB> orb_;
    Freak freak_;
    std::unique_ptr<SimHessianDetector> hessian_; // set 0's detector and its buffers, made by the first frame
    // The detector's second thread, started by the first frame: finds set 0
    // beside the ORB sets, then searches half of set 0's rows.
    std::unique_ptr<Worker> helper_;
    Worker* lent_ = nullptr;  // see lendThread
    const cv::Mat* frame_ = nullptr;  // the frame beginFrame was given
    SetMatches laterRows_;  // the second thread's share of a set's matches
    std::vector<BackgroundQuery> backgroundQueries_; // per set
    // Set 0's indices taken this frame (held apart so the detector stays movable).
    std::unique_ptr<std::atomic<bool>> indicesClaimed_ = std::make_unique<std::atomic<bool>>(false);
    // Per set, the matcher's index of the model and of the background, kept
    // while they stay the same.
    std::vector<TrainedMatcher> modelIndex_;
    std::vector<TrainedMatcher> bgIndex_;
    std::vector<SetMatches> matches_;
    std::vector<EarlyInputs> early_;
    std::vector<cv::Mat> pendingBackground_; // the last detection's, until accepted
    int backgroundAge_ = 0; // detectObject calls since set 0's background was made
};
