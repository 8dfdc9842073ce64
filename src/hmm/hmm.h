#pragma once

#include <cfloat>
#include <vector>

#include <opencv2/core.hpp>

#include "src/properties.h"

// Online hidden Markov model whose hidden state says which trackers are
// currently correct. State s has the correct mask m = numStates - 1 - s;
// tracker k is correct when bit (numTrackers - 1 - k) of m is set, so state 0
// means every tracker is correct and the last state means none is.
// Observations are modelled per tracker and per observation by beta
// distributions, one set for a correct tracker and one for a wrong one.
class HMMclass {
public:
    // One beta observation model.
    struct BetaDistr {
        double a = 1.0;
        double b = 1.0;
        double norm = 1.0;  // B(a, b), kept in step with a and b
    };

    std::vector<bool> trackerCorrect;  // per tracker, correct in the latest published state
    std::vector<double> marginalProb;  // per tracker, probability of being correct after the latest forward step
    int currentState = 0;              // correct mask of the most probable state of the latest frame
    int numStates = 0;
    int numTrackers = 0;
    int numObservations = 0;
    int numObsPerTracker = 0;
    int frameCount = 0;          // frames processed since init
    int learningWindow = 0;      // frames re-estimated at most (whole segments)
    int baumWelchIterations = 0;
    // Re-estimated observation models are judged on the whole window rather
    // than on its first frame, whose observations are all 1 and cannot tell
    // models apart (Properties::hmm_scoreWholeWindow).
    bool scoreWholeWindow = false;
    // Weight in frames of the initial transitions in every re-estimated row
    // (Properties::hmm_transitionPriorFrames); 0 re-estimates from the window alone.
    double transitionPriorFrames = 0.0;
    // Smallest probability of any transition (Properties::hmm_transitionFloor);
    // 0 leaves the matrix as made and re-estimated.
    double transitionFloor = 0.0;
    cv::Mat initialTransition;   // the transition matrix init made
    cv::Mat transition;          // numStates x numStates CV_64F, row = from, column = to
    // Entries [0, numObservations): observation o when its tracker is correct;
    // [numObservations, 2 * numObservations): observation o when it is wrong.
    std::vector<BetaDistr> obsModels;
    // Frames whose state the detector forced; starts as [0]. Resets that no
    // later re-estimation window can reach are dropped, but the latest stays.
    std::vector<int> resetFrames;
    // Per-frame histories, entry entry(t) for frame t. They keep only the
    // frames a later re-estimation can reach (the last two learning windows):
    // older entries are emptied, and dropped from the front historyTrimFrames
    // at a time, so a long run holds a bounded history.
    std::vector<cv::Mat> alphas;          // forward variable per frame (numStates x 1 CV_64F)
    std::vector<cv::Mat> validStates;     // per frame, 1 for states the agreement allows
    std::vector<cv::Mat> betas;           // backward variable per frame
    std::vector<std::vector<double>> observations;  // per frame
    int historyStart = 0;        // frame of entry 0 of the histories
    int historyTrimFrames = 0;   // emptied frames dropped at once (set by init to learningWindow)

    size_t entry(int frame) const { return static_cast<size_t>(frame - historyStart); }

    // Must run before processNextFrame; of the configuration only
    // hmm_scoreWholeWindow, hmm_transitionPriorFrames and hmm_transitionFloor are read.
    void init(int numTrackers, int numObsPerTracker, Properties& properties);

    // One frame. Without a reset, agreement[i] has bit j set when trackers i
    // and j agree; with a reset, agreement[k] is 1 when tracker k agreed with
    // the accepted detection, and the parameters are re-estimated.
    void processNextFrame(bool detectorReset, std::vector<int> agreement, std::vector<double> observations);

    // Product of the normalised beta densities of the observations in `state`.
    // Observations beyond obs.size() are left out (their factor is 1).
    double fObs(int state, const std::vector<double>& obs, const std::vector<BetaDistr>& models) const;

    // Unnormalised beta density x^(a-1) (1-x)^(b-1).
    double betaDistribution(double x, const BetaDistr& d) const;

    static double beta(double a, double b);

    // Baum-Welch over the window of whole segments ending at the latest reset.
    void reestimateHMMParams();

    // Likelihood of frame resetFrames[index], if it lies in [from, to), in the
    // first state its forward variable gives positive weight.
    double computeHMMLikelihood(int index, int from, int to, const std::vector<BetaDistr>& models) const;

    // Log-likelihood of the observations of frames (from, to] under `models`
    // and the current transition matrix, each frame limited to the states it
    // allowed and the frame after a reset starting from the all-correct state.
    // -infinity when some frame has no probable state.
    double windowLogLikelihood(int from, int to, const std::vector<BetaDistr>& models) const;

private:
    // Empties the entries of the frame that has just left every future
    // re-estimation window, keeping their buffers for the next frames, and
    // drops emptied entries and unreachable resets from the front.
    void releaseUnreachableHistory();
    void dropReleasedHistory(int firstKept);
    // A numStates x 1 CV_64F vector filled with `value`, on a released
    // buffer where one is free, so a frame allocates nothing for its entries.
    cv::Mat stateVector(double value);
    std::vector<cv::Mat> spare_;  // released history buffers
    // Extremes and sum of a new forward variable, and its first most probable state.
    struct ForwardStep {
        double maxValue = 0.0;
        double minPositive = DBL_MAX;
        double sum = 0.0;
        int best = 0;
    };

    // Steps of processNextFrame.
    cv::Mat previousAlpha(int frame) const;
    int agreementOf(const std::vector<int>& agreement, int tracker) const;
    // False when two trackers correct in `state` do not agree.
    bool allowedByAgreement(int state, const std::vector<int>& agreement) const;
    ForwardStep forwardStep(const cv::Mat& prev, const std::vector<int>& agreement, const std::vector<double>& obs,
                            cv::Mat& next, cv::Mat& valid) const;
    void rescaleIfDrifting(ForwardStep& step, cv::Mat& next) const;
    void publishMarginals(const cv::Mat& next, const ForwardStep& step);
    // The state the detection forces: the trackers that agreed with it are correct.
    int forcedState(const std::vector<int>& agreement) const;
    void applyDetectorReset(int frame, const std::vector<int>& agreement, const std::vector<double>& obs,
                            cv::Mat& next, cv::Mat& valid);
    void appendTrackedFrame(cv::Mat& next, cv::Mat& valid);

    bool isCorrect(int state, int tracker) const;
    // Writes the correct mask of `state`, tracker 0 first.
    void printMask(int state) const;
};
