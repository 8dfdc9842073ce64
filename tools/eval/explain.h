#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/eval/polygon.h"

// Quorum's own account of one frame, in image coordinates, for finding out
// why it failed: the boxes of its parts, the detection and what became of
// it, the HMM's state and the trackers the output came from.
struct FrameExplanation {
    enum class Detection { Rejected, Accepted, Skipped };
    enum class Source { Detection, Trackers, Previous };

    std::array<Polygon, 3> trackers;  // flock (FoT), KCF, colour, before the decision
    Polygon detection;                // empty when the detector found no box
    Polygon output;
    Detection detectionUse = Detection::Rejected;
    Source source = Source::Previous;
    int chosen = 0;                   // bit k for tracker k (with Source::Detection: averaged into its box)
    int hmmState = 0;                 // trackers the HMM holds correct, bit k for tracker k
    std::array<double, 3> marginals{};  // per tracker, the HMM's probability that it is correct
};

// Names of the parts, for columns and legends: flock, kcf, colour, detector.
const char* part_name(int part);
// Colour of each part in the plot and the video (BGR); part 3 is the detector.
cv::Scalar part_colour(int part);
const char* detection_name(FrameExplanation::Detection d);
// "previous", or the chosen trackers joined by '+' (after "detector" for an
// accepted detection, with the trackers averaged into its box).
std::string chosen_name(const FrameExplanation& e);
// The HMM state as three digits, flock first ("101": flock and colour correct).
std::string hmm_state_name(int state);

// One frame of a run: its explanation (none on initialisations and skipped
// frames) and its ground truth (empty when unknown).
struct ExplainedFrame {
    std::optional<FrameExplanation> explanation;
    Polygon truth;
};

// The per-frame table: overlaps with the ground truth of every part's box
// and of the output, the detection's fate, HMM state, chosen trackers and
// marginals. False when the file cannot be written.
bool write_explanation_csv(const std::string& path, const std::vector<ExplainedFrame>& frames);

// The same along the frames: overlap curves above, and strips of the HMM
// state, the chosen trackers and the detections below.
cv::Mat draw_timeline(const std::vector<ExplainedFrame>& frames, const std::string& title);
bool write_timeline(const std::string& path, const std::vector<ExplainedFrame>& frames, const std::string& title);

// Draws the parts' boxes in their colours (the chosen ones thick, the
// detection dashed unless accepted) and the HMM state in the top right corner.
void draw_explanation(cv::Mat& canvas, const FrameExplanation& e);
