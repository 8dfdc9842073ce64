// Tests of the kcf (kcf).
#include "src/kcf/kcf.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/kcf/kcf_test_util.h"

namespace {

using kcftest::rectBox;
using kcftest::texture;

using kcftest::contains;
using kcftest::printed;

// Checks the tracker's set-up and its building blocks on small synthetic images. The parameterised
// cases run init on a texture and compare the resulting geometry, window, labels and model sizes
// with values worked out by hand. Further tests call the static helpers for labels, window
// weights, cyclic shifts and patches directly, so a fault there shows without a whole tracking
// run. The last one sets the tracker's fields by hand and reads the box back.
struct InitCase {
    std::string name;
    BBox box;
    bool half;
    double centreX, centreY, width, height;
    int windowW, windowH;
    bool fastWindow = false;  // p_fast_window
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class KcfInit : public testing::TestWithParam<InitCase> {};

TEST_P(KcfInit, SetsGeometryWindowAndLabels)
{
    const InitCase& p = GetParam();
    cv::Mat frame = texture(480, 640, 1);
    KCF_Tracker kcf;
    // Must be set before init, which settles the window size: the 100 x 100 box gets 250 pixels
    // without it and 256 with it.
    kcf.p_fast_window = p.fastWindow;
    BBox b = p.box;
    const std::string out = printed([&] { kcf.init(frame, b); });
    EXPECT_EQ(kcf.p_half_resolution, p.half);
    EXPECT_EQ(contains(out, "resizing image by factor of 2\n"), p.half) << out;
    EXPECT_NEAR(kcf.p_center_x, p.centreX, 1e-3);
    EXPECT_NEAR(kcf.p_center_y, p.centreY, 1e-3);
    EXPECT_NEAR(kcf.p_width, p.width, 0.05);
    EXPECT_NEAR(kcf.p_height, p.height, 0.05);
    EXPECT_EQ(kcf.p_window_size[0], p.windowW);
    EXPECT_EQ(kcf.p_window_size[1], p.windowH);
    // Cells are 4 pixels wide and a partial cell is dropped: 250 / 4 gives 62, and 126 / 4 gives
    // 31.
    const int cellsX = p.windowW / 4, cellsY = p.windowH / 4;
    EXPECT_EQ(kcf.p_cos_window.cols, cellsX);
    EXPECT_EQ(kcf.p_cos_window.rows, cellsY);
    EXPECT_EQ(kcf.p_yf.cols, cellsX);
    EXPECT_EQ(kcf.p_yf.rows, cellsY);
    EXPECT_EQ(kcf.p_model_alphaf.n_channels, 1);
    EXPECT_EQ(kcf.p_model_xf.n_channels, 31);
    EXPECT_EQ(kcf.p_model_xf.cols, cellsX);
    EXPECT_EQ(kcf.p_model_xf.rows, cellsY);
    // Computed from the tracker's own size because the sizes in the table hold only to 0.05, far
    // coarser than 1e-9. For 100 x 100 this is 100 * 0.1 / 4 = 2.5.
    EXPECT_NEAR(kcf.p_output_sigma, std::sqrt(kcf.p_width * kcf.p_height) * 0.1 / 4, 1e-9);
    EXPECT_EQ(kcf.p_confidence, 1.0);
    // The caller's box is left alone.
    EXPECT_EQ(b.tl, p.box.tl);
    EXPECT_EQ(b.br, p.box.br);
}

// A square of half side 25 turned by 45 degrees about (200, 150).
BBox turnedSquare()
{
    // Half the diagonal, about 35.36, so the corners lie straight above, below and beside the
    // centre.
    const float d = 25.f * std::sqrt(2.f);
    BBox b;
    b.tl = {200, 150 - d};
    b.tr = {200 + d, 150};
    b.bl = {200 - d, 150};
    b.br = {200, 150 + d};
    return b;
}

// Expected centres and sizes are in the tracker's working pixels, so AreaAboveLimit, with 10100
// pixels, lists half of its centre (150, 150.5) and size. The windows are 2.5 times the target,
// rounded down: 50.5 * 2.5 = 126.25 gives 126.
INSTANTIATE_TEST_SUITE_P(
    Boxes, KcfInit,
    testing::Values(
        // Enlarged to 5 x 5 before the window: 12 x 12 pixels, 3 x 3 cells.
        InitCase{"Tiny", rectBox(50, 50, 3, 3), false, 51.5, 51.5, 5, 5, 12, 12},
        // Exactly 10000 pixels stays at full resolution.
        InitCase{"AreaAtLimit", rectBox(100, 100, 100, 100), false, 150, 150, 100, 100, 250, 250},
        InitCase{"AreaAboveLimit", rectBox(100, 100, 100, 101), true, 75, 75.25, 50, 50.5, 125, 126},
        // Bounding rectangle 70.7 pixels wide, shrunk by 0.8.
        InitCase{"Turned", turnedSquare(), false, 200, 150, 56.59, 56.59, 141, 141},
        // 62 and 35 cells widen to 64 and 36, whose transforms are fast; 3 stays.
        InitCase{"AreaAtLimitFastWindow", rectBox(100, 100, 100, 100), false, 150, 150, 100, 100, 256, 256, true},
        InitCase{"TurnedFastWindow", turnedSquare(), false, 200, 150, 56.59, 56.59, 144, 144, true},
        InitCase{"TinyFastWindow", rectBox(50, 50, 3, 3), false, 51.5, 51.5, 5, 5, 12, 12, true}),
    [](const testing::TestParamInfo<InitCase>& info) { return info.param.name; });

TEST(KcfInit, PrintsTheBoxAndItsConversion)
{
    cv::Mat frame = texture(200, 200, 2);
    KCF_Tracker kcf;
    BBox small = rectBox(50, 60, 3, 4);
    // The conversion line reports the size before the minimum of 5 is applied, hence 3 and 4 here,
    // and for the large box the values before halving.
    EXPECT_EQ(printed([&] { kcf.init(frame, small); }),
              "KCF init : t_l w h [50, 60, 3, 4]\nKCF init conv. : [51.5, 62, 3, 4]\n");
    BBox large = rectBox(10, 20, 110, 100);
    EXPECT_EQ(printed([&] { kcf.init(frame, large); }),
              "KCF init : t_l w h [10, 20, 110, 100]\nKCF init conv. : [65, 70, 110, 100]\n"
              "resizing image by factor of 2\n");
}

TEST(KcfLabels, PeakAtOriginAndSymmetricAroundIt)
{
    const cv::Mat labels = KCF_Tracker::gaussian_shaped_labels(1.2, 5, 4);
    ASSERT_EQ(labels.size(), cv::Size(5, 4));
    EXPECT_FLOAT_EQ(labels.at<float>(0, 0), 1.f);
    double hi;
    cv::Point at;
    cv::minMaxLoc(labels, nullptr, &hi, nullptr, &at);
    EXPECT_EQ(at, cv::Point(0, 0));
    // Distances wrap around the grid: columns 1 and 4 of 5 are both one step from column 0,
    // columns 2 and 3 both two steps, and rows 1 and 3 of 4 both one step.
    EXPECT_FLOAT_EQ(labels.at<float>(0, 1), labels.at<float>(0, 4));
    EXPECT_FLOAT_EQ(labels.at<float>(0, 2), labels.at<float>(0, 3));
    EXPECT_FLOAT_EQ(labels.at<float>(1, 0), labels.at<float>(3, 0));
    // One step away with sigma 1.2 this is exp(-0.5 / 1.44), about 0.707.
    EXPECT_FLOAT_EQ(labels.at<float>(0, 1), static_cast<float>(std::exp(-0.5 / (1.2 * 1.2))));
}

TEST(KcfWindow, HannWindowIsTheProductOfTwoAxes)
{
    const cv::Mat w = KCF_Tracker::cosine_window_function(5, 3);
    ASSERT_EQ(w.size(), cv::Size(5, 3));
    const float across[5] = {0, 0.5f, 1, 0.5f, 0};
    const float down[3] = {0, 1, 0};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_NEAR(w.at<float>(r, c), down[r] * across[c], 1e-6) << "(" << r << ", " << c << ")";
}

TEST(KcfWindow, SingleCellAxisGetsWeightOne)
{
    // The usual Hann formula divides by n - 1, which is zero for a single cell. Weight 1 on that
    // axis leaves the other axis's weights unchanged.
    const cv::Mat column = KCF_Tracker::cosine_window_function(1, 5);
    const float down[5] = {0, 0.5f, 1, 0.5f, 0};
    for (int r = 0; r < 5; ++r)
        EXPECT_NEAR(column.at<float>(r, 0), down[r], 1e-6);
    const cv::Mat one = KCF_Tracker::cosine_window_function(1, 1);
    EXPECT_EQ(one.at<float>(0, 0), 1.f);
}

TEST(KcfCircshift, MatchesTheModularShiftForAnyAmount)
{
    cv::Mat patch(4, 5, CV_32F);
    for (int i = 0; i < 20; ++i)
        patch.at<float>(i / 5, i % 5) = static_cast<float>(i);
    // Covers no shift, mixed signs, one axis at a time, and amounts beyond the 5 columns and 4
    // rows.
    const cv::Point shifts[] = {{0, 0}, {2, -1}, {-3, 4}, {-2, 0}, {0, 3}, {7, -9}};
    for (const cv::Point& s : shifts) {
        const cv::Mat out = KCF_Tracker::circshift(patch, s.x, s.y);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c) {
                // The remainder keeps the sign of its left operand in C++, so the size is added
                // and the remainder taken again. For shift (7, -9), output (0, 0) comes from row 9
                // % 4 = 1 and column (-7 % 5 + 5) % 5 = 3.
                const int sr = ((r - s.y) % 4 + 4) % 4, sc = ((c - s.x) % 5 + 5) % 5;
                ASSERT_EQ(out.at<float>(r, c), patch.at<float>(sr, sc))
                    << "shift (" << s.x << ", " << s.y << ") at (" << r << ", " << c << ")";
            }
    }
}

class KcfSubwindow : public testing::Test {
protected:
    void SetUp() override
    {
        // With fewer than 100 columns, 100 * r + c differs for each pixel, so a value tells where
        // it was read: 1929 is row 19, column 29.
        image.create(20, 30, CV_32F);
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 30; ++c)
                image.at<float>(r, c) = static_cast<float>(100 * r + c);
    }
    cv::Mat image;
};

