#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

// Same size, type and bytes (any two empty matrices count as the same).
bool sameContent(const cv::Mat& a, const cv::Mat& b);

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
    // Builds the index of `train` (not empty) or keeps it. Not for use by
    // two threads at once.
    void prepare(const cv::DescriptorMatcher& matcher, const cv::Mat& train);
    // The matches of query rows [rows.start, rows.end) through the prepared
    // index, with queryIdx counted from the query's first row: the plain
    // call's matches for those rows.
    void search(const cv::Mat& query, cv::Range rows, std::vector<cv::DMatch>& matches) const;

private:
    const cv::DescriptorMatcher* source_ = nullptr; // the matcher it was cloned from
    cv::Mat train_;                                  // copy of the set the index was built on
    uint64 stateBefore_ = 0;                         // generator state before building
    uint64 stateAfter_ = 0;                          // and after
    cv::Ptr<cv::DescriptorMatcher> trained_;
};
