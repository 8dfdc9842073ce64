// Tests of the segment (segmentation).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "src/segmentation/segment.h"

namespace {

// A grey scene with a saturated red square: the usual foreground for a box
// placed a little wider than the square.
std::vector<cv::Mat> redSquareScene(cv::Size size, cv::Rect square)
{
    // Scalars are in blue, green, red order, so the square is blue 20, green 30, red 230.
    // cv::split keeps that order in the returned planes.
    cv::Mat image(size, CV_8UC3, cv::Scalar(120, 120, 120));
    image(square).setTo(cv::Scalar(20, 30, 230));
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    return channels;
}

// The largest absolute difference over all elements, so a result of 0 means that the matrices
// agree everywhere.
double maxAbsDiff(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a, b, cv::NORM_INF);
}

TEST(SegmentHistogram, SizesAndMultipliers)
{
    const Segment::Histogram hist(3, 14);
    EXPECT_EQ(hist.numCells, 2744);
    ASSERT_EQ(hist.data.size(), 2744u);
    // The strides are powers of the bin count, 14 * 14, 14 and 1, with the first channel varying
    // slowest.
    EXPECT_EQ(hist.multipliers, (std::vector<int>{196, 14, 1}));
    for (double v : hist.data)
        ASSERT_EQ(v, 0.0);

    const Segment::Histogram none;
    EXPECT_EQ(none.numBins, 0);
    EXPECT_EQ(none.numDims, 0);
    EXPECT_EQ(none.numCells, 0);
    EXPECT_TRUE(none.data.empty());
}

TEST(SegmentHistogram, BackProjectUsesTheJointBin)
{
    // 14 bins of 256/14 = 18.29 values: 18 is in bin 0, 19 in bin 1, 255 in bin 13.
    std::vector<cv::Mat> channels = {cv::Mat(1, 2, CV_8U), cv::Mat(1, 2, CV_8U), cv::Mat(1, 2, CV_8U)};
    // Each row is one pixel and each column one channel. The first pixel takes values on both
    // sides of a bin edge as well as the top of the range.
    const unsigned char values[2][3] = {{255, 18, 19}, {0, 0, 0}};
    for (int x = 0; x < 2; ++x)
        for (int j = 0; j < 3; ++j)
            channels[j].at<unsigned char>(0, x) = values[x][j];
    Segment::Histogram hist(3, 14);
    // Each cell holds its own index, so the projected value reveals which cell was looked up.
    for (int i = 0; i < hist.numCells; ++i)
        hist.data[i] = i;
    const cv::Mat projected = hist.backProject(channels);
    ASSERT_EQ(projected.type(), CV_64F);
    // Channel values 255, 18 and 19 fall in bins 13, 0 and 1, which gives cell 2548 + 0 + 1 =
    // 2549. Swapped strides or a rounded bin number would give another value.
    EXPECT_EQ(projected.at<double>(0, 0), 13 * 196 + 0 * 14 + 1);
    EXPECT_EQ(projected.at<double>(0, 1), 0.0);
}

TEST(SegmentHistogram, ForegroundKernelWeighsCentreAboveCorners)
{
    // 3 x 3 box: the centre pixel in one bin, the eight others in another.
    cv::Mat plane(5, 5, CV_8U, cv::Scalar(0));
    plane.at<unsigned char>(2, 2) = 200;
    std::vector<cv::Mat> channels = {plane};
    Segment::Histogram hist(1, 14);
    // With no weights and the flag false, the pixels are weighted by the built-in kernel, whose
    // expected values are worked out below. The bounds are inclusive, so 1..3 is three pixels per
    // side.
    hist.extractForegroundHistogram(channels, cv::Mat(), false, 1, 1, 3, 3);

    const double centre = 0.6369426751592356;                  // 2 / 3.14 at d = 0
    // This comes to about 0.4142, so a * a is about 0.1716. An edge pixel is one step away on one
    // axis and loses that share once; a corner is one step away on both axes and loses it twice.
    // The weights are then about 0.528 and 0.418, against 0.637 at the centre.
    const double a = 1.0 / (2 * 0.5 * 1.4142 + 1);             // per-axis scale
    const double edge = (1 - a * a) * 0.6369426751592356;      // four edge pixels
    const double corner = (1 - 2 * a * a) * 0.6369426751592356; // four corners
    const double total = centre + 4 * edge + 4 * corner;
    // Integer division puts the value 200 in bin 10. The total is about 4.421, so the centre holds
    // about 0.144 of the weight and bin 0 the other 0.856.
    EXPECT_NEAR(hist.data[200 * 14 / 256], centre / total, 1e-12);
    EXPECT_NEAR(hist.data[0], (4 * edge + 4 * corner) / total, 1e-12);
}