TEST_F(KcfSubwindow, InsideTheImageIsACopyAroundTheCentre)
{
    for (const cv::Size size : {cv::Size(8, 6), cv::Size(7, 5)}) {
        const cv::Mat patch = KCF_Tracker::get_subwindow(image, 15, 10, size.width, size.height);
        ASSERT_EQ(patch.size(), size);
        // The centre sits at index size / 2, rounded down: width 8 covers columns 11 to 18, width
        // 7 covers 12 to 18.
        const cv::Mat expected = image(cv::Rect(15 - size.width / 2, 10 - size.height / 2, size.width, size.height));
        EXPECT_EQ(cv::norm(patch, expected, cv::NORM_INF), 0.0) << size;
    }
}

TEST_F(KcfSubwindow, BordersReplicateTheEdgePixels)
{
    // Columns -3..4 and rows -2..3 around (1, 1).
    const cv::Mat patch = KCF_Tracker::get_subwindow(image, 1, 1, 8, 6);
    ASSERT_EQ(patch.size(), cv::Size(8, 6));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c) {
            const int sr = std::max(r - 2, 0), sc = std::max(c - 3, 0);
            ASSERT_EQ(patch.at<float>(r, c), image.at<float>(sr, sc)) << "(" << r << ", " << c << ")";
        }
    // Covers columns 26 to 32 and rows 17 to 21, so the far corner lies three columns and two rows
    // outside and repeats the last pixel.
    const cv::Mat corner = KCF_Tracker::get_subwindow(image, 29, 19, 7, 5);
    ASSERT_EQ(corner.size(), cv::Size(7, 5));
    EXPECT_EQ(corner.at<float>(4, 6), image.at<float>(19, 29));
}

