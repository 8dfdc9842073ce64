// Tests of the rules (detector).
#include <cmath>

#include <gtest/gtest.h>

#include "src/detector/rules.h"

namespace {

// A box of size w x h centred at (cx, cy), rotated by `deg` degrees (image axes, y down).
BBox rotatedBox(float cx, float cy, float w, float h, double deg)
{
    const double a = deg * CV_PI / 180.0;
    auto at = [&](double u, double v) {
        return cv::Point2f(static_cast<float>(cx + u * std::cos(a) - v * std::sin(a)),
                           static_cast<float>(cy + u * std::sin(a) + v * std::cos(a)));
    };
    BBox b;
    b.tl = at(-w / 2, -h / 2);
    b.tr = at(w / 2, -h / 2);
    b.bl = at(-w / 2, h / 2);
    b.br = at(w / 2, h / 2);
    return b;
}

TEST(DetectorRules, InsideIsStrict)
{
    const BBox box = rotatedBox(50, 40, 40, 20, 0); // x 30..70, y 30..50
    struct Case {
        cv::Point2f p;
        bool inside;
    };
    for (const Case c : {Case{{50, 40}, true}, Case{{30.001f, 31}, true}, Case{{30, 40}, false},
                         Case{{70, 40}, false}, Case{{50, 30}, false}, Case{{50, 50}, false},
                         Case{{30, 30}, false}, Case{{71, 40}, false}, Case{{50, 55}, false}})
        EXPECT_EQ(box.contains(c.p), c.inside) << c.p;

    const BBox turned = rotatedBox(50, 50, 40, 40, 45);
    EXPECT_TRUE(turned.contains({50, 24}));  // inside the top corner
    EXPECT_FALSE(turned.contains({31, 31})); // inside the upright box only
}

TEST(DetectorRules, DistanceSampleSize)
{
    struct Case {
        int n, k;
    };
    for (const Case c : {Case{0, 0}, Case{50, 50}, Case{100, 100}, Case{500, 100}, Case{1009, 100},
                         Case{1010, 101}, Case{2000, 200}})
        EXPECT_EQ(distanceSampleSize(c.n), c.k) << "n = " << c.n;
}

TEST(DetectorRules, MinInliersFromModelSizes)
{
    struct Case {
        int n0, n1, n2;
        double expected;
    };
    for (const Case c : {Case{40, 100, 30, 4},  // r1 = 2.5: w = 0.3, best = max(40, 30, 9)
                         Case{300, 0, 0, 10},   // 30 capped
                         Case{0, 0, 0, 0},      // empty model
                         Case{0, 100, 0, 3},    // no set 0: set 1 counts as larger
                         Case{50, 60, 200, 6},  // r1 = 1.2 keeps w = 1 for set 1, r2 = 4 then w = 0.3
                         Case{99, 0, 0, 9}})    // 9.9 rounded down
        EXPECT_EQ(modelMinInliers(c.n0, c.n1, c.n2), c.expected) << c.n0 << ", " << c.n1 << ", " << c.n2;
}

TEST(DetectorRules, SetWeight)
{
    EXPECT_EQ(setWeight(100, 100), 1.0);
    EXPECT_EQ(setWeight(50, 100), 1.0);
    EXPECT_DOUBLE_EQ(setWeight(150, 100), 1.0 / 1.5);
    EXPECT_EQ(setWeight(300, 100), 0.5);
    EXPECT_EQ(setWeight(10, 0), 0.5);
    EXPECT_EQ(setWeight(0, 0), 1.0);
}

TEST(DetectorRules, DistinctivenessBoundary)
{
    EXPECT_FALSE(isDistinctive(40.0, 40.0, 5.0)) << "d = mean";
    EXPECT_FALSE(isDistinctive(40.0 - 3.0 * 5.0, 40.0, 5.0)) << "3 sigma: 1 - exp(-4.5) = 0.9889";
    EXPECT_TRUE(isDistinctive(40.0 - 3.1 * 5.0, 40.0, 5.0)) << "3.1 sigma: 0.9918";
    EXPECT_TRUE(isDistinctive(40.0 + 3.1 * 5.0, 40.0, 5.0));
    EXPECT_TRUE(isDistinctive(39.0, 40.0, 0.0)) << "sigma 0, d != mean";
    EXPECT_FALSE(isDistinctive(40.0, 40.0, 0.0)) << "sigma 0, d = mean";
}

// The original test is two-sided: a match far worse than the descriptor's
// typical distance counts as distinctive too. Closer-only keeps the good side.
TEST(DetectorRules, CloserOnlyDistinctivenessRejectsFarWorseMatches)
{
    struct Case {
        const char* name;
        double d, deviation;
        bool twoSided, closerOnly;
    };
    const Case cases[] = {
        {"3.1 sigma closer", 40.0 - 3.1 * 5.0, 5.0, true, true},
        {"3.1 sigma farther", 40.0 + 3.1 * 5.0, 5.0, true, false},
        {"3 sigma closer", 40.0 - 3.0 * 5.0, 5.0, false, false},
        {"sigma 0, closer", 39.0, 0.0, true, true},
        {"sigma 0, farther", 41.0, 0.0, true, false},
        {"sigma 0, at the mean", 40.0, 0.0, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDistinctive(c.d, 40.0, c.deviation), c.twoSided) << c.name;
        EXPECT_EQ(isDistinctive(c.d, 40.0, c.deviation, true), c.closerOnly) << c.name;
    }
}

TEST(DetectorRules, TiltPenalty)
{
    struct Case {
        const char* name;
        double deg;
        float expected;
    };
    // The 3.14 degree conversion reads 120 degrees as 120.06 and 60 as 59.97.
    for (const Case c : {Case{"upright", 0, 1.0f}, Case{"15 degrees", 15, 1.0f}, Case{"-15 degrees", -15, 1.0f},
                         Case{"30 degrees", 30, 3.00609f}, Case{"-30 degrees", -30, 2.99696f},
                         Case{"upside down", 180, 1.0f}}) {
        const BBox box = rotatedBox(100, 100, 60, 40, c.deg);
        EXPECT_NEAR(tiltPenalty(box), c.expected, 2e-4) << c.name;
    }
    BBox flat; // no left edge at all
    EXPECT_EQ(tiltPenalty(flat), 1.0f);
}

} // namespace
