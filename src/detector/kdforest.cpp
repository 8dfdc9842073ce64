// Randomised kd-trees built and searched step for step as OpenCV's FLANN
// kd-tree index does for one nearest neighbour, so that the matches (and the
// generator's state after building) are the matcher's to the bit.
#include "src/detector/kdforest.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace {

// The matcher's training samples this many rows (and one more) for a split's
// mean and variance, and splits on one of this many dimensions of highest variance.
constexpr int kSampledRows = 100;
constexpr int kCandidateDimensions = 5;

// The matcher's rand_int(n): cv::theRNG()'s next value scaled to [0, n).
int randomBelow(int n)
{
    static_assert(INT_MAX == RAND_MAX, "the matcher draws next() & INT_MAX where RAND_MAX is INT_MAX");
    const int v = static_cast<int>(cv::theRNG().next() & INT_MAX);
    return static_cast<int>(double(n) * (v / (RAND_MAX + 1.0)));
}

// Its order of the branch heap: a min-heap through std::push_heap and std::pop_heap.
struct Greater {
    bool operator()(const KdForest::Scratch::Branch& x, const KdForest::Scratch::Branch& y) const { return y < x; }
};

} // namespace

void KdForest::build(const cv::Mat& data, int trees)
{
    CV_Assert(data.type() == CV_32F && data.rows > 0 && data.cols > 0 && trees >= 1);
    data_ = data;
    dims_ = data.cols;
    const int n = data.rows;
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0);
    mean_.assign(dims_, 0.0f);
    variance_.assign(dims_, 0.0f);
    nodes_.clear();
    nodes_.reserve(static_cast<size_t>(trees) * (2 * static_cast<size_t>(n) - 1));
    roots_.clear();
    // Each tree shuffles the order the previous one left, as the matcher's do.
    for (int t = 0; t < trees; ++t) {
        cv::randShuffle(order_);
        roots_.push_back(divide(order_.data(), n));
    }
}

int KdForest::divide(int* rows, int count)
{
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{*rows, 0.0f, -1, -1});
    if (count == 1)
        return id;
    int index, feature;
    float value;
    meanSplit(rows, count, index, feature, value);
    const int child1 = divide(rows, index);
    const int child2 = divide(rows + index, count - index);
    nodes_[id] = Node{feature, value, child1, child2};
    return id;
}

void KdForest::meanSplit(int* rows, int count, int& index, int& feature, float& value)
{
    std::fill(mean_.begin(), mean_.end(), 0.0f);
    std::fill(variance_.begin(), variance_.end(), 0.0f);
    const int sampled = std::min(kSampledRows + 1, count);
    for (int j = 0; j < sampled; ++j) {
        const float* v = row(rows[j]);
        for (int k = 0; k < dims_; ++k)
            mean_[k] += v[k];
    }
    for (int k = 0; k < dims_; ++k)
        mean_[k] /= sampled;
    for (int j = 0; j < sampled; ++j) {
        const float* v = row(rows[j]);
        for (int k = 0; k < dims_; ++k) {
            const float d = v[k] - mean_[k];
            variance_[k] += d * d;
        }
    }
    feature = selectDivision(variance_.data());
    value = mean_[feature];

    int lim1, lim2;
    planeSplit(rows, count, feature, value, lim1, lim2);
    if (lim1 > count / 2)
        index = lim1;
    else if (lim2 < count / 2)
        index = lim2;
    else
        index = count / 2;
    // All rows on one side (equal values): split the list in halves.
    if (lim1 == count || lim2 == 0)
        index = count / 2;
}

int KdForest::selectDivision(const float* variance) const
{
    int num = 0;
    size_t top[kCandidateDimensions];
    for (size_t i = 0; i < static_cast<size_t>(dims_); ++i) {
        if (num < kCandidateDimensions || variance[i] > variance[top[num - 1]]) {
            if (num < kCandidateDimensions)
                top[num++] = i;
            else
                top[num - 1] = i;
            int j = num - 1;
            while (j > 0 && variance[top[j]] > variance[top[j - 1]]) {
                std::swap(top[j], top[j - 1]);
                --j;
            }
        }
    }
    return static_cast<int>(top[randomBelow(num)]);
}