TEST_F(KcfSubwindow, WindowMissingTheImageIsZero)
{
    // The second and third centres miss by the least possible: columns start at 34 - 4 = 30 and
    // rows at 23 - 3 = 20, just past the last column 29 and row 19. With no overlap there is no
    // edge replication.
    for (const cv::Point centre : {cv::Point(-5, 10), cv::Point(34, 10), cv::Point(15, 23), cv::Point(-100, -100)}) {
        const cv::Mat patch = KCF_Tracker::get_subwindow(image, centre.x, centre.y, 8, 6);
        ASSERT_EQ(patch.size(), cv::Size(8, 6));
        EXPECT_EQ(cv::countNonZero(patch), 0) << centre;
    }
}

TEST(KcfBox, HalfResolutionBoxIsInImagePixels)
{
    KCF_Tracker kcf;
    kcf.p_half_resolution = true;
    kcf.p_center_x = 50;
    kcf.p_center_y = 40;
    kcf.p_width = 60;
    kcf.p_height = 90;
    // Centre and size are both doubled, to (100, 80) and 120 x 180, giving left 100 - 60 = 40 and
    // top 80 - 90 = -10. The box is not clipped to the image.
    const BBox b = kcf.getBBox();
    EXPECT_EQ(b.tl, cv::Point2f(40, -10));
    EXPECT_EQ(b.tr, cv::Point2f(160, -10));
    EXPECT_EQ(b.bl, cv::Point2f(40, 170));
    EXPECT_EQ(b.br, cv::Point2f(160, 170));
}

}  // namespace