TEST(SegmentHistogram, ForegroundStartsFromWhatItHolds)
{
    std::vector<cv::Mat> channels = {cv::Mat(4, 4, CV_8U, cv::Scalar(0))};
    const cv::Mat ones(4, 4, CV_64F, cv::Scalar(1.0));
    Segment::Histogram hist(1, 4);
    // A value left in a bin that no pixel of the plane reaches, to show what extraction does with
    // earlier contents.
    hist.data[3] = 0.5;
    hist.extractForegroundHistogram(channels, ones, true, 0, 0, 1, 1); // 4 pixels of weight 1 in bin 0
    // The divisor is the weight added by this call, 4, not the sum of all bins. The old 0.5 is
    // kept and scaled to 0.125, so the bins sum to 1.125. A histogram therefore has to start at
    // zero if its bins are to sum to one.
    EXPECT_DOUBLE_EQ(hist.data[0], 4.0 / 4.0);
    EXPECT_DOUBLE_EQ(hist.data[3], 0.5 / 4.0);
}

TEST(SegmentHistogram, BackgroundRingBounds)
{
    // Outer [0, 4) x [0, 4) exclusive, inner (1, 1)..(2, 2) inclusive: 12 ring pixels.
    cv::Mat plane(6, 6, CV_8U, cv::Scalar(0));
    plane(cv::Rect(1, 1, 2, 2)).setTo(255); // inside: never counted
    plane(cv::Rect(4, 0, 2, 6)).setTo(255); // beyond the exclusive bounds
    plane(cv::Rect(0, 4, 6, 2)).setTo(255);
    std::vector<cv::Mat> channels = {plane};
    // With two bins the split is at 128, so the zeros of the ring go to bin 0 and the 255s to bin
    // 1. One pixel counted by mistake, inside the box or past the outer bounds, would make bin 1
    // non-zero.
    Segment::Histogram hist(1, 2);
    hist.extractBackGroundHistogram(channels, 1, 1, 2, 2, 0, 0, 4, 4);
    EXPECT_DOUBLE_EQ(hist.data[0], 1.0);
    EXPECT_DOUBLE_EQ(hist.data[1], 0.0);
}

TEST(SegmentHistogram, EmptyRingLeavesBinsFinite)
{
    std::vector<cv::Mat> channels = {cv::Mat(4, 4, CV_8U, cv::Scalar(0))};
    Segment::Histogram hist(1, 2);
    // The inclusive inner box 0..3 fills the exclusive outer box 0..4, so no pixel is counted.
    // Dividing by that zero count would leave NaN in the bins, and NaN does not compare equal to
    // 0.
    hist.extractBackGroundHistogram(channels, 0, 0, 3, 3, 0, 0, 4, 4);
    EXPECT_EQ(hist.data, (std::vector<double>{0.0, 0.0}));
}

