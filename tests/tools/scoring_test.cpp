// Tests of the scoring (tools).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/eval/polygon.h"
#include "tools/eval/protocol.h"
#include "tools/eval/scoring.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A square of side `side` about `centre`, turned by `degrees`.
Polygon square(cv::Point2d centre, double side, double degrees)
{
    const double a = degrees * kPi / 180, c = std::cos(a) * side / 2, s = std::sin(a) * side / 2;
    Polygon p;
    for (const cv::Point2d& q : {cv::Point2d(-1, -1), cv::Point2d(1, -1), cv::Point2d(1, 1), cv::Point2d(-1, 1)})
        p.emplace_back(centre.x + c * q.x - s * q.y, centre.y + s * q.x + c * q.y);
    return p;
}

struct OverlapCase {
    std::string name;
    Polygon a, b;
    double expected;
};

class PolygonOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(PolygonOverlap, MatchesTheAreaRatio)
{
    const OverlapCase& c = GetParam();
    EXPECT_NEAR(polygon_overlap(c.a, c.b), c.expected, 1e-9) << c.name;
    EXPECT_NEAR(polygon_overlap(c.b, c.a), c.expected, 1e-9) << c.name << " (swapped)";
}

Polygon reversed(Polygon p)
{
    std::reverse(p.begin(), p.end());
    return p;
}

