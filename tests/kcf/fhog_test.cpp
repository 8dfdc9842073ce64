// Tests of the fhog (kcf).
#include "src/kcf/fhog.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/kcf/gradient.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Smooth random texture in 0..255, seeded so failures repeat.
cv::Mat texture(int rows, int cols, unsigned seed)
{
    cv::Mat m(rows, cols, CV_32F);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 255.0);
    return m;
}

// Intensity rising by `slope` grey levels per pixel along x or y.
cv::Mat ramp(int rows, int cols, float slopeX, float slopeY)
{
    // The value is 128 at pixel (rows / 2, cols / 2). With 24 columns and a slope of 3 it runs
    // from 92 to 161, and with both slopes at 3 from 56 to 194, so the ramps used here stay within
    // grey levels.
    cv::Mat m(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<float>(r, c) = 128.f + slopeX * (c - cols / 2) + slopeY * (r - rows / 2);
    return m;
}

// Largest absolute value over all maps. Starting from 0 means that an empty vector also gives 0.
double maxAbs(const std::vector<cv::Mat>& maps)
{
    double worst = 0;
    for (const cv::Mat& m : maps)
        worst = std::max(worst, cv::norm(m, cv::NORM_INF));
    return worst;
}

struct SizeCase {
    std::string name;
    int rows, cols, variant;
    size_t channels;
    int mapRows, mapCols;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class FHoGSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(FHoGSizes, GivesOneMapPerChannelOfWholeCells)
{
    const SizeCase& p = GetParam();
    // The arguments after the variant are the cell size, the number of orientations, the -1 that
    // selects bilinear spreading between cells, and the clipping value.
    const std::vector<cv::Mat> maps = FHoG::extract(texture(p.rows, p.cols, 3), p.variant, 4, 9, -1, 0.2f);
    ASSERT_EQ(maps.size(), p.channels);
    for (const cv::Mat& m : maps) {
        EXPECT_EQ(m.rows, p.mapRows);
        EXPECT_EQ(m.cols, p.mapCols);
        EXPECT_EQ(m.type(), CV_32FC1);
    }
}

// Map sizes are whole-number quotients: 13 / 4 and 14 / 4 both give 3, and the remaining pixels
// are dropped. With 9 orientations, 31 is 3 * 9 + 4 and 36 is 4 * 9. The 16 x 8 and 12 x 20 cases
// have unequal sides, so swapped rows and columns would show.
INSTANTIATE_TEST_SUITE_P(
    Extract, FHoGSizes,
    testing::Values(SizeCase{"Fhog12x12", 12, 12, 2, 31, 3, 3}, SizeCase{"Fhog13x14", 13, 14, 2, 31, 3, 3},
                    SizeCase{"Fhog16x8", 16, 8, 2, 31, 4, 2}, SizeCase{"Histograms", 12, 20, 0, 9, 3, 5},
                    SizeCase{"Hog", 12, 20, 1, 36, 3, 5}, SizeCase{"FhogWithZeroPlane", 12, 20, 7, 32, 3, 5}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST(FHoG, TooSmallImageIsReportedAndGivesNoMaps)
{
    // cv::Size is width then height, so the first image is a single row and the second a single
    // column. Each dimension is thus tested alone.
    for (const cv::Size size : {cv::Size(50, 1), cv::Size(1, 50)}) {
        // googletest allows one stderr capture at a time, so every pass has to fetch its text
        // before the next one starts.
        testing::internal::CaptureStderr();
        const std::vector<cv::Mat> maps = FHoG::extract(cv::Mat::zeros(size, CV_32F));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "I must be at least 2x2.\n");
        EXPECT_TRUE(maps.empty());
    }
}

TEST(FHoG, ConstantPatchGivesZeroFeaturesInEveryVariant)
{
    // Without gradients every histogram is empty, and exact zeros can be demanded because no
    // rounding is involved.
    const cv::Mat flat(20, 24, CV_32F, cv::Scalar(77));
    for (int variant : {0, 1, 2, 3})
        EXPECT_EQ(maxAbs(FHoG::extract(flat, variant, 4, 9, -1, 0.2f)), 0.0) << "variant " << variant;
}

TEST(FHoG, TheKitsLastPlaneStaysZero)
{
    const std::vector<cv::Mat> maps = FHoG::extract(texture(16, 16, 5), 3, 4, 9, -1, 0.2f);
    ASSERT_EQ(maps.size(), 32u);
    EXPECT_EQ(cv::norm(maps[31], cv::NORM_INF), 0.0);
    // Shows that the image does produce features, so the zero in the last plane is not just the
    // result of an empty extraction.
    EXPECT_GT(cv::norm(maps[30], cv::NORM_INF), 0.0);
}

// Only the leftmost pixel column is textured, so every vote lands in cell
// column 0: a map read in the wrong order would show values in column 1.
TEST(FHoG, MapsAreFilledDownTheColumns)
{
    // 16 x 8 pixels give 4 x 2 cells. Gradients appear in pixel columns 0 and 1, both left of the
    // first cell's centre, so bilinear spreading gives nothing to cell column 1. Reading the maps
    // row by row would move cell (1, 0) to (0, 1), which the last loop would catch.
    cv::Mat image(16, 8, CV_32F, cv::Scalar(100));
    for (int r = 0; r < 5; ++r)
        image.at<float>(r, 0) = r % 2 ? 0.f : 255.f;
    const std::vector<cv::Mat> maps = FHoG::extract(image);
    ASSERT_EQ(maps.size(), 31u);
    cv::Mat total = cv::Mat::zeros(4, 2, CV_32F);
    for (const cv::Mat& m : maps)
        total += m;
    EXPECT_GT(total.at<float>(0, 0), 0.f) << total;
    EXPECT_GT(total.at<float>(1, 0), 0.f) << total;
    // The pattern ends at row 4, so the lowest row with a gradient is row 5, whose votes reach
    // cells 0 and 1 but not cell 3.
    EXPECT_EQ(total.at<float>(3, 0), 0.f) << total;
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(total.at<float>(r, 1), 0.f) << total;
}

struct EdgeCase {
    std::string name;
    float slopeX, slopeY;
    int signedChannel, unsignedChannel;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class FHoGOrientation : public testing::TestWithParam<EdgeCase> {};

// Orientation 0 points along +x (intensity rising to the right); channels
// 0..17 cover the full circle in 20 degree steps, 18..26 half of it.
TEST_P(FHoGOrientation, StrongestChannelsFollowTheGradientDirection)
{
    const EdgeCase& p = GetParam();
    const std::vector<cv::Mat> maps = FHoG::extract(ramp(24, 24, p.slopeX, p.slopeY));
    ASSERT_EQ(maps.size(), 31u);
    // The strict comparison keeps the lowest index on a tie. Cell (2, 2) of the 6 x 6 grid lies
    // away from the border, where the gradients of the ramp are uniform.
    auto strongest = [&maps](int from, int to) {
        int best = from;
        for (int k = from; k < to; ++k)
            if (maps[k].at<float>(2, 2) > maps[best].at<float>(2, 2))
                best = k;
        return best;
    };
    EXPECT_EQ(strongest(0, 18), p.signedChannel);
    EXPECT_EQ(strongest(18, 27), p.unsignedChannel);
    for (int k = 0; k < 27; ++k) {
        double lo, hi;
        // The bounds are checked over all cells of the map, including border cells, not just the
        // one used to find the strongest channel.
        cv::minMaxLoc(maps[k], &lo, &hi);
        EXPECT_GE(lo, 0.0);
        EXPECT_LE(hi, 0.4 + 1e-6);  // half of four values clipped at 0.2
    }
}

// Rising down and right is 45 degrees, and 45 / 20 = 2.25 rounds to bin 2; the opposite direction
// is 225 / 20 = 11.25, bin 11. Half-circle channels merge bins nine apart, so 2 and 11 both become
// 18 + 2 = 20, while 0 and 9 both become 18.
INSTANTIATE_TEST_SUITE_P(Ramps, FHoGOrientation,
                         testing::Values(EdgeCase{"RisingRight", 3, 0, 0, 18}, EdgeCase{"RisingLeft", -3, 0, 9, 18},
                                         EdgeCase{"RisingDownRight", 3, 3, 2, 20},
                                         EdgeCase{"RisingUpLeft", -3, -3, 11, 20}),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

TEST(FHoG, ColourVotesLikeGreyWhenThePlanesAgree)
{
    const cv::Mat grey = texture(16, 20, 11);
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, colour);
    const std::vector<cv::Mat> a = FHoG::extract(grey);
    const std::vector<cv::Mat> b = FHoG::extract(colour);
    // Must be fatal, because the loop indexes both vectors by the size of the first.
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(cv::norm(a[k], b[k], cv::NORM_INF), 0.0) << "channel " << k;
}

// Column-major helpers for the kit's own arrays.
struct Planes {
    // h and w have to be declared before the arrays: members are initialised in declaration order,
    // and the array sizes are computed from them.
    int h, w;
    std::vector<float> I, M, O;
    GradientScratch scratch;
    Planes(const cv::Mat& image) : h(image.rows), w(image.cols), I(h * w), M(h * w), O(h * w)
    {
        // Pixel (r, c) goes to index c * h + r, so a column is contiguous. In a 9 x 7 image, pixel
        // (2, 3) is at 3 * 9 + 2 = 29.
        for (int c = 0; c < w; ++c)
            for (int r = 0; r < h; ++r)
                I[c * h + r] = image.at<float>(r, c);
    }
};

TEST(GradMag, GivesSlopeAndFullCircleOrientation)
{
    struct Case {
        float sx, sy, orientation;
    };
    // Steps of one half around 128 are exact in float, so the differences carry no rounding and
    // the tight tolerances hold.
    for (const Case& c : {Case{0.5f, 0, 0}, Case{0, 0.5f, kPi / 2}, Case{-0.5f, 0, kPi}, Case{0, -0.5f, 1.5f * kPi},
                          Case{0.5f, 0.5f, kPi / 4}, Case{-0.5f, -0.5f, 1.25f * kPi}}) {
        const float magnitude = std::hypot(c.sx, c.sy);
        Planes p(ramp(9, 7, c.sx, c.sy));
        gradMag(p.I.data(), p.M.data(), p.O.data(), p.h, p.w, 1, true, p.scratch);
        // The loop includes the border pixels, where no central difference exists. On a ramp the
        // one-sided difference has to give the full slope too, not half of it.
        for (size_t i = 0; i < p.M.size(); ++i) {
            ASSERT_NEAR(p.M[i], magnitude, 1e-5f) << "slope (" << c.sx << ", " << c.sy << ") at " << i;
            ASSERT_NEAR(p.O[i], c.orientation, 2e-6f) << "slope (" << c.sx << ", " << c.sy << ") at " << i;
        }
    }
}

// Orientations are the floats nearest to atan2 of the central differences
// (no table or polynomial approximations, which are off by 1e-4 rad and more
// and move gradients near a bin edge into the next bin).
TEST(GradMag, OrientationAndMagnitudeAreExactToFloatRounding)
{
    const cv::Mat image = texture(23, 19, 17);
    Planes p(image);
    // Scaling to 0..1 turns the samples into fractions that are mostly inexact in float, which
    // exercises the rounding.
    for (float& v : p.I)
        v /= 255.f;
    for (bool full : {true, false}) {
        gradMag(p.I.data(), p.M.data(), p.O.data(), p.h, p.w, 1, full, p.scratch);
        const double period = full ? 2 * 3.141592653589793 : 3.141592653589793;
        // Only interior pixels are compared, since the central differences below need a neighbour
        // on both sides.
        for (int c = 1; c + 1 < p.w; ++c)
            for (int r = 1; r + 1 < p.h; ++r) {
                // The differences are taken in float, while length and angle are computed in
                // double and rounded once. The exact comparison depends on that order.
                float gx = (p.I[(c + 1) * p.h + r] - p.I[(c - 1) * p.h + r]) * 0.5f;
                float gy = (p.I[c * p.h + r + 1] - p.I[c * p.h + r - 1]) * 0.5f;
                const float magnitude = std::hypot(static_cast<double>(gx), static_cast<double>(gy));
                // For the half circle a gradient pointing to negative y is turned round: (1, -1)
                // at -45 degrees becomes (-1, 1) at 135 degrees.
                if (!full && gy < 0) {
                    gx = -gx;
                    gy = -gy;
                }
                const double angle = std::atan2(static_cast<double>(gy), static_cast<double>(gx));
                float expected = static_cast<float>(angle < 0 ? angle + 2 * 3.141592653589793 : angle);
                // Keeps the range half open. A half-circle angle of exactly pi becomes 0, and so
                // does a full-circle angle just below 2 pi that rounds up to it.
                if (expected >= static_cast<float>(period))
                    expected = 0;
                const size_t i = static_cast<size_t>(c) * p.h + r;
                ASSERT_EQ(p.O[i], expected) << "full " << full << " at (" << r << ", " << c << ")";
                ASSERT_EQ(p.M[i], magnitude) << "at (" << r << ", " << c << ")";
            }
    }
}

TEST(GradMag, HalfCircleFoldsOppositeDirections)
{
    Planes p(ramp(6, 6, -0.5f, 0));
    gradMag(p.I.data(), p.M.data(), p.O.data(), p.h, p.w, 1, false, p.scratch);
    // A gradient to the left has angle pi, which is the same direction as 0 on the half circle.
    // Either end is accepted, but the second loop still rules out pi itself.
    for (float o : p.O)
        ASSERT_TRUE(o < 1e-3f || o > kPi - 1e-3f) << o;
    for (float o : p.O)
        ASSERT_LT(o, kPi);
}

// fhog overwrites its first 3 nOrients + 4 planes whatever H held, and does
// not touch the last one (callers zero-fill H for it).
TEST(Fhog, WritesAllPlanesButTheLast)
{
    Planes p(texture(16, 12, 21));
    gradMag(p.I.data(), p.M.data(), p.O.data(), p.h, p.w, 1, true, p.scratch);
    const size_t plane = 4 * 3;
    // Two buffers with different contents go through the same call, so any plane that keeps or
    // adds to its old values would differ between them. A plane is 4 * 3 = 12 floats, and the 32
    // planes hold 384.
    std::vector<float> zeroed(plane * 32, 0.f), filled(plane * 32, 7.f);
    fhog(p.M.data(), p.O.data(), zeroed.data(), p.h, p.w, 4, 9, -1, 0.2f, p.scratch);
    fhog(p.M.data(), p.O.data(), filled.data(), p.h, p.w, 4, 9, -1, 0.2f, p.scratch);
    for (size_t i = 0; i < 31 * plane; ++i)
        ASSERT_EQ(filled[i], zeroed[i]) << "plane " << i / plane;
    for (size_t i = 31 * plane; i < 32 * plane; ++i)
        ASSERT_EQ(filled[i], 7.f);
}

// 13 rows and 14 columns make 3 x 3 cells of 4: magnitude only in the last
// row and the last two columns must leave every histogram empty.
TEST(GradHist, PixelsBeyondTheLastWholeCellCastNoVotes)
{
    const int h = 13, w = 14;
    std::vector<float> M(h * w, 0.f), O(h * w, 1.f), H(3 * 3 * 9, 0.f);
    GradientScratch scratch;
    // Whole cells cover indices 0 to 11 in both directions, which leaves row 12 and columns 12 and
    // 13 outside the grid.
    for (int c = 0; c < w; ++c)
        M[c * h + (h - 1)] = 1.f;
    for (int c = w - 2; c < w; ++c)
        for (int r = 0; r < h; ++r)
            M[c * h + r] = 1.f;
    gradHist(M.data(), O.data(), H.data(), h, w, 4, 9, -1, true, scratch);
    for (float v : H)
        ASSERT_EQ(v, 0.f);

    // A vote inside the grid does arrive, spread over neighbouring cells.
    M[5 * h + 5] = 1.f;
    // H is still all zero after the first call. Pixel 5 lies at 5.5 / 4 - 0.5 = 0.875, so along
    // each axis cell 0 gets 0.125 and cell 1 gets 0.875, and the four products add up to 1.
    gradHist(M.data(), O.data(), H.data(), h, w, 4, 9, -1, true, scratch);
    float total = 0;
    for (float v : H)
        total += v;
    EXPECT_NEAR(total, 1.f, 1e-6f);
}

// Orientations from outside gradMag wrap into the period; one that is not a
// number votes into bin 0 instead of an undefined conversion.
TEST(GradHist, OrientationsOutsideOnePeriodWrap)
{
    struct Case {
        float orientation;
        int bin;
    };
    const float step = 2 * kPi / 18;
    // One step is 20 degrees. -0.6 steps is nearest to bin -1, which wraps to 17; three steps past
    // a full turn is bin 3; and 40 pi is twenty whole turns, so bin 0.
    for (const Case& c : {Case{-step, 17}, Case{-0.6f * step, 17}, Case{2 * kPi + 3 * step, 3}, Case{40 * kPi, 0},
                          Case{std::nanf(""), 0}}) {
        // A single 4 x 4 cell with unit magnitudes, and 0 in place of -1 for the spreading
        // argument, puts all 16 votes undivided into one bin.
        std::vector<float> M(16, 1.f), O(16, c.orientation), H(18, 0.f);
        GradientScratch scratch;
        gradHist(M.data(), O.data(), H.data(), 4, 4, 4, 18, 0, true, scratch);
        for (int b = 0; b < 18; ++b)
            EXPECT_EQ(H[b], b == c.bin ? 16.f : 0.f) << "orientation " << c.orientation << ", bin " << b;
    }
}

// The histograms of a plain loop over the pixels, in the kit's order of
// additions, for orientations from gradMag (full circle); bilinear spread.
std::vector<float> plainHistograms(const Planes& p, int binSize, int nOrients)
{
    const int hb = p.h / binSize, wb = p.w / binSize;
    const size_t nc = static_cast<size_t>(hb) * wb;
    std::vector<float> H(nc * nOrients, 0.f);
    // The two neighbouring cells a pixel votes into along one axis, with the weight of each.
    struct Share {
        int c0, c1;
        float w0, w1;
    };
    // A neighbour outside the grid gets weight 0 and a clamped index, so its share is lost, not
    // moved inward. For 4-pixel cells, pixel 0 has t = -0.375: its lower cell is -1 with weight 0,
    // and cell 0 receives 0.625.
    auto share = [binSize](int pixel, int cells) {
        const float t = (static_cast<float>(pixel) + 0.5f) / static_cast<float>(binSize) - 0.5f;
        const int c0 = static_cast<int>(std::floor(t));
        const float f = t - static_cast<float>(c0);
        return Share{std::max(c0, 0), std::min(c0 + 1, cells - 1), c0 >= 0 ? 1.f - f : 0.f, c0 + 1 < cells ? f : 0.f};
    };
    const float binsPerRadian = static_cast<float>(nOrients) / static_cast<float>(6.283185307179586);
    for (int x = 0; x < wb * binSize; ++x) {
        const Share sx = share(x, wb);
        for (int y = 0; y < hb * binSize; ++y) {
            const Share sy = share(y, hb);
            const size_t i = static_cast<size_t>(x) * p.h + y;
            // Adding one half rounds to the nearest bin. An angle of 6.2 with 18 bins gives 17.76
            // + 0.5, hence 18, which wraps to bin 0.
            int b = static_cast<int>(p.O[i] * binsPerRadian + 0.5f);
            if (b >= nOrients)
                b -= nOrients;
            float* plane = H.data() + b * nc;
            // The row weight is applied before the column weight. Float products depend on their
            // grouping, so swapping the two could break the bit-for-bit comparisons.
            const float v0 = p.M[i] * sy.w0, v1 = p.M[i] * sy.w1;
            plane[sx.c0 * hb + sy.c0] += v0 * sx.w0;
            plane[sx.c0 * hb + sy.c1] += v1 * sx.w0;
            plane[sx.c1 * hb + sy.c0] += v0 * sx.w1;
            plane[sx.c1 * hb + sy.c1] += v1 * sx.w1;
        }
    }
    return H;
}

// Bit for bit: the vector paths must add the same terms in the same order.
// Three-pixel cells leave a scalar tail in every column.
TEST(GradHist, VotesAddUpAsAPlainLoopOverThePixels)
{
    // 31 x 23 pixels make 10 x 7 cells of 3 or 7 x 5 cells of 4. Both sizes leave spare rows and
    // columns.
    Planes p(texture(31, 23, 29));
    gradMag(p.I.data(), p.M.data(), p.O.data(), p.h, p.w, 1, true, p.scratch);
    for (int binSize : {3, 4}) {
        const std::vector<float> expected = plainHistograms(p, binSize, 18);
        std::vector<float> H(expected.size(), 0.f);
        gradHist(p.M.data(), p.O.data(), H.data(), p.h, p.w, binSize, 18, -1, true, p.scratch);
        for (size_t i = 0; i < H.size(); ++i)
            ASSERT_EQ(H[i], expected[i]) << "cells of " << binSize << ", value " << i;
    }
}

// Bit for bit against the formulas evaluated cell by cell: 7 x 5 cells put
// vector blocks and scalar tails in every loop of the normalisation.
TEST(Fhog, NormalisesAsAPlainEvaluationOfEachCell)
{
    Planes p(texture(30, 22, 31));
    gradMag(p.I.data(), p.M.data(), p.O.data(), p.h, p.w, 1, true, p.scratch);
    const int hb = 7, wb = 5, n = 9;
    const size_t nc = hb * wb;
    const float clip = 0.2f;
    const std::vector<float> C = plainHistograms(p, 4, 2 * n);
    // The energy of a cell: opposite directions, nine bins apart, are added before squaring, so
    // the sum runs over nine undirected orientations.
    std::vector<float> E(nc, 0.f);
    for (int o = 0; o < n; ++o)
        for (size_t i = 0; i < nc; ++i)
            E[i] += (C[o * nc + i] + C[(o + n) * nc + i]) * (C[o * nc + i] + C[(o + n) * nc + i]);
    std::vector<float> norms(4 * nc);
    // Each cell gets four norms, one for each 2 x 2 block containing it. Bit 0 of k picks the cell
    // below or above, bit 1 the one to the right or left. At the border the index is clamped, so
    // for corner (0, 0) with k = 0 the sum is four times its own energy.
    for (int cx = 0; cx < wb; ++cx)
        for (int cy = 0; cy < hb; ++cy)
            for (int k = 0; k < 4; ++k) {
                const int ny = k & 1 ? std::min(cy + 1, hb - 1) : std::max(cy - 1, 0);
                const int nx = k >> 1 ? std::min(cx + 1, wb - 1) : std::max(cx - 1, 0);
                const float sum = E[cx * hb + cy] + E[cx * hb + ny] + E[nx * hb + cy] + E[nx * hb + ny];
                // The small constant keeps the root above zero: a block without energy gives 1 /
                // 0.01 = 100, not a division by zero.
                norms[k * nc + cx * hb + cy] = 1.f / std::sqrt(sum + 1e-4f);
            }
    std::vector<float> expected(32 * nc, 0.f);
    for (int o = 0; o < 3 * n; ++o)
        for (size_t i = 0; i < nc; ++i) {
            // The first 18 channels are directed. The next nine add opposite bins, so channel 20
            // is C[2] + C[11].
            const float c = o < 2 * n ? C[o * nc + i] : C[(o - 2 * n) * nc + i] + C[(o - n) * nc + i];
            float t[4];
            for (int k = 0; k < 4; ++k)
                t[k] = std::min(c * norms[k * nc + i], clip);
            expected[o * nc + i] = 0.5f * (t[0] + t[1] + t[2] + t[3]);
            // The condition on o restricts these four extra planes to the directed channels; the
            // merged ones would count the same votes again.
            for (int k = 0; o < 2 * n && k < 4; ++k)
                expected[(3 * n + k) * nc + i] += t[k];
        }
    // Scaled once after summing, because scaling every term would round differently.
    for (size_t i = 3 * n * nc; i < (3 * n + 4) * nc; ++i)
        expected[i] *= 1.f / std::sqrt(18.f);

    // Zero-filled because fhog leaves the last plane alone, and the comparison covers all 32
    // planes.
    std::vector<float> H(32 * nc, 0.f);
    fhog(p.M.data(), p.O.data(), H.data(), p.h, p.w, 4, n, -1, clip, p.scratch);
    for (size_t i = 0; i < H.size(); ++i)
        ASSERT_EQ(H[i], expected[i]) << "plane " << i / nc << ", cell " << i % nc;
}

// A window given to compute() is applied as cv::multiply applies it.
TEST(FHoG, WindowedMapsAreTheMapsTimesTheWindow)
{
    const cv::Mat image = texture(29, 37, 37);
    // The window has one value per cell, not per pixel: 29 / 4 = 7 rows and 37 / 4 = 9 columns.
    cv::Mat window(7, 9, CV_32F);
    cv::RNG(41).fill(window, cv::RNG::UNIFORM, 0.0, 1.0);
    // Two objects are used because copying a vector of cv::Mat copies headers, not pixels. The
    // plain maps therefore cannot be affected by the windowed call.
    FHoG plain, windowed;
    const std::vector<cv::Mat> maps = plain.compute(image);
    const std::vector<cv::Mat>& out = windowed.compute(image, 2, 4, 9, -1, 0.2f, window);
    ASSERT_EQ(out.size(), maps.size());
    for (size_t k = 0; k < maps.size(); ++k) {
        cv::Mat expected;
        cv::multiply(maps[k], window, expected);
        // The comparison yields a mask that is nonzero where values differ, so a count of 0 means
        // that all cells match exactly.
        ASSERT_EQ(cv::countNonZero(out[k] != expected), 0) << "map " << k;
    }
}

}  // namespace
