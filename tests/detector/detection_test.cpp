// Tests of the detection (detector).
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "src/detector/detector.h"
#include "src/detector/hamming.h"

namespace {

// A detector whose model is made in code: `count` keypoints of one set
// spread over a 100 x 100 box centred at the origin, with random descriptors
// whose distances to the rest of the frame average 128 +- 8.
class SyntheticDetector : public testing::Test {
protected:
    void SetUp() override
    {
        for (int t = 0; t < 3; ++t)
            detector.matchers.push_back(std::make_unique<cv::BFMatcher>(t == 0 ? cv::NORM_L2 : cv::NORM_HAMMING, false));
        detector.modelBox.tl = {-50, -50};
        detector.modelBox.tr = {50, -50};
        detector.modelBox.bl = {-50, 50};
        detector.modelBox.br = {50, 50};
        detector.minInliers = 4;
    }

    // Set 0 rows are 128 floats, sets 1 and 2 rows of 32 bytes here.
    void makeModel(int count, int set = 0)
    {
        cv::RNG rng(42);
        cv::Mat& model = detector.modelDescriptors[set];
        model.create(count, set == 0 ? 128 : 32, set == 0 ? CV_32F : CV_8U);
        rng.fill(model, cv::RNG::UNIFORM, 0, 256);
        if (set == 0)
            model.convertTo(model, CV_32F, 1, 0); // whole values, so a step of 1 is exact
        detector.modelKeypoints[set].clear();
        detector.modelDistStats[set].assign(count, {128.0, 8.0});
        for (int i = 0; i < count; ++i)
            detector.modelKeypoints[set].emplace_back(
                cv::Point2f(-45.0f + (i * 37) % 90, -45.0f + (i * 53) % 90), 7.0f);
    }

    // The model seen in the frame through a similarity, each descriptor at
    // distance 1 from its model row, plus keypoints far outside the box with
    // far-off descriptors.
    void showModel(float scale, double degrees, cv::Point2f shift, int set = 0)
    {
        const double a = degrees * CV_PI / 180.0;
        const float c = static_cast<float>(scale * std::cos(a)), s = static_cast<float>(scale * std::sin(a));
        std::vector<cv::KeyPoint>& keypoints = detector.imgKeypoints[set];
        keypoints.clear();
        for (const cv::KeyPoint& k : detector.modelKeypoints[set])
            keypoints.emplace_back(cv::Point2f(c * k.pt.x - s * k.pt.y + shift.x, s * k.pt.x + c * k.pt.y + shift.y),
                                   7.0f);
        const cv::Mat& model = detector.modelDescriptors[set];
        cv::Mat frame = model.clone();
        if (set == 0)
            frame.col(0) += 1.0f;
        else
            frame.col(0) ^= cv::Scalar(1);
        for (int i = 0; i < 3; ++i) {
            keypoints.emplace_back(cv::Point2f(5.0f + i, 5.0f), 7.0f);
            cv::Mat far = set == 0 ? cv::Mat(255.0f - model.row(0)) : cv::Mat(~model.row(0));
            frame.push_back(far);
        }
        detector.imgDescriptors[set] = frame;
    }

    std::string detectPrinting(BBox& out)
    {
        testing::internal::CaptureStdout();
        out = detector.detectObject();
        return testing::internal::GetCapturedStdout();
    }

