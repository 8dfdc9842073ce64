// Tests of the KCF working image (kcf): a region converted on its own has the
// bits of the whole frame's conversion.
#include "src/kcf/workingimage.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// One parameter row. The region is in pixels of the working image, so for a halved 1280 x 720
// frame it must be read against 640 x 360, not against the frame size.
struct RegionCase {
    std::string name;
    cv::Size frame;
    int channels;
    bool half;
    cv::Rect region;  // in working pixels
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

// The whole frame converted at once, as the tracker once did on every frame.
cv::Mat wholeFrame(const cv::Mat& frame, bool half)
{
    // For a single-channel frame, grey is only a second header on the caller's pixels. That is
    // harmless because convertTo writes into out, which has its own buffer.
    cv::Mat grey = frame, out;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(out, CV_32F);
    // Halving comes after the conversion to float, so the cubic filter's results are neither
    // rounded to 8 bits nor clipped to 0..255. Swapping the two steps would change the expected
    // bits.
    if (half)
        cv::resize(out, out, cv::Size(), 0.5, 0.5, cv::INTER_CUBIC);
    return out;
}

class WorkingImageRegion : public testing::TestWithParam<RegionCase> {};

TEST_P(WorkingImageRegion, HasTheWholeFramesBits)
{
    const RegionCase& p = GetParam();
    cv::Mat frame(p.frame, CV_8UC(p.channels));
    // The fixed seed gives every run the same noise, and the upper bound of 256 is exclusive, so
    // values span 0..255.
    cv::RNG rng(17);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat expected = wholeFrame(frame, p.half);

    WorkingImage work;
    // start has to come before fill: it fixes the size of the working image, which is checked here
    // before any pixel is read.
    work.start(frame, p.half);
    ASSERT_EQ(work.image().size(), expected.size());
    work.fill(p.region);
    // Clipping keeps the loops inside both images. HalfWhole needs it: 1281 x 721 halves to 640.5
    // x 360.5, which cv::resize rounds to even, 640 x 360, while its region is 641 x 361.
    const cv::Rect r = p.region & cv::Rect(cv::Point(0, 0), expected.size());
    // The floats are compared exactly, without tolerance, and the first mismatch ends the test.
    for (int y = r.y; y < r.br().y; ++y)
        for (int x = r.x; x < r.br().x; ++x)
            ASSERT_EQ(work.image().at<float>(y, x), expected.at<float>(y, x)) << "at (" << x << ", " << y << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Regions, WorkingImageRegion,
    testing::Values(RegionCase{"FullInterior", {320, 240}, 3, false, {37, 21, 90, 70}},
                    RegionCase{"FullCorner", {320, 240}, 1, false, {250, 200, 70, 40}},
                    RegionCase{"FullLargeFrame", {1280, 720}, 3, false, {203, 117, 151, 93}},
                    RegionCase{"HalfInteriorReduced", {1280, 720}, 3, true, {203, 117, 151, 93}},
                    RegionCase{"HalfTopLeft", {1280, 720}, 3, true, {0, 0, 75, 61}},
                    RegionCase{"HalfNearTopLeft", {1280, 720}, 1, true, {1, 3, 75, 61}},
                    RegionCase{"HalfRightEdge", {1280, 720}, 3, true, {517, 99, 123, 87}},
                    RegionCase{"HalfNearRightEdge", {1280, 720}, 3, true, {500, 99, 131, 87}},
                    RegionCase{"HalfBottomEdgeOddFrame", {641, 479}, 3, true, {100, 191, 77, 49}},
                    RegionCase{"HalfBottomRightOddFrame", {1283, 723}, 3, true, {577, 300, 65, 62}},
                    RegionCase{"HalfNarrow", {1920, 1080}, 3, true, {401, 203, 3, 2}},
                    RegionCase{"HalfWhole", {1281, 721}, 3, true, {0, 0, 641, 361}}),
    [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

TEST(WorkingImage, EmptyFrameGivesAnEmptyImage)
{
    WorkingImage work;
    work.start(cv::Mat(), true);
    EXPECT_TRUE(work.image().empty());
    work.fill(cv::Rect(0, 0, 10, 10));
    EXPECT_TRUE(work.image().empty());
}

}  // namespace