TEST(SegmentKernel, RadiusFollowsWorkingWidth)
{
    struct Case {
        int width;
        int side;
    };
    // The widths sit on both sides of each step: 24 and 25 for the change from side 3 to 5, 41 and
    // 42 for the change from 5 to 7. The side is odd, 2 * radius + 1, so there is one centre cell;
    // width 100 has radius 6.
    for (const Case c : {Case{1, 3}, Case{24, 3}, Case{25, 5}, Case{41, 5}, Case{42, 7}, Case{100, 13}}) {
        const cv::Mat k = Segment::neighbourKernel(c.width);
        EXPECT_EQ(k.rows, c.side) << "width " << c.width;
        EXPECT_EQ(k.cols, c.side) << "width " << c.width;
        // The centre weight is zero, so a pixel takes no part in its own neighbourhood average.
        // The other weights sum to one, which keeps the average on the scale of its input.
        EXPECT_EQ(k.at<double>(k.rows / 2, k.cols / 2), 0.0) << "width " << c.width;
        EXPECT_NEAR(cv::sum(k)[0], 1.0, 1e-12) << "width " << c.width;
    }
}

TEST(SegmentLayout, WorkingSizeKeepsAboutAThousandPixels)
{
    struct Case {
        const char* name;
        int w, h;
        cv::Size working;
    };
    // 40 x 25 = 1000 stays; 100 x 100 becomes 31 x 31 (f = 0.316).
    for (const Case c : {Case{"small", 40, 25, {40, 25}}, Case{"square", 100, 100, {31, 31}},
                         Case{"wide", 200, 20, {100, 10}}}) {
        // The box is given by its corners and its width is x2 - x1, hence 10 + w. Above 1000
        // pixels both sides are scaled by sqrt(1000 / area) and truncated: 200 x 20 has 4000
        // pixels, so the factor is 0.5 and the result 100 x 10.
        const Segment::Layout g = Segment::layout(640, 480, 10, 10, 10 + c.w, 10 + c.h);
        EXPECT_EQ(g.working, c.working) << c.name;
    }
    // 3000 x 1 would reduce to 1732 x 0; one row is kept.
    EXPECT_EQ(Segment::layout(4000, 10, 10, 2, 3010, 3).working, cv::Size(1732, 1));
}

TEST(SegmentLayout, RingRatioInTheMiddleAndAtABorder)
{
    // Middle: the ring reaches w/3 and h/3 beyond every side, so r = (w + 2 w/3 + 1) / w, about 5/3.
    const Segment::Layout mid = Segment::layout(640, 480, 300, 200, 360, 260);
    // The box is 60 wide, so the ring reaches 20 further on each side: 300 - 20 = 280 on the left,
    // and 360 + 20 + 1 = 381 on the right, the extra one because the outer end is exclusive.
    EXPECT_EQ(mid.ox1, 280);
    EXPECT_EQ(mid.ox2, 381);
    EXPECT_NEAR(mid.ringRatio, 101.0 / 60.0, 1e-12);

    // Touching the top-left corner: the ring grows on two sides only.
    const Segment::Layout corner = Segment::layout(640, 480, 0, 0, 60, 60);
    EXPECT_EQ(corner.ox1, 0);
    EXPECT_EQ(corner.oy1, 0);
    // The left side cannot go below 0, so the outer width is only 60 + 20 + 1 = 81, against 101
    // for the box in the middle.
    EXPECT_NEAR(corner.ringRatio, 81.0 / 60.0, 1e-12);
    EXPECT_LT(corner.ringRatio, mid.ringRatio);

    // Clamping to the image.
    const Segment::Layout out = Segment::layout(100, 80, -5, -5, 200, 200);
    // Coordinates are clamped to the last valid index, 99 and 79, not to the image's width and
    // height.
    EXPECT_EQ(out.x1, 0);
    EXPECT_EQ(out.x2, 99);
    EXPECT_EQ(out.y2, 79);
    // After clamping, the box spans the whole image. The degenerate cases further down expect no
    // maps for such a box.
    EXPECT_FALSE(out.usable());
}

