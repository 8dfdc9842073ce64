#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "tools/eval/polygon.h"

// A deterministic test sequence: a textured target on a textured background
// that translates, changes scale and rotates in the image plane, passes
// behind a bar (partial occlusion), darkens and brightens again (illumination
// change), and disappears behind a block (full occlusion) to reappear far
// from where it was hidden.
class SyntheticSequence {
public:
    struct Options {
        int frames = 150;
        cv::Size size{320, 240};
    };

    // The moments of the story, as fractions of the sequence.
    static constexpr double kBarStart = 0.30, kBarEnd = 0.42;
    static constexpr double kDarkStart = 0.48, kDarkEnd = 0.64;
    static constexpr double kHiddenStart = 0.72, kHiddenEnd = 0.80;

    struct Frame {
        cv::Mat image;    // 8-bit BGR
        Polygon truth;    // the target's exact outline, also while it is hidden
        cv::Mat visible;  // 8-bit mask: 255 where the target's own pixels show
    };

    explicit SyntheticSequence(const Options& options);
    SyntheticSequence() : SyntheticSequence(Options{}) {}

    int frames() const { return options_.frames; }
    // Frame `index` (0-based); the same index always gives the same frame.
    Frame frame(int index) const;

private:
    struct Pose {
        cv::Point2d centre;
        double scale, angle;  // angle in radians, clockwise on screen
    };
    Pose pose(double t) const;
    double time(int index) const;

    Options options_;
    cv::Mat background_;  // 8-bit BGR, frame-sized
    cv::Mat target_;      // 8-bit BGR, the target at scale 1
    cv::Mat occluder_;    // 8-bit BGR, frame-sized texture of the bar and block
};

// Writes the sequence in VOT layout: 00000001.jpg..., groundtruth.txt (one
// polygon per line) and a sequence file. Throws InputError when the folder
// cannot be written.
void write_synthetic_sequence(const std::string& dir, const SyntheticSequence::Options& options);
