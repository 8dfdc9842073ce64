// Tests of the convert (trax).
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "src/trax/trax.h"

namespace {

using trax::Region;

// Each of x, y, width and height is cut on its own, so the far edge is not kept: 1.9 + 3.99 =
// 5.89, but the result ends at 1 + 3 = 4.
TEST(Convert, RegionToRectTruncatesTowardZero)
{
    EXPECT_EQ(trax::region_to_rect(Region::rectangle(1.9, 2.1, 3.99, 4.5)), cv::Rect(1, 2, 3, 4));
    // Rounding down would give -2 and -1 here; truncation gives -1 and 0.
    EXPECT_EQ(trax::region_to_rect(Region::rectangle(-1.9, -0.5, 3, 4)), cv::Rect(-1, 0, 3, 4));
    // Bounding box of the vertices, then truncated: width 49.7 - 19.2 = 30.5.
    EXPECT_EQ(trax::region_to_rect(Region::polygon({{20, 30}, {49.7, 30.5}, {47, 55.9}, {19.2, 53}})),
              cv::Rect(19, 30, 30, 25));
    // Regions without geometry, special or default-constructed, give an empty rectangle.
    EXPECT_EQ(trax::region_to_rect(Region::special(2)), cv::Rect());
    EXPECT_EQ(trax::region_to_rect(Region()), cv::Rect());
    // A value beyond the range of int is clamped to the largest int; a plain cast would be
    // undefined.
    EXPECT_EQ(trax::region_to_rect(Region::rectangle(1e12, 0, 1, 1)).x, 2147483647);
}

TEST(Convert, PointsKeepTheSendersOrder)
{
    // The list doesn't begin at the top-left corner, so any reordering would show. All values are
    // exact in float, which allows comparing with ==.
    const std::vector<cv::Point_<float>> points = {{5, 1}, {1, 1}, {1, 7}, {5.5f, 7}};
    const Region region = trax::points_to_region(points);
    EXPECT_EQ(region.type, trax::TRAX_REGION_POLYGON);
    EXPECT_EQ(trax::region_to_points(region), points);
    // Only polygons yield points: a rectangle is not expanded into its corners.
    EXPECT_TRUE(trax::region_to_points(Region::rectangle(1, 2, 3, 4)).empty());
    EXPECT_TRUE(trax::region_to_points(Region::special(0)).empty());
}

class ImageToMat : public testing::Test {
protected:
    std::string file(const std::string& name) { return dir_ + name; }

    trax::Image image(const std::string& path) { return trax::Image{trax::TRAX_IMAGE_PATH, path}; }

    // A prefix for file names, not a directory: names are appended straight after the underscore.
    // The process id keeps parallel runs apart.
    std::string dir_ = testing::TempDir() + "trax_image_" + std::to_string(getpid()) + "_";
};

TEST_F(ImageToMat, ColourAndGreyStayEightBit)
{
    cv::Mat bgr(4, 5, CV_8UC3, cv::Scalar(10, 20, 30));
    // One pixel with three different values, off the diagonal, reveals swapped channels or swapped
    // rows and columns.
    bgr.at<cv::Vec3b>(1, 2) = {200, 100, 50};
    ASSERT_TRUE(cv::imwrite(file("bgr.png"), bgr));
    const cv::Mat colour = trax::image_to_mat(image(file("bgr.png")));
    ASSERT_EQ(colour.type(), CV_8UC3);
    // PNG is lossless, so every pixel must match exactly.
    EXPECT_EQ(cv::norm(colour, bgr, cv::NORM_INF), 0);

    const cv::Mat grey(3, 2, CV_8UC1, cv::Scalar(77));
    ASSERT_TRUE(cv::imwrite(file("grey.png"), grey));
    const cv::Mat loaded = trax::image_to_mat(image(file("grey.png")));
    // A grey image keeps its single channel and is not widened to three.
    ASSERT_EQ(loaded.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(loaded, grey, cv::NORM_INF), 0);
}

TEST_F(ImageToMat, AlphaIsDroppedAndSixteenBitsAreScaled)
{
    // Alpha is 0, fully transparent, yet the colours must come through unchanged: the channel is
    // dropped, not blended in.
    cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 0));
    ASSERT_TRUE(cv::imwrite(file("bgra.png"), bgra));
    const cv::Mat noAlpha = trax::image_to_mat(image(file("bgra.png")));
    ASSERT_EQ(noAlpha.type(), CV_8UC3);
    EXPECT_EQ(noAlpha.at<cv::Vec3b>(1, 1), cv::Vec3b(1, 2, 3));

    cv::Mat deep(1, 3, CV_16UC3);
    // Sixteen bits map to eight by dividing by 257, since 65535 / 257 = 255; so 257 becomes 1.
    deep.at<cv::Vec3w>(0, 0) = {0, 257, 65535};
    // 32896 / 257 is exactly 128, while 128 / 257 is just under a half and goes to 0.
    deep.at<cv::Vec3w>(0, 1) = {257 * 100, 32896, 128};
    deep.at<cv::Vec3w>(0, 2) = {1, 2, 3};
    ASSERT_TRUE(cv::imwrite(file("deep.png"), deep));
    const cv::Mat scaled = trax::image_to_mat(image(file("deep.png")));
    ASSERT_EQ(scaled.type(), CV_8UC3);
    EXPECT_EQ(scaled.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 1, 255));
    EXPECT_EQ(scaled.at<cv::Vec3b>(0, 1), cv::Vec3b(100, 128, 0));

    cv::Mat deepGrey(1, 1, CV_16UC1, cv::Scalar(65535));
    ASSERT_TRUE(cv::imwrite(file("deep_grey.png"), deepGrey));
    const cv::Mat grey = trax::image_to_mat(image(file("deep_grey.png")));
    ASSERT_EQ(grey.type(), CV_8UC1);
    EXPECT_EQ(grey.at<uchar>(0, 0), 255);
}

TEST_F(ImageToMat, UnreadableImagesAreEmpty)
{
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // it is read.
    std::ofstream(file("garbage.png")) << "not an image";
    // Failure shows as an empty matrix and not as an exception, so a caller has to test for
    // empty().
    EXPECT_TRUE(trax::image_to_mat(image(file("garbage.png"))).empty());
    EXPECT_TRUE(trax::image_to_mat(image(file("missing.png"))).empty());
    EXPECT_TRUE(trax::image_to_mat(image(testing::TempDir())).empty());  // a directory
    EXPECT_TRUE(trax::image_to_mat(trax::Image{}).empty());
    EXPECT_TRUE(trax::image_to_mat(trax::Image{trax::TRAX_IMAGE_URL, "http://x/a.png"}).empty());
}

}  // namespace