TEST(SegmentPosteriors, MapsCoverTheBoxAndSumToTwo)
{
    struct Case {
        const char* name;
        cv::Rect box; // x1, y1, x2 - x1, y2 - y1
    };
    const cv::Rect square(200, 150, 60, 40);
    // The first box has 750 pixels, under the limit of about 1000, and is used as it is. The
    // second has 4800 and is worked on at 36 x 27, yet its maps must come back at 80 x 60.
    for (const Case c : {Case{"small box, full size", {195, 145, 30, 25}},
                         Case{"large box, reduced", {190, 140, 80, 60}},
                         Case{"at the border", {0, 0, 90, 70}}}) {
        // The planes are rebuilt for each case because computePosteriors takes them by non-const
        // reference, so no case depends on what an earlier call did to them.
        std::vector<cv::Mat> channels = redSquareScene({320, 240}, square);
        const auto maps = Segment::computePosteriors(channels, c.box.x, c.box.y, c.box.br().x, c.box.br().y,
                                                     cv::Mat(), cv::Mat(), cv::Mat(), Segment::Histogram(), 14);
        ASSERT_EQ(maps.first.size(), c.box.size()) << c.name;
        ASSERT_EQ(maps.second.size(), c.box.size()) << c.name;
        ASSERT_EQ(maps.first.type(), CV_64F) << c.name;
        const cv::Mat sum = maps.first + maps.second;
        EXPECT_LT(maxAbsDiff(sum, cv::Mat(sum.size(), CV_64F, cv::Scalar(2.0))), 1e-6) << c.name;
    }
}

TEST(SegmentPosteriors, RedSquareIsForeground)
{
    const cv::Rect square(200, 150, 60, 40);
    std::vector<cv::Mat> channels = redSquareScene({320, 240}, square);
    // The box is 20 pixels wider than the square on each side.
    const auto maps = Segment::computePosteriors(channels, 180, 130, 280, 210, cv::Mat(), cv::Mat(), cv::Mat(),
                                                 Segment::Histogram(), 14);
    // Above 1 the foreground is the likelier of the two. The maps are indexed by row and column
    // from the box corner: (40, 50) is image column 230, row 170, the middle of the square, while
    // (5, 5) and (75, 95) lie outside it.
    const cv::Mat ratio = maps.first / maps.second;
    EXPECT_GT(ratio.at<double>(40, 50), 1.0) << "square centre";
    EXPECT_LT(ratio.at<double>(5, 5), 1.0) << "grey box corner";
    EXPECT_LT(ratio.at<double>(75, 95), 1.0) << "grey box corner";
}

TEST(SegmentPosteriors, EmptyPriorsMeanOneHalf)
{
    std::vector<cv::Mat> channels = redSquareScene({320, 240}, {200, 150, 60, 40});
    // An explicit prior has the size of the whole image, 240 rows by 320 columns, not that of the
    // box.
    const cv::Mat half(240, 320, CV_64F, cv::Scalar(0.5));
    const auto implicit = Segment::computePosteriors(channels, 180, 130, 280, 210, cv::Mat(), cv::Mat(), cv::Mat(),
                                                     Segment::Histogram(), 14);
    const auto explicitHalf = Segment::computePosteriors(channels, 180, 130, 280, 210, cv::Mat(), half, half,
                                                         Segment::Histogram(), 14);
    // Exactly zero is required: an empty prior must give the same values as a matrix of 0.5, not
    // merely close ones.
    EXPECT_EQ(maxAbsDiff(implicit.first, explicitHalf.first), 0.0);
    EXPECT_EQ(maxAbsDiff(implicit.second, explicitHalf.second), 0.0);
}

