// Quorum as a library: one tracker object per target, used like OpenCV's
// trackers. This header and export.h are all an application includes.
#pragma once

#include <array>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorum/export.h"

namespace quorum {

// What a call rejected, and why (the message names the input at fault).
class QUORUM_EXPORT Error : public std::runtime_error {
public:
    enum class Code {
        InvalidFrame,    // empty, not 8-bit, or neither grey nor 3-channel
        FrameMismatch,   // size or channel count differs from the first frame
        InvalidBox,      // refused as a start: not finite, negative size, no area, off or far
                         // larger than the image, or an image too small to track in
        NotInitialized,  // update before init
        InvalidOptions,  // a configuration file or value that cannot be used
    };
    Error(Code code, const std::string& message);
    ~Error() override;
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// The target on one frame.
struct Result {
    cv::Rect2d box;                       // axis-aligned bounds of the polygon
    std::array<cv::Point2f, 4> polygon;   // corners clockwise on screen from the top-left
    double confidence = 0;                // 0..1: 1 for an accepted detection, else the trackers' belief
    bool found = false;                   // false when the tracker has no box to give
};

// How the last update decided, for finding out why a run failed.
struct Explanation {
    enum class Detection {
        Rejected,  // the detector found no box good enough
        Accepted,  // the answer, and the trackers' new position
        Skipped    // outvoted by trackers the HMM trusts
    };
    enum class Source { Detection, Trackers, Previous };

    std::array<Result, 3> trackers;  // the flock of trackers, KCF, colour: their own boxes before the decision
    Result detection;                // found when the detector fired (confidence unused)
    Detection detectionUse = Detection::Rejected;
    Source source = Source::Previous;  // Previous: nothing to answer with, the last answer stands
    int chosen = 0;                  // bit k set when tracker k's box is part of the answer (with Detection: averaged into it)
    int hmmState = 0;                // bit k set when the HMM holds tracker k correct
    std::array<double, 3> marginals{};  // per tracker, the HMM's probability that it is correct
};

class QUORUM_EXPORT Tracker {
public:
    struct Options {
        // A configuration file in the format `quorum-trax --config` reads
        // (OpenCV FileStorage YAML/XML/JSON); "" for the compiled-in defaults.
        std::string configFile;
        // Keys set on top of the file or the defaults, each value written as
        // in the file ({"fot_klt_winSize", "11"}). Any key the configuration
        // knows may be given.
        std::map<std::string, std::string> values;
        // The configuration that reproduces the original tracker exactly;
        // takes no file or values.
        bool reference = false;
        // Where the tracker's diagnostic lines go; none by default.
        std::ostream* diagnostics = nullptr;
        // Seeds every random generator of the tracker on each init; 1 gives
        // what a fresh process gives.
        unsigned seed = 1;

        // Options for the exact reference configuration.
        static Options exactReference();
    };

    // Throws Error(InvalidOptions) for a configuration it cannot use.
    Tracker();
    explicit Tracker(const Options& options);
    ~Tracker();
    Tracker(Tracker&&) noexcept;
    Tracker& operator=(Tracker&&) noexcept;
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Starts (or restarts, as a fresh tracker would) on a BGR or grey CV_8U
    // frame. The box is read as the server reads a rectangle region: x, y,
    // width and height each truncated toward zero.
    void init(const cv::Mat& frame, const cv::Rect2d& box);
    // The same from the target's four corners in any order; any other count
    // of vertices stands for their bounding rectangle.
    void init(const cv::Mat& frame, const std::vector<cv::Point2d>& polygon);
    // The target on the next frame, which must match the first in size and
    // channel count.
    Result update(const cv::Mat& frame);

    // How the last update decided; Error(NotInitialized) before the first
    // update after init.
    Explanation explanation() const;
    bool initialized() const noexcept;
    const Options& options() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The library's version, "major.minor.patch".
QUORUM_EXPORT std::string version();

}  // namespace quorum