void KdForest::planeSplit(int* rows, int count, int feature, float value, int& lim1, int& lim2) const
{
    // From `left` on, moves the rows `before` holds for ahead of those `after`
    // holds for, swapping pairs from both ends as the matcher does, and
    // returns where the first kind ends.
    auto sweep = [&](int left, auto before, auto after) {
        int right = count - 1;
        for (;;) {
            while (left <= right && before(row(rows[left])[feature]))
                ++left;
            while (left <= right && after(row(rows[right])[feature]))
                --right;
            if (left > right)
                return left;
            std::swap(rows[left], rows[right]);
            ++left;
            --right;
        }
    };
    lim1 = sweep(0, [value](float x) { return x < value; }, [value](float x) { return x >= value; });
    lim2 = sweep(lim1, [value](float x) { return x <= value; }, [value](float x) { return x > value; });
}

float KdForest::squaredDistance(const float* a, const float* b) const
{
    // Four at a time, each group summed before it is added, as the matcher sums.
    float result = 0.0f;
    int k = 0;
    for (; k + 3 < dims_; k += 4) {
        const float d0 = a[k] - b[k], d1 = a[k + 1] - b[k + 1], d2 = a[k + 2] - b[k + 2], d3 = a[k + 3] - b[k + 3];
        result += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
    }
    for (; k < dims_; ++k) {
        const float d = a[k] - b[k];
        result += d * d;
    }
    return result;
}

bool KdForest::nearest(const float* query, int checks, Scratch& s, int& index, float& distance) const
{
    CV_Assert(!roots_.empty());
    const int n = data_.rows;
    if (static_cast<int>(s.checkedStamp.size()) < n)
        s.checkedStamp.resize(n, 0);
    if (++s.stamp == 0) {
        std::fill(s.checkedStamp.begin(), s.checkedStamp.end(), 0u);
        s.stamp = 1;
    }
    // The matcher keeps one branch heap per thread, reserved for the rows of
    // each index it searches and never shrunk, and drops a branch that finds
    // it full: the scratch's heap is kept and dropped from the same way.
    std::vector<Scratch::Branch>& heap = s.heap;
    heap.clear();
    if (heap.capacity() < static_cast<size_t>(n))
        heap.reserve(n);

    float worst = std::numeric_limits<float>::max();
    bool found = false, notANumber = false;
    int best = -1, checked = 0;
    // One descent from `node` to a leaf, leaving the branches not taken on the heap.
    auto descend = [&](int node, float mindist) {
        if (worst < mindist)
            return;
        for (;;) {
            const Node& at = nodes_[node];
            if (at.child1 < 0) {
                const int r = at.feature;
                if (s.checkedStamp[r] == s.stamp || (checked >= checks && found))
                    return;
                s.checkedStamp[r] = s.stamp;
                ++checked;
                const float d = squaredDistance(row(r), query);
                notANumber = notANumber || std::isnan(d);
                if (d < worst) {
                    worst = d;
                    best = r;
                    found = true;
                }
                return;
            }
            const float v = query[at.feature];
            const float diff = v - at.value;
            const int near = diff < 0 ? at.child1 : at.child2;
            const int far = diff < 0 ? at.child2 : at.child1;
            const float farDist = mindist + (v - at.value) * (v - at.value);
            if ((farDist < worst || !found) && heap.size() < heap.capacity()) {
                heap.push_back({far, farDist});
                std::push_heap(heap.begin(), heap.end(), Greater());
            }
            node = near;
        }
    };

    for (int root : roots_) {
        descend(root, 0.0f);
        if (checked >= checks && found)
            break;
    }
    while (!heap.empty()) {
        const Scratch::Branch branch = heap.front();
        std::pop_heap(heap.begin(), heap.end(), Greater());
        heap.pop_back();
        if (!(checked < checks || !found))
            break;
        descend(branch.node, branch.mindist);
    }
    if (!found || notANumber)
        return false;
    index = best;
    distance = std::sqrt(worst);
    return true;
}
