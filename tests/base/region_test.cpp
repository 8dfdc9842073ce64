#include <gtest/gtest.h>

#include "src/region.h"

namespace {

using P = cv::Point_<float>;

TEST(Region, AxisAlignedPolygonInAnyVertexOrderGivesTheSameBox)
{
    const std::vector<std::vector<P>> orders = {
        {{10, 20}, {50, 20}, {50, 60}, {10, 60}},
        {{50, 60}, {10, 20}, {10, 60}, {50, 20}},
        {{10, 60}, {50, 60}, {50, 20}, {10, 20}},
    };
    for (auto pts : orders) {
        const BBox b = votpolygon2bbox(pts);
        EXPECT_EQ(b.tl, P(10, 20));
        EXPECT_EQ(b.tr, P(50, 20));
        EXPECT_EQ(b.bl, P(10, 60));
        EXPECT_EQ(b.br, P(50, 60));
    }
}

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
    EXPECT_EQ(pts, (std::vector<P>{{0, 0}, {30, 5}, {10, 5}, {40, 20}}));
    EXPECT_EQ(b.tl, P(0, 0));
    EXPECT_EQ(b.tr, P(30, 5));
    EXPECT_EQ(b.bl, P(10, 5));
    EXPECT_EQ(b.br, P(40, 20));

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
    EXPECT_EQ(b.bl, P(22, 44));
    EXPECT_EQ(b.br, P(47, 30));
}

}  // namespace
