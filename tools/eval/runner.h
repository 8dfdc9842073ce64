#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/eval/protocol.h"
#include "tools/eval/scoring.h"
#include "tools/eval/sequence.h"
#include "tools/eval/starts.h"
#include "tools/eval/trackers.h"

struct RunOptions {
    bool supervised = false;   // --reset
    Polygon initialRegion;     // --box; empty: the first ground-truth region
    std::string outputDir;     // the run's folder; each sequence gets <outputDir>/<name>/
    bool video = true;         // write the overlay video
    bool explain = false;      // --explain: per-frame account of trackers that give one
    Start start;               // a named start writes into <outputDir>/<name>/<start>/
};

// What one tracker did on one sequence.
struct TrackerResult {
    std::string name;
    std::vector<Polygon> regions;              // per frame; empty when none
    std::vector<Protocol::Outcome> outcomes;   // per frame
    std::vector<double> seconds;               // per frame: time of the call, 0 when skipped
    ScoreInput scoreInput;                     // empty of overlaps without a ground truth
    Score score;
    std::string error;  // why the tracker could not run the sequence (then it has no score); "" when it did
    bool failed() const { return !error.empty(); }
};

struct SequenceResult {
    std::string name;
    std::string start;  // the start's name; "" for the plain run
    int frames = 0;
    bool hasTruth = false;
    std::vector<TrackerResult> trackers;  // in the order they were chosen
    std::string videoPath;                // empty when no video was written
    std::string videoError;               // why the video could not be written
};

// Runs every tracker over the sequence in one pass, so all see the same
// decoded frames, from the start's frame and box (the first initialisation
// only; re-initialisations use the ground truth), and writes <name>/<tracker>.txt (VOT regions: 1 marks an
// initialisation, 2 a failure, 0 a skipped frame or no region),
// <name>/<tracker>_time.txt, _otb.txt, .scores and <name>/overlay.mp4, each
// under a temporary name until complete; with `explain`, also
// <name>/<tracker>_explain.csv and <name>/<tracker>_timeline.png for every
// tracker that explains itself, whose parts the video then shows (the first
// such tracker's). A tracker that throws, frames that cannot be read or
// change size, and files that cannot be written make the trackers concerned
// failed (TrackerResult::error) with what they had done written. `progress`
// is called once per frame.
SequenceResult run_sequence(const Sequence& sequence, const std::vector<TrackerChoice>& choices,
                            const RunOptions& options, const std::function<void()>& progress);
