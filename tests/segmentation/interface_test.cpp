// The segmentation's public interface in the form its callers use it:
// member types, argument forms and the values fixed at construction.

#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/segmentation/segment.h"

namespace {

// These checks run at compile time: decltype of a member named through its class gives the
// declared type without an object, so a changed type stops the build instead of failing a test.
static_assert(std::is_same_v<decltype(Segment::Histogram::numBins), int>);
static_assert(std::is_same_v<decltype(Segment::Histogram::numDims), int>);
static_assert(std::is_same_v<decltype(Segment::Histogram::numCells), int>);
static_assert(std::is_same_v<decltype(Segment::Histogram::data), std::vector<double>>);
static_assert(std::is_same_v<decltype(Segment::Histogram::multipliers), std::vector<int>>);

// Both operations are static, with these exact parameter lists.
static_assert(std::is_same_v<decltype(&Segment::computePosteriors),
                             std::pair<cv::Mat, cv::Mat> (*)(std::vector<cv::Mat>&, int, int, int, int, cv::Mat,
                                                             cv::Mat, cv::Mat, const Segment::Histogram&, int)>);
static_assert(std::is_same_v<decltype(&Segment::getRegularizedSegmentation),
                             std::pair<cv::Mat, cv::Mat> (*)(cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&)>);

// A red square on a blue background, as three 8-bit channels.
std::vector<cv::Mat> squareScene()
{
    // The planes are returned in blue, green, red order. The square covers columns 30..49 and rows
    // 20..39. Green is 30 everywhere, so only blue and red tell it from the background.
    cv::Mat b(60, 80, CV_8U, cv::Scalar(200)), g(60, 80, CV_8U, cv::Scalar(30)), r(60, 80, CV_8U, cv::Scalar(20));
    b(cv::Rect(30, 20, 20, 20)).setTo(20);
    r(cv::Rect(30, 20, 20, 20)).setTo(220);
    return {b, g, r};
}

TEST(SegmentInterface, HistogramConstructionAndCalls)
{
    const Segment::Histogram none;
    EXPECT_EQ(none.numBins, 0);
    EXPECT_EQ(none.numDims, 0);
    EXPECT_EQ(none.numCells, 0);
    EXPECT_TRUE(none.data.empty());
    EXPECT_TRUE(none.multipliers.empty());

    Segment::Histogram histogram(3, 14); // channels first
    EXPECT_EQ(histogram.numDims, 3);
    EXPECT_EQ(histogram.numBins, 14);
    // One cell for each combination of bins over three channels: 14 * 14 * 14 = 2744.
    EXPECT_EQ(histogram.numCells, 2744);
    ASSERT_EQ(histogram.data.size(), 2744u);
    for (double v : histogram.data)
        EXPECT_EQ(v, 0.0);
    // The first channel has the largest stride, 14 * 14 = 196, and the last has stride 1.
    EXPECT_EQ(histogram.multipliers, (std::vector<int>{196, 14, 1}));

    std::vector<cv::Mat> channels = squareScene();
    // Here the far corner is inclusive: 30..49 by 20..39 is exactly the 20 x 20 square. No weights
    // are given, so the matrix is empty and the flag false.
    histogram.extractForegroundHistogram(channels, cv::Mat(), false, 30, 20, 49, 39);
    Segment::Histogram background(3, 14);
    background.extractBackGroundHistogram(channels, 30, 20, 49, 39, 20, 10, 60, 50);
    const cv::Mat projected = histogram.backProject(channels);
    EXPECT_EQ(projected.size(), channels[0].size());
    EXPECT_EQ(projected.type(), CV_64F);
    // The square has a single colour, so all the foreground weight lands in one bin and projects
    // to about 1 inside it. The blue of pixel (0, 0) falls in a bin that was never filled and
    // gives exactly 0.
    EXPECT_GT(projected.at<double>(30, 40), 0.9);
    EXPECT_EQ(projected.at<double>(0, 0), 0.0);
}

TEST(SegmentInterface, PosteriorsAndRegularisation)
{
    std::vector<cv::Mat> channels = squareScene();
    // In this call the box ends are exclusive, unlike the histogram bounds above: 50 - 30 and 40 -
    // 20 give maps of 20 x 20.
    const std::pair<cv::Mat, cv::Mat> maps = Segment::computePosteriors(
        channels, 30, 20, 50, 40, cv::Mat(), cv::Mat(), cv::Mat(), Segment::Histogram(), 14);
    ASSERT_EQ(maps.first.size(), cv::Size(20, 20));
    ASSERT_EQ(maps.second.size(), cv::Size(20, 20));
    EXPECT_EQ(maps.first.type(), CV_64F);
    // The two maps sum to 2 at a pixel, not to 1, so neither can be read directly as a
    // probability.
    EXPECT_NEAR(maps.first.at<double>(10, 10) + maps.second.at<double>(10, 10), 2.0, 1e-6);
    EXPECT_GT(maps.first.at<double>(10, 10), maps.second.at<double>(10, 10));

    // All four maps are named variables because the function takes non-const references, to which
    // a temporary cannot bind.
    cv::Mat fgPost(20, 20, CV_64F, cv::Scalar(0.7)), bgPost(20, 20, CV_64F, cv::Scalar(0.3));
    cv::Mat fgPrior(20, 20, CV_64F, cv::Scalar(0.5)), bgPrior(20, 20, CV_64F, cv::Scalar(0.5));
    const std::pair<cv::Mat, cv::Mat> smooth = Segment::getRegularizedSegmentation(fgPost, bgPost, fgPrior, bgPrior);
    EXPECT_EQ(smooth.first.size(), fgPost.size());
    EXPECT_NEAR(smooth.first.at<double>(5, 5) + smooth.second.at<double>(5, 5), 2.0, 1e-6);
    EXPECT_GT(fgPrior.at<double>(5, 5), bgPrior.at<double>(5, 5)); // priors updated in place
}

} // namespace
