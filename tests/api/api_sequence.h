// Real frames for the end-to-end API tests, and the tracker run over them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "quorum/tracker.h"
#include "tools/eval/sequence.h"

namespace api_test {

using Polygons = std::vector<std::array<cv::Point2f, 4>>;

// The sequence folder's frame paths (the first `count`, or all) and its truth.
inline Sequence sequence(const std::string& name, size_t count = 0)
{
    Sequence s = load_sequence(std::string(QUORUM_DATA_DIR) + "/sequences/" + name);
    if (count && count < s.frames.size()) {
        s.frames.resize(count);
        s.truth.resize(count);
    }
    return s;
}

inline std::vector<cv::Mat> frames(const Sequence& s)
{
    std::vector<cv::Mat> out;
    for (const std::string& path : s.frames)
        out.push_back(cv::imread(path, cv::IMREAD_COLOR));
    return out;
}

// Starts on the first frame's truth and returns the polygons of the others.
inline Polygons track(quorum::Tracker& tracker, const std::vector<cv::Mat>& frames, const Polygon& start)
{
    tracker.init(frames[0], start);
    Polygons out;
    for (size_t i = 1; i < frames.size(); ++i)
        out.push_back(tracker.update(frames[i]).polygon);
    return out;
}

}  // namespace api_test
