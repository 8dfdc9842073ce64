#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/eval/explain.h"
#include "tools/eval/polygon.h"

// One tracker as the runner drives it. Calls may throw std::exception; the
// runner then records no region for that frame.
class Tracker {
public:
    virtual ~Tracker() = default;
    // Starts (or restarts) on `image`, whose file is `path` (empty when the
    // frame came from a video). `rectangle`: the region was given as x, y, w, h
    // (a ground-truth rectangle line or --box) and is rect_polygon's corners.
    virtual void init(const cv::Mat& image, const std::string& path, const Polygon& region, bool rectangle) = 0;
    // The region on the next frame; empty when the tracker reports none.
    virtual Polygon track(const cv::Mat& image, const std::string& path) = 0;
    // How the last track call decided; false for trackers that cannot say.
    virtual bool explain(FrameExplanation&) const { return false; }
};

// What to run, as the command line named it.
struct TrackerChoice {
    enum class Kind { Quorum, Trax, Peer } kind;
    std::string name;     // column label and file name
    // Trax: the tracker's command line; Peer: the OpenCV tracker's name;
    // Quorum: its configuration file, or "" for the compiled-in defaults.
    std::string command;
};

// OpenCV's trackers, by the names the command line takes.
const std::vector<std::string>& peer_names();

// True when this build has the in-process Quorum tracker.
bool have_quorum();

// What a run record says of the tracker: its kind, command and version (the
// built-in Quorum's version, digests of the program and library it runs from
// and of its configuration file, a
// digest of a TraX tracker's executable, OpenCV's version for a peer).
std::string describe_tracker(const TrackerChoice& choice);

// `dir` is the sequence's result folder: it holds the frame files of TraX
// trackers run on a video and the built-in Quorum's diagnostics (quorum.log).
std::unique_ptr<Tracker> make_tracker(const TrackerChoice& choice, const std::string& dir);

// Implementations, one per kind of tracker.
std::unique_ptr<Tracker> make_peer(const std::string& name);
std::unique_ptr<Tracker> make_trax_tracker(const std::string& command, const std::string& scratchDir);
// Diagnostics go to the file `logPath` (truncated).
std::unique_ptr<Tracker> make_quorum(const std::string& configFile, const std::string& logPath);
