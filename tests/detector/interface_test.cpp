// The detector's public interface in the form its callers use it: member
// types, argument forms and the values fixed after construction and init.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/detector.h"
#include "src/detector/freak.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;
using quorum_test::rectBox;

// These checks run at compile time, so a changed member type stops the build. decltype names a
// member without an object, but the member must be accessible from here, and is_same accepts no
// merely convertible type.
static_assert(std::is_same_v<decltype(Detector::imgDescriptors), std::vector<cv::Mat>>);
static_assert(std::is_same_v<decltype(Detector::imgKeypoints), std::vector<std::vector<cv::KeyPoint>>>);
static_assert(std::is_same_v<decltype(Detector::modelBox), BBox>);
static_assert(std::is_same_v<decltype(Detector::modelDescriptors), std::vector<cv::Mat>>);
static_assert(std::is_same_v<decltype(Detector::bgDescriptors), std::vector<cv::Mat>>);
static_assert(std::is_same_v<decltype(Detector::modelKeypoints), std::vector<std::vector<cv::KeyPoint>>>);
static_assert(std::is_same_v<decltype(Detector::modelDistStats),
                             std::vector<std::vector<std::pair<double, double>>>>);
static_assert(std::is_same_v<decltype(Detector::minInliers), double>);
static_assert(std::is_same_v<decltype(Detector::matchers), std::vector<std::unique_ptr<cv::DescriptorMatcher>>>);
static_assert(std::is_default_constructible_v<Detector>);

// Blurred noise: blobs and corners at every scale, the same on every run.
cv::Mat texturedFrame()
{
    cv::Mat noise(240, 320, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat frame;
    // A zero kernel size makes OpenCV derive it from the sigma of 2.
    cv::GaussianBlur(noise, frame, cv::Size(0, 0), 2.0);
    // Blurring pulls the noise towards its mean; stretching it back to 0 ... 255 restores contrast
    // for the keypoint detectors.
    cv::normalize(frame, frame, 0, 255, cv::NORM_MINMAX);
    return frame;
}

TEST(DetectorInterface, CallsInTheFormsOfItsCallers)
{
    // Fixes the C library's generator, so draws from std::rand repeat from run to run.
    std::srand(1);
    Detector detector;
    cv::Mat image = texturedFrame();
    BBox box = rectBox(100, 60, 120, 100);
    // Kept to show that init leaves the caller's box as it was.
    const BBox given = box;

    // Has to exist before init, because the text searched at the end covers everything printed
    // from here on.
    CoutCapture capture;
    detector.init(image, box, 5.0);
    EXPECT_EQ(box.tl, given.tl);
    EXPECT_EQ(box.br, given.br);

    // Fatal, since the next lines index the three matchers. dynamic_cast also accepts derived
    // classes, so a subclass of BFMatcher would pass.
    ASSERT_EQ(detector.matchers.size(), 3u);
    EXPECT_NE(dynamic_cast<cv::FlannBasedMatcher*>(detector.matchers[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<cv::BFMatcher*>(detector.matchers[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<cv::BFMatcher*>(detector.matchers[2].get()), nullptr);
    EXPECT_EQ(detector.imgDescriptors.size(), 3u);
    EXPECT_EQ(detector.modelDescriptors.size(), 3u);
    EXPECT_EQ(detector.bgDescriptors.size(), 3u);
    EXPECT_EQ(detector.imgKeypoints.size(), 3u);
    EXPECT_EQ(detector.modelKeypoints.size(), 3u);
    EXPECT_EQ(detector.modelDistStats.size(), 3u);

    // Box centre (160, 110).
    const BBox modelBox = detector.modelBox;
    // The model box is relative to the box centre: 100 - 160 = -60 and 60 - 110 = -50, and
    // likewise 220 - 160 = 60 and 160 - 110 = 50. These values are exact in float.
    EXPECT_EQ(modelBox.tl, cv::Point2f(-60, -50));
    EXPECT_EQ(modelBox.br, cv::Point2f(60, 50));

    for (int t = 0; t < 3; ++t) {
        const cv::Mat model = detector.modelDescriptors[t];
        const std::vector<cv::KeyPoint> keypoints = detector.modelKeypoints[t];
        const std::vector<std::pair<double, double>> stats = detector.modelDistStats[t];
        // Descriptor row, keypoint and distance statistics of a model feature share one index, so
        // the three lengths must agree within a set.
        EXPECT_EQ(static_cast<size_t>(model.rows), keypoints.size()) << "set " << t;
        EXPECT_EQ(stats.size(), keypoints.size()) << "set " << t;
    }
    EXPECT_GT(detector.imgKeypoints[0].size(), 0u);
    EXPECT_GT(detector.imgKeypoints[1].size(), 0u);
    EXPECT_GT(detector.imgKeypoints[2].size(), 0u);
    // Set 0 goes with the FLANN matcher, whose kd-trees work on float rows.
    EXPECT_EQ(detector.imgDescriptors[0].type(), CV_32F);
    EXPECT_EQ(detector.imgDescriptors[0].cols, 128);
    const double minInliers = detector.minInliers;
    EXPECT_GE(minInliers, 0.0);
    EXPECT_LE(minInliers, 10.0);
    // The threshold is stored as a double but holds a whole number.
    EXPECT_EQ(minInliers, std::floor(minInliers));

    // The frame step in order: preprocess the frame, match it against the model, then detect.
    detector.preprocessFrame(image);
    std::vector<cv::Point2f> modelPoints, imagePoints;
    std::vector<double> distances;
    std::vector<int> modelIndices, imageIndices, featureSets;
    detector.flannMatcherImg2Model_parallel(modelPoints, imagePoints, distances, modelIndices, imageIndices,
                                            featureSets);
    // Element k of all six outputs describes match k, hence the equal lengths. How many matches
    // there are is left open, so zero passes too.
    EXPECT_EQ(imagePoints.size(), modelPoints.size());
    EXPECT_EQ(distances.size(), modelPoints.size());
    EXPECT_EQ(modelIndices.size(), modelPoints.size());
    EXPECT_EQ(imageIndices.size(), modelPoints.size());
    EXPECT_EQ(featureSets.size(), modelPoints.size());

    const BBox found = detector.detectObject();
    (void)found;
    EXPECT_NE(capture.text().find("Num of features in model : "), std::string::npos);
    EXPECT_NE(capture.text().find("Number of model inliers (weighted)/thr: "), std::string::npos);
}

TEST(DetectorInterface, FreakInTheFormOfTheFrameStep)
{
    const Freak freak(false, true, 22.0f, 4);
    cv::Mat gray;
    cv::cvtColor(texturedFrame(), gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(160, 120, 31), cv::KeyPoint(2, 2, 31)};
    cv::Mat descriptors;
    // compute edits the keypoint list in place, so the list and the descriptor rows stay aligned
    // after an erasure.
    freak.compute(gray, keypoints, descriptors);
    ASSERT_EQ(keypoints.size(), 1u); // the one at the corner cannot be described
    EXPECT_EQ(descriptors.rows, 1);
    EXPECT_EQ(descriptors.cols, 64);
    EXPECT_EQ(descriptors.type(), CV_8U);
    // The constructor's default angle is -1, so 0 shows that compute wrote it.
    EXPECT_EQ(keypoints[0].angle, 0.0f);
}

} // namespace
