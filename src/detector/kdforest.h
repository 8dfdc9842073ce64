// A forest of randomised kd-trees over float descriptors that finds each
// query's nearest row as cv::FlannBasedMatcher with KDTreeIndexParams(trees)
// and SearchParams(checks, 0, true) does: built from the same draws of
// cv::theRNG(), searched in the same order, with the same float arithmetic,
// but without the matcher's per-query allocations, locks and result sets.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

class KdForest {
public:
    // What one thread's searches reuse, so that a search allocates nothing once warm.
    struct Scratch {
        struct Branch {
            int node;
            float mindist;
            bool operator<(const Branch& other) const { return mindist < other.mindist; }
        };
        std::vector<Branch> heap;
        std::vector<std::uint32_t> checkedStamp; // a row is checked where its stamp is the search's
        std::uint32_t stamp = 0;
    };

    // Builds the trees over the rows of `data` (CV_32F, at least one row),
    // drawing from cv::theRNG() as the matcher's training does. `data` must
    // outlive the forest unchanged.
    void build(const cv::Mat& data, int trees);

    // The nearest row to `query` within `checks` leaves: its index and its
    // distance (the matcher's: the square root of the squared L2 distance).
    // A scratch used by one thread only holds its branch heap as the matcher
    // holds that thread's. False where a distance was not a number, which the
    // matcher orders otherwise: the caller then asks the matcher.
    bool nearest(const float* query, int checks, Scratch& scratch, int& index, float& distance) const;

    bool empty() const { return roots_.empty(); }
    // Empties the forest and keeps its buffers for the next build.
    void clear()
    {
        roots_.clear();
        data_.release();
    }

private:
    struct Node {
        int feature; // the split's dimension, or for a leaf its row
        float value; // the split's value
        int child1;  // -1 for a leaf
        int child2;
    };

    int divide(int* rows, int count);
    void meanSplit(int* rows, int count, int& index, int& feature, float& value);
    int selectDivision(const float* variance) const;
    void planeSplit(int* rows, int count, int feature, float value, int& lim1, int& lim2) const;
    const float* row(int i) const { return data_.ptr<float>(i); }
    float squaredDistance(const float* a, const float* b) const;

    cv::Mat data_;
    int dims_ = 0;
    std::vector<int> order_;
    std::vector<Node> nodes_;
    std::vector<int> roots_;
    std::vector<float> mean_, variance_;
};
