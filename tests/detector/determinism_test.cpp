// Tests of the determinism (detector).
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/detector/detector.h"
#include "src/detector/rules.h"
#include "tests/detector/book_scene.h"
#include "tests/support/test_support.h"

namespace {

using detectortest::bookBox;

// Keeps the diagnostics out of the test output.
using QuietStdout = quorum_test::CoutCapture;

// The first two frames of vot_book; false unless both were read.
bool readBookFrames(cv::Mat& first, cv::Mat& second)
{
    first = detectortest::bookFrame(1);
    second = detectortest::bookFrame(2);
    return !first.empty() && !second.empty();
}

// The C library generator after `draws` draws from seed 7.
int drawAfter(long draws)
{
    std::srand(7);
    for (long i = 0; i < draws; ++i)
        std::rand();
    return std::rand();
}

// Only the shuffles of the model statistics draw from rand(): one draw per
// frame keypoint but the first, for every model row; feature extraction and
// matching draw nothing (the kd-tree uses OpenCV's own generator).
TEST(DetectorDeterminism, RandDrawsAreTheShufflesOnly)
{
    cv::Mat first, second;
    ASSERT_TRUE(readBookFrames(first, second));
    QuietStdout quiet;
    Detector detector;
    BBox box = bookBox();

    std::srand(7);
    detector.init(first, box, 5.0);
    const int afterInit = std::rand();
    long draws = 0;
    for (int t = 0; t < 3; ++t) {
        ASSERT_GT(detector.imgKeypoints[t].size(), 1u) << "set " << t;
        draws += detector.modelDescriptors[t].rows * static_cast<long>(detector.imgKeypoints[t].size() - 1);
    }
    ASSERT_GT(draws, 0);
    EXPECT_EQ(afterInit, drawAfter(draws));

    std::srand(7);
    detector.preprocessFrame(second);
    std::vector<cv::Point2f> modelPts, imgPts;
    std::vector<double> dist;
    std::vector<int> modelIdx, imgIdx, sets;
    detector.flannMatcherImg2Model_parallel(modelPts, imgPts, dist, modelIdx, imgIdx, sets);
    const int afterMatching = std::rand();
    EXPECT_EQ(afterMatching, drawAfter(0));
}

// Set t's accepted correspondences as the matchers give them when they index
// the model and the background afresh on a new thread.
void freshSet(const Detector& d, int t, std::vector<int>& imgIdx, std::vector<int>& modelIdx,
              std::vector<double>& dist)
{
    std::vector<cv::DMatch> fg, bg;
    std::thread([&] {
        d.matchers[t]->match(d.imgDescriptors[t], d.modelDescriptors[t], fg);
        d.matchers[t]->match(d.imgDescriptors[t], d.bgDescriptors[t], bg);
    }).join();
    for (size_t i = 0; i < fg.size(); ++i) {
        const std::pair<double, double>& s = d.modelDistStats[t][fg[i].trainIdx];
        if (0.8 * static_cast<double>(bg[i].distance) > fg[i].distance &&
            isDistinctive(fg[i].distance, s.first, s.second, d.oneSidedDistinctiveness)) {
            imgIdx.push_back(static_cast<int>(i));
            modelIdx.push_back(fg[i].trainIdx);
            dist.push_back(fg[i].distance);
        }
    }
}

void expectFreshMatches(Detector& d, const char* when)
{
    std::vector<cv::Point2f> modelPts, imgPts;
    std::vector<double> dist;
    std::vector<int> modelIdx, imgIdx, sets;
    d.flannMatcherImg2Model_parallel(modelPts, imgPts, dist, modelIdx, imgIdx, sets);
    for (int t = 0; t < 3; ++t) {
        std::vector<int> wantImg, wantModel;
        std::vector<double> wantDist;
        freshSet(d, t, wantImg, wantModel, wantDist);
        ASSERT_GT(wantImg.size(), 5u) << when << ", set " << t;
        const auto from = std::find(sets.begin(), sets.end(), t) - sets.begin();
        const auto to = from + std::count(sets.begin(), sets.end(), t);
        EXPECT_EQ(std::vector<int>(imgIdx.begin() + from, imgIdx.begin() + to), wantImg) << when << ", set " << t;
        EXPECT_EQ(std::vector<int>(modelIdx.begin() + from, modelIdx.begin() + to), wantModel) << when << ", set " << t;
        EXPECT_EQ(std::vector<double>(dist.begin() + from, dist.begin() + to), wantDist) << when << ", set " << t;
    }
}

// The matches stay those of a fresh index on a thread of its own across
// frames, and after the model or the background changed in place (set 0's
// kd-tree, and the ORB-based sets matched ahead while set 0 is found).
TEST(DetectorDeterminism, MatchesAreThoseOfAFreshIndex)
{
    cv::Mat first, second;
    ASSERT_TRUE(readBookFrames(first, second));
    QuietStdout quiet;
    Detector detector;
    BBox box = bookBox();
    std::srand(1);
    detector.init(first, box, 5.0);
    detector.preprocessFrame(second);
    // Far from every mean, so the ratio test alone decides and many matches show.
    for (int t = 0; t < 3; ++t)
        detector.modelDistStats[t].assign(detector.modelDistStats[t].size(), {1e9, 1.0});

    expectFreshMatches(detector, "first call");
    expectFreshMatches(detector, "second call");
    for (int t = 0; t < 3; ++t) {
        cv::Mat half = detector.bgDescriptors[t].rowRange(0, detector.bgDescriptors[t].rows / 2);
        if (t == 0)
            half *= 0.5;
        else
            cv::bitwise_not(half, half);
    }
    expectFreshMatches(detector, "background changed in place");
    for (int t = 0; t < 3; ++t) {
        cv::Mat row = detector.modelDescriptors[t].row(0);
        if (t == 0)
            row *= 0.5;
        else
            cv::bitwise_not(row, row);
    }
    expectFreshMatches(detector, "model changed in place");
    detector.preprocessFrame(first);
    expectFreshMatches(detector, "another frame");
    // The ORB-based sets' frame rows changed after the frame was prepared.
    for (int t = 1; t < 3; ++t)
        cv::bitwise_not(detector.imgDescriptors[t].row(3), detector.imgDescriptors[t].row(3));
    expectFreshMatches(detector, "frame rows changed in place");
}

struct DistinctRowsCase {
    const char* name;
    bool oneSided;
    // Statistics of every third model row (from the first) and of the others.
    std::pair<double, double> third, others;
};

class DistinctRows : public testing::TestWithParam<DistinctRowsCase> {};

// Only the rows whose model match is distinctive are searched in the
// background; the correspondences stay those of searching every row, whichever
// rows those are.
TEST_P(DistinctRows, MatchesAreThoseOfSearchingEveryRow)
{
    const DistinctRowsCase& c = GetParam();
    cv::Mat first, second;
    ASSERT_TRUE(readBookFrames(first, second));
    QuietStdout quiet;
    Detector detector;
    BBox box = bookBox();
    std::srand(1);
    detector.init(first, box, 5.0);
    detector.oneSidedDistinctiveness = c.oneSided;
    detector.preprocessFrame(second);
    for (int t = 0; t < 3; ++t)
        for (size_t m = 0; m < detector.modelDistStats[t].size(); ++m)
            detector.modelDistStats[t][m] = m % 3 == 0 ? c.third : c.others;
    expectFreshMatches(detector, c.name);
    detector.preprocessFrame(first);
    expectFreshMatches(detector, "another frame");
}

// {1e9, 1}: far from every mean, distinctive; {0, 1e9}: within any deviation,
// not distinctive; one-sided, {0, 1e-9} is distinctive only two-sided.
INSTANTIATE_TEST_SUITE_P(
    Detector, DistinctRows,
    testing::Values(DistinctRowsCase{"EveryRow", false, {1e9, 1.0}, {1e9, 1.0}},
                    DistinctRowsCase{"AllButEveryThird", false, {0.0, 1e9}, {1e9, 1.0}},
                    DistinctRowsCase{"OneSidedAllButEveryThird", true, {0.0, 1e-9}, {1e9, 1.0}}),
    [](const testing::TestParamInfo<DistinctRowsCase>& info) { return std::string(info.param.name); });

struct StepOrderCase {
    const char* name;
    bool hessianFirst;
};

class StepOrder : public testing::TestWithParam<StepOrderCase> {};

// Whichever of the two steps ends first builds set 0's indices; either way the
// correspondences are those of the whole call, also when the model's
// background changed since the last frame (a new index to build).
TEST_P(StepOrder, CorrespondencesEqualTheWholeCall)
{
    cv::Mat first, second;
    ASSERT_TRUE(readBookFrames(first, second));
    QuietStdout quiet;
    Detector whole, steps;
    BBox box = bookBox();
    std::srand(1);
    whole.init(first, box, 5.0);
    std::srand(1);
    steps.init(first, box, 5.0);
    for (Detector* d : {&whole, &steps}) {
        d->bgDescriptors[0] = d->bgDescriptors[0].rowRange(0, d->bgDescriptors[0].rows / 2).clone();
        d->modelDistStats[0].assign(d->modelDistStats[0].size(), {1e9, 1.0});
    }
    whole.preprocessFrame(second);
    ASSERT_TRUE(steps.beginFrame(second));
    if (GetParam().hessianFirst) {
        steps.findHessianSet();
        steps.findBinarySets();
    } else {
        steps.findBinarySets();
        steps.findHessianSet();
    }
    steps.endFrame();
    std::vector<cv::Point2f> modelPts[2], imgPts[2];
    std::vector<double> dist[2];
    std::vector<int> modelIdx[2], imgIdx[2], sets[2];
    Detector* both[2] = {&whole, &steps};
    for (int k = 0; k < 2; ++k)
        both[k]->flannMatcherImg2Model_parallel(modelPts[k], imgPts[k], dist[k], modelIdx[k], imgIdx[k], sets[k]);
    ASSERT_GT(std::count(sets[0].begin(), sets[0].end(), 0), 5);
    EXPECT_EQ(imgIdx[1], imgIdx[0]);
    EXPECT_EQ(modelIdx[1], modelIdx[0]);
    EXPECT_EQ(dist[1], dist[0]);
    EXPECT_EQ(sets[1], sets[0]);
}

INSTANTIATE_TEST_SUITE_P(Detector, StepOrder,
                         testing::Values(StepOrderCase{"HessianSetFirst", true}, StepOrderCase{"BinarySetsFirst", false}),
                         [](const testing::TestParamInfo<StepOrderCase>& info) { return std::string(info.param.name); });

} // namespace