    Detector detector;
};

TEST(DetectorWithoutModel, FindsNothing)
{
    Detector detector; // never initialised: no model, no matchers
    testing::internal::CaptureStdout();
    const BBox found = detector.detectObject();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number of model inliers (weighted)/thr: 0(0) / 5\n");
    EXPECT_TRUE(found.isNull());
}

struct ThresholdCase {
    const char* name;
    double minInliers;
    int inliers;
    double degrees;
    bool detected;
    const char* printed;
};

class DetectorThreshold : public SyntheticDetector, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(DetectorThreshold, AcceptsFromTheThresholdTimesTheTilt)
{
    const ThresholdCase& c = GetParam();
    std::srand(1);
    detector.minInliers = c.minInliers;
    makeModel(c.inliers);
    showModel(1.0f, c.degrees, {200, 150});
    BBox found;
    const std::string printed = detectPrinting(found);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(!found.isNull(), c.detected);
    if (c.detected) {
        const double a = c.degrees * CV_PI / 180.0;
        EXPECT_NEAR(found.tl.x, 200 + (-50 * std::cos(a) + 50 * std::sin(a)), 1e-2);
        EXPECT_NEAR(found.tl.y, 150 + (-50 * std::sin(a) - 50 * std::cos(a)), 1e-2);
    }
}

// Printed threshold max(minInliers, 5); acceptance max(minInliers, 5.01) times
// the tilt factor (about 3.006 at 30 degrees, none at 15).
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectorThreshold,
    testing::Values(ThresholdCase{"min4_five", 4, 5, 0, false, "Number of model inliers (weighted)/thr: 5(5) / 5\n"},
                    ThresholdCase{"min4_six", 4, 6, 0, true, "Number of model inliers (weighted)/thr: 6(6) / 5\n"},
                    ThresholdCase{"min8_seven", 8, 7, 0, false, "Number of model inliers (weighted)/thr: 7(7) / 8\n"},
                    ThresholdCase{"min8_eight", 8, 8, 0, true, "Number of model inliers (weighted)/thr: 8(8) / 8\n"},
                    ThresholdCase{"lean15_six", 4, 6, 15, true, "Number of model inliers (weighted)/thr: 6(6) / 5\n"},
                    ThresholdCase{"lean30_fifteen", 4, 15, 30, false,
                                  "Number of model inliers (weighted)/thr: 15(15) / 5\n"},
                    ThresholdCase{"lean30_sixteen", 4, 16, 30, true,
                                  "Number of model inliers (weighted)/thr: 16(16) / 5\n"},
                    ThresholdCase{"leanMinus30_sixteen", 4, 16, -30, true,
                                  "Number of model inliers (weighted)/thr: 16(16) / 5\n"}),
    [](const testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST_F(SyntheticDetector, CorrespondencesPassRatioAndDistinctivenessTests)
{
    makeModel(6);
    showModel(1.0f, 0, {200, 150});
    // Model 1's distance 1 is its mean; model 3 has deviation 0 and mean 1.
    detector.modelDistStats[0][1] = {1.0, 8.0};
    detector.modelDistStats[0][3] = {1.0, 0.0};
    detector.modelDistStats[0][4] = {5.0, 0.0};
    // Model 5 is as close to the background as to the model.
    detector.bgDescriptors[0] = detector.imgDescriptors[0].row(5).clone();

    std::vector<cv::Point2f> modelPts, imgPts;
    std::vector<double> dist;
    std::vector<int> modelIdx, imgIdx, sets;
    detector.flannMatcherImg2Model_parallel(modelPts, imgPts, dist, modelIdx, imgIdx, sets);
    EXPECT_EQ(modelIdx, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(imgIdx, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(sets, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(dist, (std::vector<double>{1, 1, 1}));
    ASSERT_EQ(modelPts.size(), 3u);
    EXPECT_EQ(modelPts[1], detector.modelKeypoints[0][2].pt);
    EXPECT_EQ(imgPts[1], detector.imgKeypoints[0][2].pt);
}

TEST_F(SyntheticDetector, ExactMatchesFailWithoutBackground)
{
    makeModel(8);
    showModel(1.0f, 0, {200, 150});
    detector.modelDescriptors[0].copyTo(detector.imgDescriptors[0].rowRange(0, 8)); // distance 0
    std::vector<cv::Point2f> modelPts, imgPts;
    std::vector<double> dist;
    std::vector<int> modelIdx, imgIdx, sets;
    detector.flannMatcherImg2Model_parallel(modelPts, imgPts, dist, modelIdx, imgIdx, sets);
    for (int i : imgIdx)
        EXPECT_GE(i, 8) << "an exact match passed the ratio test";
}

TEST_F(SyntheticDetector, LargerSetsAreDownWeighted)
{
    // Set 0 has 10 model rows (never matched), set 2 has 20: u = 2, weight 0.5.
    detector.modelDescriptors[0] = cv::Mat(10, 128, CV_32F, cv::Scalar(3));
    detector.modelKeypoints[0].assign(10, cv::KeyPoint(0, 0, 7));
    detector.modelDistStats[0].assign(10, {100.0, 10.0});
    makeModel(20, 2);
    showModel(1.0f, 0, {200, 150}, 2);
    std::srand(1);
    BBox found;
    EXPECT_EQ(detectPrinting(found), "Number of model inliers (weighted)/thr: 20(10) / 5\n");
    EXPECT_FALSE(found.isNull());

    // 10 inliers weigh 5, below 5.01.
    makeModel(20, 2);
    showModel(1.0f, 0, {200, 150}, 2);
    for (int i = 10; i < 20; ++i)
        detector.imgKeypoints[2][i].pt += cv::Point2f(40, 0);
    std::srand(1);
    const std::string printed = detectPrinting(found);
    EXPECT_NE(printed.find("(5) / 5"), std::string::npos) << printed;
    EXPECT_TRUE(found.isNull());
}

TEST_F(SyntheticDetector, DetectionRefreshesTheBackground)
{
    makeModel(12);
    showModel(1.0f, 0, {200, 150});
    detector.bgDescriptors[1] = cv::Mat(4, 64, CV_8U, cv::Scalar(9));
    std::srand(1);
    BBox found;
    detectPrinting(found);
    ASSERT_FALSE(found.isNull());
    // Only the three keypoints far outside the box remain, in order.
    ASSERT_EQ(detector.bgDescriptors[0].rows, 3);
    EXPECT_EQ(cv::norm(detector.bgDescriptors[0], detector.imgDescriptors[0].rowRange(12, 15), cv::NORM_INF), 0.0);
    EXPECT_EQ(detector.bgDescriptors[1].rows, 0) << "a set without frame keypoints has no background left";

    // A frame without the target keeps that background.
    const cv::Mat before = detector.bgDescriptors[0].clone();
    detector.imgKeypoints[0].clear();
    detector.imgDescriptors[0] = cv::Mat();
    EXPECT_EQ(detectPrinting(found), "Number of model inliers (weighted)/thr: 0(0) / 5\n");
    EXPECT_TRUE(found.isNull());
    EXPECT_EQ(cv::norm(detector.bgDescriptors[0], before, cv::NORM_INF), 0.0);
}

struct NothingToSearchCase {
    const char* name;
    bool hammingMatcher; // set 2 through the brute-force Hamming path, else through a prepared index
    bool emptyFrame;     // no set 2 keypoints in the frame; else none of them distinctive
};

class NothingToSearch : public SyntheticDetector, public testing::WithParamInterface<NothingToSearchCase> {};

// A set with a background but no frame row worth searching in it gives no
// correspondences and no error, whether the frame has no rows or none is distinctive.
TEST_P(NothingToSearch, ASetWithABackgroundGivesNoCorrespondences)
{
    const NothingToSearchCase& c = GetParam();
    if (c.hammingMatcher)
        detector.matchers[2] = std::make_unique<HammingMatcher>();
    makeModel(12, 2);
    showModel(1.0f, 0, {200, 150}, 2);
    detector.bgDescriptors[2] = cv::Mat(4, 32, CV_8U, cv::Scalar(9));
    if (c.emptyFrame) {
        detector.imgKeypoints[2].clear();
        detector.imgDescriptors[2] = cv::Mat();
    } else {
        detector.modelDistStats[2].assign(12, {0.0, 1e9});
    }
    std::vector<cv::Point2f> modelPts, imgPts;
    std::vector<double> dist;
    std::vector<int> modelIdx, imgIdx, sets;
    for (int call = 0; call < 2; ++call) {
        detector.flannMatcherImg2Model_parallel(modelPts, imgPts, dist, modelIdx, imgIdx, sets);
        EXPECT_TRUE(imgIdx.empty()) << "call " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Detector, NothingToSearch,
    testing::Values(NothingToSearchCase{"HammingEmptyFrame", true, true},
                    NothingToSearchCase{"HammingNoDistinctiveRow", true, false},
                    NothingToSearchCase{"IndexedEmptyFrame", false, true},
                    NothingToSearchCase{"IndexedNoDistinctiveRow", false, false}),
    [](const testing::TestParamInfo<NothingToSearchCase>& info) { return std::string(info.param.name); });

} // namespace
