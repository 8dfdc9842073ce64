#pragma once

#include <string>

#include <opencv2/core.hpp>

// Configuration record: compiled-in defaults, optionally overridden by a file
// read through cv::FileStorage.
struct Properties {
    int fot_klt_winSize = 9;
    int fot_klt_maxLevel = 5;
    int fot_klt_count = 20;
    double fot_klt_eps = 0.03;
    int fot_ransac_transformationType = 1;
    int fot_ransac_maxIter = 1000;
    double fot_ransac_thrSquare = 1.0;
    double fot_ransac_prob = 0.99;
    double fot_markovThr = 0.5;
    double fot_nhThr = 0.17;
    double fot_nhSimilarityThrSquared = 2.0;
    int fot_predictorType = 22;
    int fot_templateSize = 20;
    int fot_confidenceMeasure = 0;
    int fot_numberOfLocalTrackers = 100;
    int hmm_learningWin = 100;
    int hmm_baumWelshNumIter = 3;
    // 1: boxes overlap wherever their edges cross; 0: crossings left of or
    // above the image are dropped, as the first release did.
    int core_overlapAcrossBorder = 1;
    // Hessian keypoints kept per frame, strongest response first; 0 keeps all,
    // as the first release did (about 1,700 at 640x480, twice as slow).
    int detector_hessianMaxKeypoints = 800;
    // Frames of more pixels than this are searched for Hessian keypoints at
    // half size (640x480 and smaller keep full size); 0 never, as the first
    // release did.
    int detector_hessianHalfAbovePixels = 307200;
    // Detector: kd-tree leaves visited per search of the Hessian set (FLANN
    // "checks", at least 1), and at most this many ORB keypoints per frame.
    int detector_flann_checks = 32;
    int detector_orb_nFeatures = 1000;  // the first release: 2000
    // Frames in a row the detector may sit out while the HMM holds every
    // tracker correct, each with a marginal of at least
    // core_adaptiveConfidence; 0 runs it on every frame, as the first release did.
    int core_adaptiveDetection = 0;
    double core_adaptiveConfidence = 0.95;
    // Frames in a row the detector may sit out while the HMM holds no tracker
    // correct and the last frame accepted no detection; 0 runs it on every
    // such frame, as the first release did.
    int core_restWhileLost = 0;
    // A detection replaces the Hessian set's background (whose kd-tree index
    // is then rebuilt, a few ms at 640x480) only once at least this many
    // detector frames have passed since that background was made; 1: at
    // every detection, as the first release did. The ORB-based sets' cost
    // nothing to replace and follow every detection.
    int detector_backgroundRefreshFrames = 1;