// A 30-degree square moved by half its side along its own x axis.
Polygon shifted_along_axis()
{
    Polygon p = square({50, 50}, 10, 30);
    const cv::Point2d axis(std::cos(kPi / 6) * 5, std::sin(kPi / 6) * 5);
    for (cv::Point2d& v : p)
        v += axis;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolygonOverlap,
    testing::Values(
        OverlapCase{"identical", rect_polygon(10, 20, 30, 40), rect_polygon(10, 20, 30, 40), 1},
        OverlapCase{"disjoint", rect_polygon(0, 0, 10, 10), rect_polygon(20, 0, 10, 10), 0},
        OverlapCase{"touching along an edge", rect_polygon(0, 0, 10, 10), rect_polygon(10, 0, 10, 10), 0},
        OverlapCase{"inside", rect_polygon(0, 0, 10, 10), rect_polygon(2, 2, 5, 4), 20.0 / 100},
        OverlapCase{"half shifted", rect_polygon(0, 0, 10, 10), rect_polygon(5, 0, 10, 10), 50.0 / 150},
        // A square and its 45-degree turn meet in a regular octagon: IoU = 1/sqrt(2).
        OverlapCase{"turned by 45 degrees", square({5, 5}, 2, 0), square({5, 5}, 2, 45), std::sqrt(0.5)},
        OverlapCase{"rotated, half shifted along its axis", square({50, 50}, 10, 30), shifted_along_axis(), 1.0 / 3},
        OverlapCase{"opposite vertex order", square({5, 5}, 2, 20), reversed(square({5, 5}, 2, 20)), 1},
        OverlapCase{"negative coordinates", rect_polygon(-3, -3, 2, 2), rect_polygon(-2, -2, 2, 2), 1.0 / 7},
        OverlapCase{"about the image corner", square({0, 0}, 4, 45), square({0, 0}, 4, 0), std::sqrt(0.5)},
        OverlapCase{"no region", Polygon{}, rect_polygon(0, 0, 10, 10), 0},
        OverlapCase{"degenerate", rect_polygon(0, 0, 10, 0), rect_polygon(0, 0, 10, 10), 0}),
    [](const testing::TestParamInfo<OverlapCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(PolygonOverlap, NonConvexRegionAgainstARectangle)
{
    // An L of three unit cells against the 2x2 square around it: 3 / 4.
    const Polygon l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    EXPECT_NEAR(polygon_overlap(l, rect_polygon(0, 0, 2, 2)), 0.75, 1e-12);
    EXPECT_NEAR(polygon_overlap(rect_polygon(0, 0, 2, 2), l), 0.75, 1e-12);
}

TEST(SuccessCurve, AucOfAKnownCurve)
{
    // Half the frames at 0.32 and half at 0.81: above thresholds 0..0.30
    // (7 of 21) all frames, above 0.35..0.80 (10 of 21) half of them.
    const std::vector<double> overlaps = {0.32, 0.81, 0.32, 0.81};
    const SuccessCurve curve = success_curve(overlaps);
    EXPECT_DOUBLE_EQ(curve[0], 1);
    EXPECT_DOUBLE_EQ(curve[6], 1);
    EXPECT_DOUBLE_EQ(curve[7], 0.5);
    EXPECT_DOUBLE_EQ(curve[16], 0.5);
    EXPECT_DOUBLE_EQ(curve[17], 0);
    EXPECT_NEAR(success_auc(curve), (7 + 10 * 0.5) / 21, 1e-12);
}

TEST(SuccessCurve, PerfectAndLostTracking)
{
    // Overlap 1 is above every threshold but the last; overlap 0 above none.
    EXPECT_NEAR(success_auc(success_curve({1, 1, 1})), 20.0 / 21, 1e-12);
    EXPECT_DOUBLE_EQ(success_auc(success_curve({0, 0})), 0);
    EXPECT_DOUBLE_EQ(success_auc(success_curve({})), 0);
}

TEST(Precision, CountsCentresWithinTwentyPixels)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ(precision_at({0, 19.9, 20, 20.1, inf}, 20), 3.0 / 5);
    EXPECT_DOUBLE_EQ(centre_error(rect_polygon(3, 4, 10, 10), rect_polygon(0, 0, 10, 10)), 5);
    EXPECT_EQ(centre_error({}, rect_polygon(0, 0, 10, 10)), inf);
}

// Feeds a protocol the overlaps of a tracker (NaN: no ground truth on that
// frame) and writes down what each frame became: I init, T tracked, F
// failure, S skipped.
std::string run_protocol(Protocol& protocol, const std::vector<double>& overlaps)
{
    std::string trace;
    for (int f = 0; f < static_cast<int>(overlaps.size()); ++f) {
        switch (protocol.step(f, true)) {
        case Protocol::Step::Init:
            trace += 'I';
            break;
        case Protocol::Step::Skip:
            trace += 'S';
            break;
        case Protocol::Step::Track:
            trace += protocol.tracked(f, overlaps[f]) == Protocol::Outcome::Failed ? 'F' : 'T';
            break;
        }
    }
    return trace;
}

TEST(Protocol, SupervisedFailsOnZeroOverlapAndRestartsFiveFramesLater)
{
    Protocol p(true);
    const double nan = std::nan("");
    //                       0  1    2  3  4  5  6  7  8    9  10 11 12 13 14
    const std::vector<double> o = {1, 0.6, 0, 0, 0, 0, 0, 1, 0.2, nan, 0, 1, 1, 1, 1};
    EXPECT_EQ(run_protocol(p, o), "ITFSSSSITTFSSSS");
    EXPECT_EQ(p.failures(), 2);
}

TEST(Protocol, UnsupervisedCountsEachLossOnce)
{
    Protocol p(false);
    const double nan = std::nan("");
    const std::vector<double> o = {1, 0.5, 0, 0, nan, 0, 0.3, 0.4, 0, 0.1};
    EXPECT_EQ(run_protocol(p, o), "ITTTTTTTTT");
    EXPECT_EQ(p.failures(), 2);
}

TEST(Protocol, InitialisationWaitsForARegion)
{
    Protocol p(true);
    EXPECT_EQ(p.step(0, false), Protocol::Step::Skip);
    EXPECT_EQ(p.step(1, true), Protocol::Step::Init);
    p.initFailed(1);
    EXPECT_EQ(p.step(2, true), Protocol::Step::Init);
    EXPECT_EQ(p.step(3, true), Protocol::Step::Track);
}

}  // namespace

namespace {

TEST(SupervisedFigures, AccuracyLeavesOutTheBurnInAndRobustnessCountsPerHundredFrames)
{
    ScoreInput in;
    // Frames 1..12 after an initialisation on frame 0, then a restart on
    // frame 20 with frames 21..31 after it: the first 9 scored frames after
    // each initialisation are left out.
    for (int f = 1; f <= 12; ++f) {
        in.overlaps.push_back(f >= 10 ? 0.5 : 0.9);
        in.sinceInit.push_back(f);
    }
    for (int f = 21; f <= 31; ++f) {
        in.overlaps.push_back(f - 20 >= 10 ? 0.8 : 0.1);
        in.sinceInit.push_back(f - 20);
    }
    in.centreErrors.assign(in.overlaps.size(), 1);
    in.frameIndex.assign(in.overlaps.size(), 0);
    in.failures = 1;
    in.frames = 40;
    const Score s = make_score(in);
    EXPECT_EQ(s.accuracyFrames, 3 + 2);  // frames 10..12 and 30..31
    EXPECT_NEAR(s.accuracy, (3 * 0.5 + 2 * 0.8) / 5, 1e-12);
    EXPECT_NEAR(s.robustness, 100.0 / 40, 1e-12);
}

}  // namespace
