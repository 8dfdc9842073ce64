// Tests of the region (base).
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "src/region.h"
#include "tests/support/test_support.h"

namespace {

using P = cv::Point_<float>;

// Checks how four points become the labelled corners of a BBox, when a starting box is accepted or
// refused, and which box a region gives the tracker. votpolygon2bbox sorts its points by height:
// the first two form the top pair and the last two the bottom pair, and x then decides left and
// right within each pair. polygon2bbox and rect2bbox feed the same BBox type from double input,
// and initialBoxError answers with an empty string for a box it accepts.
TEST(Region, AxisAlignedPolygonInAnyVertexOrderGivesTheSameBox)
{
    const std::vector<std::vector<P>> orders = {
        {{10, 20}, {50, 20}, {50, 60}, {10, 60}},
        {{50, 60}, {10, 20}, {10, 60}, {50, 20}},
        {{10, 60}, {50, 60}, {50, 20}, {10, 20}},
    };
    // Taken by value because votpolygon2bbox sorts the vector it is given, and orders is const.
    for (auto pts : orders) {
        const BBox b = votpolygon2bbox(pts);
        EXPECT_EQ(b.tl, P(10, 20));
        EXPECT_EQ(b.tr, P(50, 20));
        EXPECT_EQ(b.bl, P(10, 60));
        EXPECT_EQ(b.br, P(50, 60));
    }
}

// Left needs a strictly smaller x, so on a tie the second point in height order takes the left
// corner: (5, 0) comes first, (5, 0.5) second, and the lower one becomes top-left.
TEST(Region, EqualXInAPairMakesTheSecondSortedPointTheLeftCorner)
{
    std::vector<P> pts = {{5, 0}, {5, 0.5f}, {7, 10}, {7, 10}};
    pts[3] = {7, 10};
    std::vector<P> copy = pts;
    const BBox b = votpolygon2bbox(copy);
    EXPECT_EQ(b.tl, P(5, 0.5f));
    EXPECT_EQ(b.tr, P(5, 0));
    // Bottom pair with equal x: the second of them becomes bottom-left.
    std::vector<P> bottom = {{0, 0}, {9, 0}, {4, 10}, {4, 11}};
    const BBox c = votpolygon2bbox(bottom);
    EXPECT_EQ(c.bl, P(4, 11));
    EXPECT_EQ(c.br, P(4, 10));
}

TEST(Region, PointsOfEqualHeightKeepTheirIncomingOrderAndTheCallersVectorIsSorted)
{
    // Three points share y = 5: the one given first of them joins the top pair.
    std::vector<P> pts = {{30, 5}, {0, 0}, {10, 5}, {40, 20}};
    const BBox b = votpolygon2bbox(pts);
    // The sort has to be stable: (30, 5) stays ahead of (10, 5), so it joins (0, 0) in the top
    // pair and (10, 5) falls to the bottom pair.
    EXPECT_EQ(pts, (std::vector<P>{{0, 0}, {30, 5}, {10, 5}, {40, 20}}));
    EXPECT_EQ(b.tl, P(0, 0));
    EXPECT_EQ(b.tr, P(30, 5));
    EXPECT_EQ(b.bl, P(10, 5));
    EXPECT_EQ(b.br, P(40, 20));

    // The same points with the two ties exchanged: now (10, 5) comes first and becomes top-right,
    // which shows that input order alone decides.
    std::vector<P> swapped = {{10, 5}, {0, 0}, {30, 5}, {40, 20}};
    const BBox c = votpolygon2bbox(swapped);
    EXPECT_EQ(c.tr, P(10, 5));
    EXPECT_EQ(c.bl, P(30, 5));
}

TEST(Region, RoundTripOfAClockwisePolygonFromTopLeft)
{
    const std::vector<P> original = {{10, 12}, {40, 15}, {38, 50}, {8, 47}};
    std::vector<P> pts = original;
    BBox b = votpolygon2bbox(pts);
    // The polygon comes back as top-left, top-right, bottom-right, bottom-left. The original is
    // therefore restored because it already starts at its top-left corner and runs in that order.
    EXPECT_EQ(bbox2votpolygon(b), original);
}

TEST(Region, SteepRotationIsLabelledByHeightAlone)
{
    // Rotated by about 60 degrees: the two highest points are (30, 0) and
    // (5, 14); the left one of them is the top-left.
    std::vector<P> pts = {{30, 0}, {47, 30}, {22, 44}, {5, 14}};
    const BBox b = votpolygon2bbox(pts);
    EXPECT_EQ(b.tl, P(5, 14));
    EXPECT_EQ(b.tr, P(30, 0));
    // The bottom pair is (47, 30) and (22, 44). The smaller x makes (22, 44) bottom-left, although
    // it is the lowest point of all.
    EXPECT_EQ(b.bl, P(22, 44));
    EXPECT_EQ(b.br, P(47, 30));
}

struct InitialCase {
    const char* name;
    BBox box;
    cv::Size image;
    const char* why;  // expected in the reason; "" when the box is accepted
    // GoogleTest finds this overload by argument lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const InitialCase& c, std::ostream* os) { *os << c.name; }
};

class InitialBox : public testing::TestWithParam<InitialCase> {};

TEST_P(InitialBox, GivesTheReasonOrAcceptsTheBox)
{
    const InitialCase& c = GetParam();
    const std::string why = initialBoxError(c.box, c.image);
    // Acceptance needs its own branch: find("") matches at position 0 of any string, so the
    // substring check would pass for a refused box too.
    if (std::string(c.why).empty())
        EXPECT_EQ(why, "");
    else
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
}

using quorum_test::rectBox;
const cv::Size kImage(320, 240);

// Several cases sit on either side of a limit. A 640 x 480 box is exactly twice the image and
// passes, while 641 or 481 fails. A box starting at x = 320 or ending at y = -40 + 40 = 0 shares
// no pixel with the image. An image 16 pixels wide is enough, 15 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialBox,
    testing::Values(InitialCase{"inside", rectBox(10, 20, 30, 40), kImage, ""},
                    InitialCase{"partly_left_of_the_image", rectBox(-20, 20, 30, 40), kImage, ""},
                    InitialCase{"twice_the_image", rectBox(-160, -120, 640, 480), kImage, ""},
                    InitialCase{"smallest_image", rectBox(2, 2, 8, 8), cv::Size(16, 16), ""},
                    InitialCase{"nan", rectBox(NAN, 20, 30, 40), kImage, "non-finite"},
                    InitialCase{"infinite", rectBox(10, 20, INFINITY, 40), kImage, "non-finite"},
                    InitialCase{"negative_width", rectBox(300, 120, -88, 64), kImage, "negative width or height"},
                    InitialCase{"negative_height", rectBox(300, 120, 88, -64), kImage, "negative width or height"},
                    InitialCase{"no_width", rectBox(10, 20, 0, 40), kImage, "no area"},
                    InitialCase{"right_of_the_image", rectBox(320, 20, 30, 40), kImage, "outside the image"},
                    InitialCase{"above_the_image", rectBox(10, -40, 30, 40), kImage, "outside the image"},
                    InitialCase{"past_the_int_range", rectBox(2e9f, 49, 2e9f, 64), kImage, "outside the image"},
                    InitialCase{"just_over_twice_as_wide", rectBox(0, 0, 641, 40), kImage, "more than 2 times"},
                    InitialCase{"just_over_twice_as_high", rectBox(0, 0, 40, 481), kImage, "more than 2 times"},
                    InitialCase{"huge", rectBox(0, 0, 1e30f, 1e30f), kImage, "more than 2 times"},
                    InitialCase{"narrow_image", rectBox(2, 2, 8, 8), cv::Size(15, 240), "too small"},
                    InitialCase{"one_pixel_image", rectBox(0, 0, 1, 1), cv::Size(1, 1), "too small"}),
    [](const testing::TestParamInfo<InitialCase>& info) { return std::string(info.param.name); });