TEST(SegmentPosteriors, MismatchedHistogramPriorIsIgnored)
{
    std::vector<cv::Mat> channels = redSquareScene({320, 240}, {200, 150, 60, 40});
    // Eight bins per channel give 512 cells, while the call asks for 14 bins. All cells are set to
    // 1.0, so the prior is not empty and could be noticed if it were used.
    Segment::Histogram wrongBins(3, 8);
    std::fill(wrongBins.data.begin(), wrongBins.data.end(), 1.0);
    const auto fresh = Segment::computePosteriors(channels, 180, 130, 280, 210, cv::Mat(), cv::Mat(), cv::Mat(),
                                                  Segment::Histogram(), 14);
    const auto ignored = Segment::computePosteriors(channels, 180, 130, 280, 210, cv::Mat(), cv::Mat(), cv::Mat(),
                                                    wrongBins, 14);
    EXPECT_EQ(maxAbsDiff(fresh.first, ignored.first), 0.0);
}

TEST(SegmentPosteriors, DegenerateBoxesGiveNoMaps)
{
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
    };
    // Each box ends up without area or without surroundings. The one outside clamps to the single
    // point (319, 239). The last two both become 0..319 by 0..239, which leaves no pixel for a
    // background ring. The expected result is a pair of empty matrices, not an exception.
    for (const Case c : {Case{"zero width", 50, 40, 50, 90}, Case{"zero height", 50, 40, 90, 40},
                         Case{"outside, clamped to a corner", 400, 300, 500, 400},
                         Case{"whole image", 0, 0, 319, 239}, Case{"beyond the whole image", -10, -10, 400, 300}}) {
        std::vector<cv::Mat> channels = redSquareScene({320, 240}, {200, 150, 60, 40});
        const auto maps = Segment::computePosteriors(channels, c.x1, c.y1, c.x2, c.y2, cv::Mat(), cv::Mat(),
                                                     cv::Mat(), Segment::Histogram(), 14);
        EXPECT_TRUE(maps.first.empty()) << c.name;
        EXPECT_TRUE(maps.second.empty()) << c.name;
    }
}

TEST(SegmentPosteriors, FiniteOnARealFrame)
{
    const cv::Mat frame = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg");
    ASSERT_FALSE(frame.empty());
    std::vector<cv::Mat> channels;
    cv::split(frame, channels);
    const auto maps = Segment::computePosteriors(channels, 199, 49, 287, 113, cv::Mat(), cv::Mat(), cv::Mat(),
                                                 Segment::Histogram(), 14);
    // The box ends are exclusive: 287 - 199 = 88 columns and 113 - 49 = 64 rows.
    ASSERT_EQ(maps.first.size(), cv::Size(88, 64));
    EXPECT_TRUE(cv::checkRange(maps.first)) << "NaN or infinity in the foreground map";
    EXPECT_TRUE(cv::checkRange(maps.second)) << "NaN or infinity in the background map";
}

TEST(SegmentPosteriors, FiniteWhenResamplingMakesUnseenColours)
{
    // A black and white checkerboard box in a red ring: the reduced box holds
    // greys that neither histogram has seen.
    cv::Mat image(200, 200, CV_8UC3, cv::Scalar(0, 0, 255));
    // The loops include 124, the far corner passed below, so the board also covers the row and
    // column that an inclusive reading of the box would take in.
    for (int y = 60; y <= 124; ++y)
        for (int x = 60; x <= 124; ++x)
            image.at<cv::Vec3b>(y, x) = (x + y) % 2 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    // The test proves nothing unless the box is really reduced, since only resampling mixes black
    // and white into grey. Here 64 * 64 = 4096 pixels shrink to 31 x 31. A colour with zero weight
    // in both histograms could then lead to 0 / 0.
    ASSERT_LT(Segment::layout(200, 200, 60, 60, 124, 124).working.width, 64);
    const auto maps = Segment::computePosteriors(channels, 60, 60, 124, 124, cv::Mat(), cv::Mat(), cv::Mat(),
                                                 Segment::Histogram(), 14);
    ASSERT_EQ(maps.first.size(), cv::Size(64, 64));
    EXPECT_TRUE(cv::checkRange(maps.first)) << "NaN or infinity in the foreground map";
    EXPECT_TRUE(cv::checkRange(maps.second)) << "NaN or infinity in the background map";
}