    // Accuracy settings, read quietly like the key above.
    // 1: a re-estimated observation model is adopted when it raises the
    // likelihood of the whole learning window (0: of its first frame only).
    bool hmm_scoreWholeWindow = false;
    // Frames' worth of weight the initial transition matrix keeps in each
    // re-estimation of a row (a Dirichlet prior); 0: none, so a short window
    // can set transitions it never saw to nearly 0 (the first release).
    double hmm_transitionPriorFrames = 10.0;
    // Smallest probability of every transition, kept at init and after each
    // re-estimation (rows renormalised). The initial matrix returns to the
    // all-correct state only from none-correct, and leaves none-correct, with
    // 1e-10, so a filter that once holds a tracker wrong hardly readmits it
    // before the next detection; 0: no floor (the first release).
    double hmm_transitionFloor = 0.0;
    // 1: the detector's background descriptors are replaced only when the
    // fusion core accepts the detection (0: whenever the detector fires).
    bool detector_backgroundOnAccept = false;
    // 1: a match is distinctive only when it is closer than the descriptor's
    // typical distance (0: also when it is much farther).
    bool detector_oneSidedDistinctiveness = false;
    // 1: when the HMM holds no tracker correct and no two agree, the answer is
    // the tracker closest to the last answer (0: the highest marginal, as the
    // first release did).
    bool core_continuityWhenNoneCorrect = true;
    // With core_continuityWhenNoneCorrect, the tracker with the highest
    // marginal still answers where that marginal is at least this: the
    // marginals have not vanished and still tell the trackers apart
    // (0: the last answer decides always).
    double core_continuityMarginal = 0.01;
    // 1: when the HMM holds correct only a tracker that agrees with neither of
    // the other two, and those two agree, the answer is those two (0: the lone
    // one, as the first release did).
    bool core_majorityOverLoneTracker = true;
    // 1: with core_majorityOverLoneTracker, the two agreeing trackers answer
    // only where neither reports confidence 0 (0: also then, as the first release).
    bool core_majorityNeedsConfidence = true;
    // 1: an accepted detection's answer is its box averaged, in equal parts,
    // with the trackers that agree with it (0: the detection's box alone, as
    // the first release).
    bool core_blendAcceptedDetection = true;
    // 1: with core_blendAcceptedDetection, the trackers are moved to that
    // blended box rather than to the detection's own (0: the detection's, as
    // the first release).
    bool core_moveTrackersToBlend = true;
    // 1: when the HMM holds no tracker correct and no two agree, the answer is
    // the tracker this frame's observations favour most as the one correct
    // (before core_continuityWhenNoneCorrect; 0: that key decides).
    bool core_evidenceWhenNoneCorrect = false;
    // 1: when the answer is two trackers that agree and the third agrees with
    // neither, the third is moved onto the answer, keeping its models (0: it
    // stays where it drifted until a detection is accepted).
    bool core_reseatOutvotedTracker = false;
    // Trackers whose HMM confidence observation is 0.5 (neutral under both
    // models) wherever they report any confidence, 0 where they report none
    // or too little of the box is in the image: bit 0 the flock, bit 1 KCF,
    // bit 2 colour. The trackers' own confidences are on scales that do not
    // compare across trackers (0: every confidence itself).
    int core_neutralConfidence = 3;
    // 1: an answer made of three trackers is their plain mean (0: each in
    // turn averaged half and half into it, so the colour tracker, last,
    // weighs as much as the other two together, as the first release did).
    bool core_equalWeights = false;
    // 1: a detection is never outvoted by the trackers the HMM trusts (0: it
    // is when two of them, or one and a tracker agreeing with it, lie elsewhere).
    bool core_detectionNeverOverruled = true;
    // 1: KCF sums its channels' cross spectra before one inverse transform
    // per kernel (0: one inverse per channel, the planes summed, as the first
    // release did); the same in exact arithmetic, rounded differently.
    bool kcf_mergeSpectra = true;
    // Scales KCF searches each frame (odd; 1: the target keeps the size it
    // was initialised with, as the first release did), the ratio between
    // neighbouring scales (above 1), and the factor (0 to 1) on the peak of
    // a scale other than the current one before the peaks are compared.
    int kcf_scales = 3;
    double kcf_scaleStep = 1.05;
    double kcf_scalePenalty = 0.98;
    // KCF searches its scales on one frame in this many (at least 1), the
    // first tracked frame included; the others try the current scale only.
    int kcf_scaleEvery = 1;
    // KCF learns from a frame only where its peak reaches this fraction of
    // the mean peak of the frames it learnt from (0 to 1), and reports
    // confidence 0 for one it does not; 0: from every frame (the first release).
    double kcf_learnRelativePeak = 0.5;
    // 1: KCF's window is widened to the next cell count whose transforms are
    // fast (0: the padded target's size, as the first release had it).
    bool kcf_fastWindow = false;

    Properties() = default;
    // Keys missing from the file (or a file that cannot be opened) keep their
    // defaults and are reported on standard output.
    explicit Properties(const std::string& path);
    // The same from the text of such a file, held in memory.
    static Properties fromText(const std::string& yaml);

    // The record that reproduces the first release's outputs bit for bit.
    static Properties reference();

private:
    // Reads every key from the storage (closed: all keys missing) and checks the values.
    void readFrom(cv::FileStorage& storage);
};

// Reads the top-level node `name` into `value`; a missing node keeps the value
// and prints a line saying so.
template <typename T, typename Storage>
void read(T& value, Storage& storage, const std::string& name);

template <>
void read<int, cv::FileStorage>(int& value, cv::FileStorage& storage, const std::string& name);
template <>
void read<double, cv::FileStorage>(double& value, cv::FileStorage& storage, const std::string& name);

namespace detail {

bool has_node(cv::FileStorage& storage, const std::string& name);
bool has_node(cv::FileNode& node, const std::string& name);

// Throws std::runtime_error unless value is 0 or 1.
void check_bool(int value, const std::string& name);

template <typename T>
void read_impl(T& value, cv::FileStorage& storage, const std::string& name);
template <typename T>
void read_impl(T& value, cv::FileNode& node, const std::string& name);

// A missing node reads as 0.
template <>
void read_impl<int>(int& value, cv::FileStorage& storage, const std::string& name);
template <>
void read_impl<bool>(bool& value, cv::FileStorage& storage, const std::string& name);
template <>
void read_impl<bool>(bool& value, cv::FileNode& node, const std::string& name);

}  // namespace detail