// A rectangle or a polygon region as the tracker starts from it.
struct StartCase {
    const char* name;
    std::vector<cv::Point2d> vertices;  // empty: the rectangle below
    cv::Rect2d rect;
    P tl, br;  // expected corners of the axis-aligned box
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class RegionStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RegionStart, GivesTheServersBox)
{
    const StartCase& c = GetParam();
    // With neither vertices nor a rectangle, the zero Rect2d goes through rect2bbox and gives the
    // zero box.
    const BBox b = c.vertices.empty() ? rect2bbox(c.rect) : polygon2bbox(c.vertices);
    EXPECT_EQ(b.tl, c.tl);
    EXPECT_EQ(b.br, c.br);
    // The other two corners follow from tl and br, since each case here expects an upright box.
    EXPECT_EQ(b.tr, P(c.br.x, c.tl.y));
    EXPECT_EQ(b.bl, P(c.tl.x, c.br.y));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionStart,
    ::testing::Values(
        StartCase{"integer_rectangle", {}, {10, 20, 30, 40}, {10, 20}, {40, 60}},
        // Each of x, y, width and height is truncated toward zero first.
        StartCase{"fractional_rectangle", {}, {10.9, 20.5, 30.7, 40.2}, {10, 20}, {40, 60}},
        StartCase{"negative_fractions_truncate_toward_zero", {}, {-3.7, -1.2, 10.9, 5.5}, {-3, -1}, {7, 4}},
        // x + width beyond the int range neither wraps nor saturates.
        StartCase{"sum_beyond_int_range", {}, {2e9, 2e9, 2e9, 1e9}, {2e9f, 2e9f}, {4e9f, 3e9f}},
        StartCase{"four_vertices_keep_their_exact_corners", {{10.5, 20.25}, {40.5, 20.25}, {40.5, 60.75}, {10.5, 60.75}}, {},
                  {10.5f, 20.25f}, {40.5f, 60.75f}},
        StartCase{"six_vertices_give_their_truncated_bounds",
                  {{10.5, 20.5}, {30, 18.2}, {50.9, 20}, {50, 60.6}, {30, 62.9}, {10, 60}}, {}, {10, 18}, {50, 62}},
        StartCase{"empty_region_gives_the_zero_box", {}, {}, {0, 0}, {0, 0}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(Region, FourVerticesAreLabelledAsVotpolygon2bboxLabelsThem)
{
    const std::vector<cv::Point2d> rotated = {{30, 0}, {47, 30}, {22, 44}, {5, 14}};
    // The iterator constructor converts each double point to float, the type votpolygon2bbox
    // takes.
    std::vector<P> pts(rotated.begin(), rotated.end());
    const BBox expected = votpolygon2bbox(pts);
    const BBox b = polygon2bbox(rotated);
    EXPECT_EQ(b.tl, expected.tl);
    EXPECT_EQ(b.tr, expected.tr);
    EXPECT_EQ(b.bl, expected.bl);
    EXPECT_EQ(b.br, expected.br);
}

}  // namespace
