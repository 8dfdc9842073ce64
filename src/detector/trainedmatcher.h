#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "src/detector/kdforest.h"

// Same size, type and bytes (any two empty matrices count as the same).
bool sameContent(const cv::Mat& a, const cv::Mat& b);

// The parameters a cv::FlannBasedMatcher was made with, KDTreeIndexParams(trees)
// and SearchParams(checks, 0, true), which let its searches be made by a KdForest.
struct KdTreeParams {
    int trees;
    int checks;
    bool operator==(const KdTreeParams& other) const { return trees == other.trees && checks == other.checks; }
};

// True where a KdForest gives a kd-tree matcher's matches and generator state
// on this machine (a one-time check on random rows: OpenCV might be built to
// sum otherwise); where not, TrainedMatcher keeps the matcher's own index.
bool kdForestMatchesFlann();

// matcher.match(query, train, matches) with the matcher's index of `train`
// kept between calls. Building a kd-tree index draws from OpenCV's per-thread
// generator, so a kept index is used only when the generator is in the state
// it was built from, and the generator is then moved on to where building it
// afresh would leave it: every result, and the generator, are those of the
// plain call. Searching draws nothing and each query row's match depends on
// that row alone, so a prepared index can be searched in slices of rows,
// from several threads at once.
class TrainedMatcher {
public:
    // Builds the index of `train` (not empty) or keeps it. Given the kd-tree
    // parameters `matcher` was made with, and float rows, the index is a
    // KdForest, and the matcher's own is built only if a search needs it.
    // Not for use by two threads at once.
    void prepare(const cv::DescriptorMatcher& matcher, const cv::Mat& train,
                 std::optional<KdTreeParams> kdTree = std::nullopt);
    // The matches of query rows [rows.start, rows.end) through the prepared
    // index, with queryIdx counted from the query's first row: the plain
    // call's matches for those rows.
    void search(const cv::Mat& query, cv::Range rows, std::vector<cv::DMatch>& matches) const;

private:
    cv::DescriptorMatcher& matcherIndex() const;

    const cv::DescriptorMatcher* source_ = nullptr; // the matcher it was cloned from
    cv::Mat train_;                                  // copy of the set the index was built on
    std::optional<KdTreeParams> kdTree_;             // the parameters the index was built with
    uint64 stateBefore_ = 0;                         // generator state before building
    uint64 stateAfter_ = 0;                          // and after
    KdForest forest_;
    // The matcher's own index; with a forest, built on the first search that needs it.
    mutable cv::Ptr<cv::DescriptorMatcher> trained_;
    mutable std::unique_ptr<std::once_flag> trainedOnce_;
};
