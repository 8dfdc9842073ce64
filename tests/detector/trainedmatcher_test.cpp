// Tests of the kept kd-tree index: searched in slices of rows, from two
// threads at once, it gives the plain matcher's matches.
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/flann.hpp>

#include "src/detector/trainedmatcher.h"

namespace {

const KdTreeParams kParams{4, 32};

cv::FlannBasedMatcher kdTreeMatcher()
{
    return cv::FlannBasedMatcher(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                 cv::makePtr<cv::flann::SearchParams>(32, 0.0f, true));
}

// Random rows, every other one pulled towards an earlier row so that
// near neighbours exist.
cv::Mat descriptors(int rows, uint64 seed)
{
    cv::RNG rng(seed);
    cv::Mat m(rows, 128, CV_32F);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 255.0);
    for (int r = 0; r < rows; r += 2)
        m.row(r) = m.row(r) * 0.1 + m.row(r / 2) * 0.9;
    return m;
}

void expectSameMatches(const std::vector<cv::DMatch>& want, const std::vector<cv::DMatch>& got)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].queryIdx, got[i].queryIdx) << "row " << i;
        EXPECT_EQ(want[i].trainIdx, got[i].trainIdx) << "row " << i;
        const bool bothNaN = std::isnan(want[i].distance) && std::isnan(got[i].distance);
        EXPECT_TRUE(bothNaN || want[i].distance == got[i].distance)
            << "row " << i << ": " << want[i].distance << " against " << got[i].distance;
    }
}

TEST(TrainedMatcherSlices, TwoThreadsGiveThePlainMatches)
{
    const cv::Mat train = descriptors(700, 3), query = descriptors(801, 4);
    cv::FlannBasedMatcher plain = kdTreeMatcher();
    cv::theRNG() = cv::RNG(99);
    std::vector<cv::DMatch> want;
    plain.match(query, train, want);
    const uint64 plainState = cv::theRNG().state;

    const cv::FlannBasedMatcher source = kdTreeMatcher();
    TrainedMatcher index;
    cv::theRNG() = cv::RNG(99);
    index.prepare(source, train, kParams);
    EXPECT_EQ(plainState, cv::theRNG().state) << "building drew otherwise than the plain call";
    std::vector<cv::DMatch> first, second;
    const int half = 333;
    std::thread other([&] { index.search(query, cv::Range(half, query.rows), second); });
    index.search(query, cv::Range(0, half), first);
    other.join();
    first.insert(first.end(), second.begin(), second.end());
    expectSameMatches(want, first);
}

// A kept index is searched only from the generator state it was built from.
TEST(TrainedMatcherSlices, KeptIndexMovesTheGeneratorAsABuildWould)
{
    const cv::Mat train = descriptors(300, 5), query = descriptors(50, 6);
    const cv::FlannBasedMatcher source = kdTreeMatcher();
    TrainedMatcher index;
    cv::theRNG() = cv::RNG(7);
    index.prepare(source, train, kParams);
    const uint64 afterBuild = cv::theRNG().state;
    std::vector<cv::DMatch> built;
    index.search(query, cv::Range(0, query.rows), built);

    cv::theRNG() = cv::RNG(7);
    index.prepare(source, train, kParams);
    EXPECT_EQ(afterBuild, cv::theRNG().state);
    std::vector<cv::DMatch> kept;
    index.search(query, cv::Range(0, query.rows), kept);
    expectSameMatches(built, kept);

    // From another state the index is built afresh: the plain call's matches from there.
    cv::theRNG() = cv::RNG(8);
    std::vector<cv::DMatch> want;
    kdTreeMatcher().match(query, train, want);
    cv::theRNG() = cv::RNG(8);
    std::vector<cv::DMatch> rebuilt;
    index.prepare(source, train, kParams);
    index.search(query, cv::Range(0, query.rows), rebuilt);
    expectSameMatches(want, rebuilt);
}

// A query row with a value that is not a number is ordered otherwise by the
// matcher: the forest declines it and the matcher's own index answers, built
// from the state the forest was built from and leaving the searching
// thread's generator alone.
TEST(TrainedMatcherSlices, DeclinedQueriesGetTheMatchersOwnAnswer)
{
    const cv::Mat train = descriptors(300, 8);
    cv::Mat query = descriptors(60, 9);
    query.row(3).setTo(std::numeric_limits<float>::quiet_NaN());
    query.at<float>(7, 100) = std::numeric_limits<float>::quiet_NaN();
    cv::theRNG() = cv::RNG(12);
    std::vector<cv::DMatch> want;
    kdTreeMatcher().match(query, train, want);
    const uint64 plainState = cv::theRNG().state;

    const cv::FlannBasedMatcher source = kdTreeMatcher();
    TrainedMatcher index;
    cv::theRNG() = cv::RNG(12);
    index.prepare(source, train, kParams);
    EXPECT_EQ(plainState, cv::theRNG().state);
    cv::theRNG() = cv::RNG(31);
    std::vector<cv::DMatch> got;
    index.search(query, cv::Range(0, query.rows), got);
    EXPECT_EQ(cv::RNG(31).state, cv::theRNG().state) << "searching moved the generator";
    expectSameMatches(want, got);
}

TEST(TrainedMatcherSlices, AnEmptySliceHasNoMatches)
{
    const cv::Mat train = descriptors(40, 1), query = descriptors(10, 2);
    const cv::FlannBasedMatcher source = kdTreeMatcher();
    TrainedMatcher index;
    index.prepare(source, train, kParams);
    std::vector<cv::DMatch> matches(3);
    index.search(query, cv::Range(4, 4), matches);
    EXPECT_TRUE(matches.empty());
}

} // namespace
