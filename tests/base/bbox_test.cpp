// Tests of the bbox (base).
#include <cmath>

#include <gtest/gtest.h>

#include "src/bbox.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::rectBox;

// A square of side `side` centred at (cx, cy), rotated by `deg` degrees.
BBox rotated(float cx, float cy, float side, double deg)
{
    const double a = deg * CV_PI / 180.0;
    // Turns an offset (u, v) from the centre into an image point. For a square of side 20 at (100,
    // 100) turned by 45 degrees, the top left offset (-10, -10) becomes (0, -14.14), so that
    // corner lands at about (100, 85.86), the topmost point of the diamond.
    auto at = [&](double u, double v) {
        return cv::Point_<float>(static_cast<float>(cx + u * std::cos(a) - v * std::sin(a)),
                                 static_cast<float>(cy + u * std::sin(a) + v * std::cos(a)));
    };
    const double h = side / 2.0;
    BBox b;
    b.tl = at(-h, -h);
    b.tr = at(h, -h);
    b.bl = at(-h, h);
    b.br = at(h, h);
    return b;
}

struct OverlapCase {
    const char* name;
    BBox a;
    BBox b;
    double expected;
    double tolerance;
    friend void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }
};

class Overlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, MatchesExpectedIoU)
{
    OverlapCase c = GetParam();
    EXPECT_NEAR(c.a.overlapGeneral(c.b), c.expected, c.tolerance) << c.name;
}

// The expected values are intersection over union. For "half shifted" the boxes share 10 x 20 =
// 200 and cover 400 + 400 - 200 = 600. For "past left border" they share x from -10 to 5 and y
// from 12 to 16, which is 60, and cover 200 + 100 - 60 = 240, giving 0.25.
INSTANTIATE_TEST_SUITE_P(
    Cases, Overlap,
    ::testing::Values(OverlapCase{"identical", rectBox(10, 10, 20, 20), rectBox(10, 10, 20, 20), 1.0, 1e-6},
                      OverlapCase{"disjoint", rectBox(0, 0, 10, 10), rectBox(50, 50, 10, 10), 0.0, 0.0},
                      OverlapCase{"inside", rectBox(10, 10, 40, 40), rectBox(20, 20, 10, 10), 100.0 / 1600.0, 1e-6},
                      OverlapCase{"half shifted", rectBox(10, 10, 20, 20), rectBox(20, 10, 20, 20), 200.0 / 600.0, 1e-6},
                      OverlapCase{"touching edge", rectBox(10, 10, 10, 10), rectBox(20, 10, 10, 10), 0.0, 1e-3},
                      // Crossings left of the image count like any other.
                      OverlapCase{"past left border", rectBox(-10, 10, 20, 10), rectBox(-20, 12, 25, 4), 0.25, 1e-6},
                      OverlapCase{"identical past left border", rectBox(-10, 10, 40, 40), rectBox(-10, 10, 40, 40), 1.0,
                                  1e-6},
                      OverlapCase{"identical past top border", rectBox(10, -1, 40, 40), rectBox(10, -1, 40, 40), 1.0,
                                  1e-6},
                      OverlapCase{"rotated square on itself", rotated(50, 50, 20, 30), rotated(50, 50, 20, 30), 1.0,
                                  1e-4}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "half
        // shifted" is registered as "half_shifted".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ')
                ch = '_';
        return n;
    });

// The first release dropped the crossings left of or above the image, so
// the part of an intersection there was lost.
TEST(BBox, FirstReleaseOverlapDropsCrossingsLeftOfAndAboveTheImage)
{
    // The same pair scores 0.25 in the table above; passing true selects the older rule and the
    // result falls to 0.
    EXPECT_EQ(rectBox(-10, 10, 20, 10).overlapGeneral(rectBox(-20, 12, 25, 4), true), 0.0);
    EXPECT_EQ(rectBox(-1, 10, 40, 40).overlapGeneral(rectBox(-1, 10, 40, 40), true), 0.0);
    // A box whose edge lies exactly at 0 keeps its full overlap, so the loss begins with negative
    // coordinates.
    EXPECT_NEAR(rectBox(0, 10, 40, 40).overlapGeneral(rectBox(0, 10, 40, 40), true), 1.0, 1e-6);
    EXPECT_NEAR(rectBox(10, 10, 20, 20).overlapGeneral(rectBox(20, 10, 20, 20), true), 200.0 / 600.0, 1e-6);
}

TEST(BBox, OverlapOfTwoNullBoxesIsNotANumber)
{
    BBox a, b;
    // isnan is needed because NaN is unequal even to itself. A caller comparing this result with a
    // threshold by < or > gets false both ways.
    EXPECT_TRUE(std::isnan(a.overlapGeneral(b)));
}

