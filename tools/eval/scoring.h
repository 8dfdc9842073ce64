#pragma once

#include <array>
#include <vector>

#include "tools/eval/polygon.h"

// The success curve's overlap thresholds 0, 0.05, ..., 1 (as in OTB).
constexpr int kSuccessThresholds = 21;
using SuccessCurve = std::array<double, kSuccessThresholds>;

// Threshold i of the success curve.
double success_threshold(int i);

// Fraction of overlaps strictly above each threshold; all zeros when empty.
SuccessCurve success_curve(const std::vector<double>& overlaps);

// Area under the success curve: its mean over the thresholds.
double success_auc(const SuccessCurve& curve);

// Fraction of centre errors (pixels) of at most `pixels`; 0 when empty.
double precision_at(const std::vector<double>& centreErrors, double pixels);

// Distance between the centres; infinite when the tracker gave no region.
double centre_error(const Polygon& region, const Polygon& truth);

// Scores of one tracker, over one sequence or pooled over several.
struct Score {
    int scoredFrames = 0;  // frames with a ground truth that the tracker was asked to track
    double meanOverlap = 0;
    int failures = 0;
    SuccessCurve success{};
    double auc = 0;
    double precision20 = 0;  // fraction of frames with centre error <= 20 px
    int calls = 0;           // initialisations and frames handed to the tracker
    double seconds = 0;      // time spent in those calls
    double fps() const { return seconds > 0 ? calls / seconds : 0; }
    // The VOT challenges' figures: accuracy is the mean overlap of the scored
    // frames that come at least kBurnIn frames after the last initialisation,
    // robustness the failures per 100 frames of the sequence.
    double accuracy = 0;
    int accuracyFrames = 0;
    double robustness = 0;
};

// Frames left out of the accuracy after each initialisation, counting the
// initialisation frame itself (never scored), as the VOT toolkit's burn-in.
constexpr int kBurnIn = 10;

// What one tracker did on one sequence, frame by frame, for scoring.
struct ScoreInput {
    std::vector<double> overlaps;      // scored frames only
    std::vector<double> centreErrors;  // same frames
    std::vector<int> frameIndex;       // same frames: their 0-based index in the sequence
    std::vector<int> sinceInit;        // same frames: frames since the last initialisation
    int frames = 0;                    // frames of the sequence (summed when pooled)
    int failures = 0;
    int calls = 0;
    double seconds = 0;
};

Score make_score(const ScoreInput& input);

// Pools the frames of several sequences (every frame weighs the same).
ScoreInput& operator+=(ScoreInput& into, const ScoreInput& more);