TEST(SegmentRegularization, UpdatesPriorsAndSumsToTwo)
{
    cv::Mat fgPost(20, 30, CV_64F, cv::Scalar(0.2));
    fgPost(cv::Rect(10, 5, 10, 10)).setTo(0.9);
    // The complement makes the two posteriors sum to one at each pixel, 0.9 and 0.1 inside the
    // rectangle, 0.2 and 0.8 outside.
    cv::Mat bgPost = 1.0 - fgPost;
    cv::Mat fgPrior(20, 30, CV_64F, cv::Scalar(0.5));
    cv::Mat bgPrior(20, 30, CV_64F, cv::Scalar(0.5));
    // These headers share the priors' buffers. If the function gave a prior a new buffer instead
    // of writing into the old one, the data pointers compared below would differ.
    const cv::Mat fgAlias = fgPrior, bgAlias = bgPrior;
    const auto seg = Segment::getRegularizedSegmentation(fgPost, bgPost, fgPrior, bgPrior);
    EXPECT_EQ(fgAlias.data, fgPrior.data) << "the foreground prior is updated in place";
    EXPECT_EQ(bgAlias.data, bgPrior.data) << "the background prior is updated in place";
    const cv::Mat sum = seg.first + seg.second;
    EXPECT_LT(maxAbsDiff(sum, cv::Mat(sum.size(), CV_64F, cv::Scalar(2.0))), 1e-9);
    // Row 10, column 15 lies in the raised rectangle, which spans columns 10..19 and rows 5..14;
    // (1, 1) lies outside it.
    EXPECT_GT(seg.first.at<double>(10, 15), seg.first.at<double>(1, 1));
    EXPECT_GT(fgPrior.at<double>(10, 15), 0.5) << "the prior follows the posterior";
    // The updated priors sum to one, while the segmentation maps sum to two, so the two pairs are
    // not on the same scale.
    const cv::Mat priorSum = fgPrior + bgPrior;
    EXPECT_LT(maxAbsDiff(priorSum, cv::Mat(priorSum.size(), CV_64F, cv::Scalar(1.0))), 1e-12);
}

TEST(SegmentHistogram, RejectsInputItCannotRead)
{
    // The planes differ in height, 4 rows against 3, so one pixel position cannot be read from
    // both.
    std::vector<cv::Mat> mixed = {cv::Mat(4, 4, CV_8U, cv::Scalar(0)), cv::Mat(3, 4, CV_8U, cv::Scalar(0))};
    Segment::Histogram two(2, 4);
    EXPECT_THROW(two.backProject(mixed), cv::Exception);
    std::vector<cv::Mat> one = {cv::Mat(4, 4, CV_8U, cv::Scalar(0))};
    EXPECT_THROW(two.backProject(one), cv::Exception) << "fewer channels than dimensions";
    Segment::Histogram none;
    EXPECT_THROW(none.extractBackGroundHistogram(one, 1, 1, 2, 2, 0, 0, 4, 4), cv::Exception);
    Segment::Histogram single(1, 4);
    // The weights are left uninitialised on purpose of the case: their size alone, 2 x 2 for a 4 x
    // 4 image, must cause the exception.
    EXPECT_THROW(single.extractForegroundHistogram(one, cv::Mat(2, 2, CV_64F), true, 0, 0, 1, 1), cv::Exception)
        << "weights smaller than the image";
}

TEST(SegmentDeathTest, NoChannelsEndsTheProcess)
{
    // This case ends in a failed assert rather than an exception, so it needs a build without
    // NDEBUG. The pattern also pins the assertion's position in segment.cpp: adding or removing
    // lines above it there means updating the pattern here.
    std::vector<cv::Mat> none;
    EXPECT_DEATH(Segment::computePosteriors(none, 0, 0, 1, 1, cv::Mat(), cv::Mat(), cv::Mat(),
                                            Segment::Histogram(), 14),
                 "src/segmentation/segment\\.cpp:124: .*Assertion `imgChannels.size\\(\\) > 0' failed");
}

} // namespace