TEST(BBox, IsNullLooksOnlyAtTopLeftAndBottomRight)
{
    BBox b;
    EXPECT_TRUE(b.isNull());
    b.tr = {5, 0};
    b.bl = {0, 5};
    EXPECT_TRUE(b.isNull());
    // NaN is not equal to zero, so a box with a NaN corner does not count as null.
    b.br.x = NAN;
    EXPECT_FALSE(b.isNull());
    // Null means zero corners, not zero area: this box has no size, but its corners lie at x = 1.
    EXPECT_FALSE(rectBox(1, 0, 0, 0).isNull());
}

TEST(BBox, AverageWithWeightsZeroHalfAndOne)
{
    // The weight is the share of the other box. At 0.5 the top left becomes ((0 + 10) / 2, (0 +
    // 20) / 2) = (5, 10) and the bottom right ((10 + 40) / 2, (10 + 60) / 2) = (25, 35).
    const BBox a = rectBox(0, 0, 10, 10), b = rectBox(10, 20, 30, 40);
    BBox keep = a, half = a, copy = a, other = b;
    keep.averageWithBBox(other, 0.0);
    half.averageWithBBox(other, 0.5);
    copy.averageWithBBox(other, 1.0);
    EXPECT_EQ(keep.br, a.br);
    EXPECT_EQ(copy.tl, b.tl);
    EXPECT_EQ(copy.br, b.br);
    EXPECT_EQ(half.tl, cv::Point_<float>(5, 10));
    EXPECT_EQ(half.br, cv::Point_<float>(25, 35));
}

TEST(BBox, AxisAlignedBoxIsLeftUnchangedEvenWithShrink)
{
    BBox b = rectBox(3.5f, 4.25f, 10, 7);
    const BBox before = b;
    // Even with shrinking requested, an upright box must come back bit for bit, hence the exact
    // comparisons.
    b.convertToAxisAlignBBox(true);
    EXPECT_EQ(b.tl, before.tl);
    EXPECT_EQ(b.tr, before.tr);
    EXPECT_EQ(b.bl, before.bl);
    EXPECT_EQ(b.br, before.br);
}

TEST(BBox, RotatedBoxBecomesItsBoundingRectangle)
{
    BBox b = rotated(100, 100, 20, 45);
    b.convertToAxisAlignBBox(false);
    // Half the diagonal of a square of side 20, about 14.14, so the rectangle runs from 85.86 to
    // 114.14 on both axes.
    const float h = 10.0f * std::sqrt(2.0f);
    EXPECT_NEAR(b.tl.x, 100 - h, 1e-3);
    EXPECT_NEAR(b.tl.y, 100 - h, 1e-3);
    EXPECT_NEAR(b.br.x, 100 + h, 1e-3);
    EXPECT_NEAR(b.br.y, 100 + h, 1e-3);
    EXPECT_EQ(b.tl.x, b.bl.x);
    EXPECT_EQ(b.tl.y, b.tr.y);
}

// The shrink factor the box rotated by `degrees` should get: its left edge
// lies at 90 + degrees from the x axis, measured with 180 / 3.14 (the float
// 3.14), and the factor reflects at 0.8.
double expectedShrink(double degrees)
{
    const double measured = (90 + degrees) * CV_PI / static_cast<double>(3.14f);
    const double s = 1 - std::abs(measured - 90) / 225;
    // At 10 degrees the factor is about 0.955. At 60 degrees measured is about 150.08 and s about
    // 0.733, which lies 0.067 below 0.8 and is returned as 0.867.
    return s < 0.8 ? (0.8 - s) + 0.8 : s;
}

class Shrink : public ::testing::TestWithParam<double> {};

TEST_P(Shrink, FactorDependsOnTheLeftEdgeAngle)
{
    const double degrees = GetParam();
    // Conversion changes the box in place, so each variant needs a copy of its own.
    BBox plain = rotated(200, 150, 40, degrees), shrunk = plain;
    plain.convertToAxisAlignBBox(false);
    shrunk.convertToAxisAlignBBox(true);
    // Dividing the shrunk width by the plain one cancels the size of the bounding rectangle and
    // leaves the factor alone.
    const double wPlain = plain.br.x - plain.tl.x, wShrunk = shrunk.br.x - shrunk.tl.x;
    const double hPlain = plain.br.y - plain.tl.y, hShrunk = shrunk.br.y - shrunk.tl.y;
    // Tight enough to tell 3.14 from pi (a difference of about 2e-4 here).
    EXPECT_NEAR(wShrunk / wPlain, expectedShrink(degrees), 1e-5) << degrees << " degrees";
    EXPECT_NEAR(hShrunk / hPlain, expectedShrink(degrees), 1e-5) << degrees << " degrees";
    // Shrinking must pull all sides in evenly: the centre stays where the rotated square had it.
    EXPECT_NEAR((shrunk.tl.x + shrunk.br.x) / 2, 200, 1e-3);
    EXPECT_NEAR((shrunk.tl.y + shrunk.br.y) / 2, 150, 1e-3);
}

// Near 1 for small rotations, about 0.8 at 45 degrees, reflected back up beyond.
INSTANTIATE_TEST_SUITE_P(Angles, Shrink, ::testing::Values(10.0, 30.0, 45.0, 60.0));

}  // namespace
