// Tests of the kd-forest against OpenCV's kd-tree matcher: the same nearest
// rows and distances to the bit, and the same draws from the generator.
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/flann.hpp>

#include "src/detector/kdforest.h"
#include "src/detector/trainedmatcher.h"

namespace {

// Random rows, half of them pulled towards an earlier row and some repeated,
// so that near neighbours and exact ties exist.
cv::Mat rows(int count, int cols, uint64 seed, float scale = 255.0f)
{
    cv::RNG rng(seed);
    cv::Mat m(count, cols, CV_32F);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, scale);
    for (int r = 0; r < count; r += 2)
        m.row(r) = m.row(r) * 0.1 + m.row(r / 2) * 0.9;
    for (int r = 3; r < count; r += 7)
        m.row(r - 1).copyTo(m.row(r));
    return m;
}

struct Case {
    int train, query, cols, trees, checks;
    float scale;
};

// Each case runs on a thread of its own, where the matcher's per-thread branch
// heap is new, as is the forest's scratch: both hold as many branches as the
// set has rows, so small sets show the same dropped branches too.
void expectTheMatchersNeighbours(const Case& c)
{
    const cv::Mat train = rows(c.train, c.cols, 11 + c.train, c.scale), query = rows(c.query, c.cols, 5, c.scale);
    cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(c.trees),
                                  cv::makePtr<cv::flann::SearchParams>(c.checks, 0.0f, true));
    cv::theRNG() = cv::RNG(77);
    std::vector<cv::DMatch> want;
    matcher.match(query, train, want);
    const uint64 matcherState = cv::theRNG().state;

    cv::theRNG() = cv::RNG(77);
    KdForest forest;
    forest.build(train, c.trees);
    EXPECT_EQ(cv::theRNG().state, matcherState);
    KdForest::Scratch scratch;
    for (int r = 0; r < query.rows; ++r) {
        int index;
        float distance;
        ASSERT_TRUE(forest.nearest(query.ptr<float>(r), c.checks, scratch, index, distance)) << "query " << r;
        EXPECT_EQ(index, want[r].trainIdx) << "query " << r;
        EXPECT_EQ(distance, want[r].distance) << "query " << r;
    }
}

TEST(KdForest, FindsTheKdTreeMatchersNeighbours)
{
    if (!kdForestMatchesFlann())
        GTEST_SKIP() << "OpenCV's kd-tree sums otherwise on this machine; the matcher's own index is used";
    const Case cases[] = {
        {1, 5, 128, 4, 32, 255},    // a single row: every query finds it
        {2, 9, 128, 4, 32, 255},
        {20, 200, 128, 4, 32, 255}, // fewer rows than checks: the branch heap fills
        {40, 60, 128, 4, 32, 255},
        {700, 400, 128, 4, 32, 255},
        {700, 200, 128, 4, 1, 255}, // one leaf per search
        {300, 200, 128, 1, 200, 255},
        {257, 100, 7, 4, 32, 255},  // a length that leaves a tail after the groups of four
        {500, 200, 128, 4, 32, 0.01f},
        {64, 50, 128, 4, 32, 0},    // every row the same: ties everywhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("train " + std::to_string(c.train) + " cols " + std::to_string(c.cols) + " trees " +
                     std::to_string(c.trees) + " checks " + std::to_string(c.checks));
        std::thread fresh(expectTheMatchersNeighbours, c);
        fresh.join();
    }
}

} // namespace
