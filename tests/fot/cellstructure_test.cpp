// Tests of the cellstructure (fot).
#include "src/fot/cellstructure.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Checks how CellStructure lays a grid of local trackers over a box, links neighbours, reseeds
// drifted trackers, counts inlier transitions and picks tentative inliers. initStructure comes
// first in the grid tests: it builds localTrackers row by row, and the later calls read and change
// the trackers in that vector. The tests write tracker fields such as trackedPosition, status or
// ncc by hand, in place of real tracking, and then look at the outcome of one step. The free
// function median is tested on its own at the end.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Corners are given in the order top left, top right, bottom left, bottom right, not around the
// outline.
BBox rect(float x, float y, float w, float h) { return BBox{{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}}; }

Properties withPredictors(int type, int count = 100)
{
    Properties p;
    // The type is a sum of flags: 1 is SSD, 2 NCC and 8 FB, while 20 switches on NH and MMP
    // together. So 22 means NCC, NH and MMP, and 0 means no predictor.
    p.fot_predictorType = type;
    p.fot_numberOfLocalTrackers = count;
    return p;
}

TEST(CellStructureGrid, SquareBoxGetsTenByTenCellsAtCellCentres)
{
    CellStructure cs;
    BBox box = rect(20, 40, 100, 100);
    Properties p;
    cs.initStructure(box, p);
    ASSERT_EQ(cs.gridRows, 10);
    ASSERT_EQ(cs.gridCols, 10);
    ASSERT_EQ(cs.numTrackers, 100);
    ASSERT_EQ(cs.localTrackers.size(), 100u);
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c) {
            // Trackers are stored row by row. Number 23 is row 2, column 3: canonical position
            // (0.35, 0.25), which in this box is the centre (20 + 35, 40 + 25) = (55, 65).
            const LocalTracker& t = cs.localTrackers[r * 10 + c];
            EXPECT_NEAR(t.canonicalPosition.x, 0.05 + 0.1 * c, 1e-6) << r << "," << c;
            EXPECT_NEAR(t.canonicalPosition.y, 0.05 + 0.1 * r, 1e-6) << r << "," << c;
            EXPECT_NEAR(t.cellCenter.x, 25 + 10 * c, 1e-3) << r << "," << c;
            EXPECT_NEAR(t.cellCenter.y, 45 + 10 * r, 1e-3) << r << "," << c;
            EXPECT_EQ(t.position, t.cellCenter);
        }
    }
}

struct GridCase {
    std::string name;
    BBox box;
    // The number of trackers asked for; the grid may hold fewer, as 7 x 14 gives 98 for 100.
    int count;
    int rows;
    int cols;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class CellStructureShapes : public ::testing::TestWithParam<GridCase> {};

// Degenerate boxes still get at least one row and one column (a grid with
// no cells would divide by zero); an empty configuration gives no trackers.
TEST_P(CellStructureShapes, RowsAndColumns)
{
    const GridCase& c = GetParam();
    CellStructure cs;
    BBox box = c.box;
    Properties p = withPredictors(22, c.count);
    cs.initStructure(box, p);
    EXPECT_EQ(cs.gridRows, c.rows);
    EXPECT_EQ(cs.gridCols, c.cols);
    // The tracker count follows the grid rather than the configured number, so later code has to
    // size its loops by numTrackers or by the vector.
    EXPECT_EQ(cs.numTrackers, c.rows * c.cols);
    EXPECT_EQ(cs.localTrackers.size(), static_cast<size_t>(c.rows * c.cols));
    // Every cell centre lies on the box, even a box without area.
    for (const LocalTracker& t : cs.localTrackers) {
        EXPECT_TRUE(t.canonicalPosition.x > 0 && t.canonicalPosition.x < 1) << t.canonicalPosition;
        // The bounds are inclusive because a box of zero width has equal left and right edges, and
        // its centres lie exactly on them. The canonical position stays strictly inside the unit
        // square even then.
        EXPECT_TRUE(t.position.x >= box.tl.x && t.position.x <= box.br.x) << t.position;
        EXPECT_TRUE(t.position.y >= box.tl.y && t.position.y <= box.br.y) << t.position;
    }
}

// The grid follows the aspect ratio: a 2:1 box gets 14 columns to 7 rows. Extreme ratios end at a
// single row or column, and a point is treated like a flat box. The names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Boxes, CellStructureShapes,
    ::testing::Values(GridCase{"TwiceAsWide", rect(0, 0, 200, 100), 100, 7, 14},
                      GridCase{"TwiceAsHigh", rect(0, 0, 100, 200), 100, 14, 7},
                      GridCase{"VeryFlat", rect(0, 0, 1000, 1), 100, 1, 100},
                      GridCase{"VeryTall", rect(0, 0, 1, 1000), 100, 100, 1},
                      GridCase{"ZeroWidth", rect(10, 10, 0, 50), 100, 100, 1},
                      GridCase{"ZeroHeight", rect(10, 10, 50, 0), 100, 1, 100},
                      GridCase{"Point", rect(10, 10, 0, 0), 100, 1, 100},
                      GridCase{"NoTrackers", rect(0, 0, 50, 50), 0, 0, 0}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return info.param.name; });

TEST(CellStructureGrid, NeighboursLeftUpRightDown)
{
    CellStructure cs;
    BBox box = rect(0, 0, 100, 100);
    Properties p;
    cs.initStructure(box, p);
    // Neighbours are stored as addresses of elements of localTrackers, so the vector must not
    // reallocate while they are in use.
    auto at = [&](int k) { return &cs.localTrackers[k]; };
    // One step right adds 1 to the index and one step down adds 10. A corner tracker has two
    // neighbours, an edge tracker three and an inner one four, with missing sides left out rather
    // than stored as null.
    EXPECT_EQ(cs.localTrackers[0].neighbours, (std::vector<LocalTracker*>{at(1), at(10)}));
    EXPECT_EQ(cs.localTrackers[9].neighbours, (std::vector<LocalTracker*>{at(8), at(19)}));
    EXPECT_EQ(cs.localTrackers[90].neighbours, (std::vector<LocalTracker*>{at(80), at(91)}));
    EXPECT_EQ(cs.localTrackers[99].neighbours, (std::vector<LocalTracker*>{at(98), at(89)}));
    EXPECT_EQ(cs.localTrackers[5].neighbours, (std::vector<LocalTracker*>{at(4), at(6), at(15)}));
    EXPECT_EQ(cs.localTrackers[40].neighbours, (std::vector<LocalTracker*>{at(30), at(41), at(50)}));
    EXPECT_EQ(cs.localTrackers[55].neighbours, (std::vector<LocalTracker*>{at(54), at(45), at(56), at(65)}));

    CellStructure row;
    BBox flat = rect(0, 0, 500, 1);
    Properties five = withPredictors(22, 5);
    // Five trackers on a 500 x 1 box form a single row, so nothing lies above or below and the end
    // trackers have one neighbour.
    row.initStructure(flat, five);
    ASSERT_EQ(row.gridRows, 1);
    EXPECT_EQ(row.localTrackers[0].neighbours.size(), 1u);
    EXPECT_EQ(row.localTrackers[2].neighbours,
              (std::vector<LocalTracker*>{&row.localTrackers[1], &row.localTrackers[3]}));
}

TEST(CellStructureGrid, CanonicalTransformationMapsUnitSquareToCorners)
{
    CellStructure cs;
    // The corners form no parallelogram, which would need its bottom right at (55, 75), so an
    // affine map could not reach all four and the perspective row is really used.
    BBox box{{10, 20}, {60, 25}, {5, 70}, {70, 80}};
    Properties p;
    cs.initStructure(box, p);
    const cv::Mat t = cs.getCanonicalTransformation(box);
    ASSERT_EQ(t.type(), CV_64F);
    // Bit for bit the SVD solution: the LU default differs in the last bits.
    const cv::Point2f square[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const cv::Point2f to[4] = {box.tl, box.tr, box.bl, box.br};
    EXPECT_EQ(cv::norm(t, cv::getPerspectiveTransform(square, to, cv::DECOMP_SVD), cv::NORM_INF), 0.0) << t;
    const cv::Point2f corners[4] = {box.tl, box.tr, box.bl, box.br};
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f u = cs.unitSquare[i];
        // Perspective mapping needs the division by this third coordinate; without it the corners
        // would be off for this box.
        const double h = t.at<double>(2, 0) * u.x + t.at<double>(2, 1) * u.y + t.at<double>(2, 2);
        EXPECT_NEAR((t.at<double>(0, 0) * u.x + t.at<double>(0, 1) * u.y + t.at<double>(0, 2)) / h, corners[i].x, 1e-6);
        EXPECT_NEAR((t.at<double>(1, 0) * u.x + t.at<double>(1, 1) * u.y + t.at<double>(1, 2)) / h, corners[i].y, 1e-6);
    }
}

class CellStructurePositions : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so positions and counts changed in one do not
    // reach the next.
    void SetUp() override { cs.initStructure(box, p); }
    CellStructure cs;
    BBox box = rect(0, 0, 100, 100);  // cell centres 5, 15, ..., 95
    Properties p;
};

TEST_F(CellStructurePositions, HalfWayToANeighbourStaysInTheCell)
{
    LocalTracker& t = cs.localTrackers[55];  // centre (55, 55), right neighbour (65, 55)
    // At (60, 55) the distances to the own centre and to the right neighbour are both 5, and a tie
    // stays in the cell. At 60.01 the neighbour is nearer, 4.99 against 5.01.
    t.trackedPosition = {60, 55};
    EXPECT_TRUE(cs.isInCell(t));
    t.trackedPosition = {60.01f, 55};
    EXPECT_FALSE(cs.isInCell(t));
    t.trackedPosition = {55, 49.99f};
    EXPECT_FALSE(cs.isInCell(t));
}

TEST_F(CellStructurePositions, TrackersInsideTheirCellGoOnOthersAreReseeded)
{
    cs.localTrackers[11].trackedPosition = {17, 14};   // in its cell
    cs.localTrackers[12].trackedPosition = {35, 25};   // drifted to another cell
    cs.localTrackers[0].trackedPosition = {0, 3};      // on the outline
    cs.localTrackers[9].trackedPosition = {100, 5};    // on the outline
    // The last tracker has no neighbour to the right or below, so its cell reaches to the box
    // corner. This point is strictly inside the box and is kept, unlike the two on the outline.
    cs.localTrackers[99].trackedPosition = {99.5f, 99.5f};
    cs.updatePosition(box);
    EXPECT_EQ(cs.localTrackers[11].position, cv::Point2f(17, 14));
    EXPECT_EQ(cs.localTrackers[12].position, cs.localTrackers[12].cellCenter);
    EXPECT_EQ(cs.localTrackers[0].position, cs.localTrackers[0].cellCenter);
    EXPECT_EQ(cs.localTrackers[9].position, cs.localTrackers[9].cellCenter);
    EXPECT_EQ(cs.localTrackers[99].position, cv::Point2f(99.5f, 99.5f));

    // The second argument reseeds trackers even if they are still in their cell, as 11 and 99 are.
    cs.updatePosition(box, true);
    EXPECT_EQ(cs.localTrackers[11].position, cs.localTrackers[11].cellCenter);
    EXPECT_EQ(cs.localTrackers[99].position, cs.localTrackers[99].cellCenter);
}

TEST_F(CellStructurePositions, ModelsCountTransitionsAndResetClearsThem)
{
    std::vector<int> inliers = {0, 1};
    cs.updateModels(inliers);  // 0, 1 inlier; all others outliers
    inliers = {0, 2};
    cs.updateModels(inliers);  // 0 in->in, 1 in->out, 2 out->in
    const LocalTracker& a = cs.localTrackers[0];
    const LocalTracker& b = cs.localTrackers[1];
    const LocalTracker& c = cs.localTrackers[2];
    // The counts start at 1 for inliers and inlier-to-inlier, so two inlier updates give 3.
    // Tracker 1 gains one of each before it drops out, and tracker 2 is counted once as outlier
    // and once as inlier.
    EXPECT_EQ(a.inlierToInlier, 3.0f);
    EXPECT_EQ(a.inlierCount, 3.0f);
    EXPECT_EQ(a.lastInlier, 1);
    EXPECT_EQ(b.inlierToInlier, 2.0f);
    EXPECT_EQ(b.outlierCount, 1e-5f + 1.0f);
    EXPECT_EQ(b.lastInlier, 0);
    EXPECT_EQ(c.outlierToInlier, 1.0f);
    EXPECT_EQ(c.inlierCount, 2.0f);
    EXPECT_EQ(c.outlierCount, 1e-5f + 1.0f);

    // These fields are disturbed first, so the loop below can tell a real reset from values that
    // had not changed.
    cs.localTrackers[3].status = 0;
    cs.localTrackers[3].ncc = 0.2f;
    cs.localTrackers[3].trackedPosition = {35, 5};
    cs.resetPosition(box);
    for (const LocalTracker& t : cs.localTrackers) {
        EXPECT_EQ(t.lastInlier, 1);
        EXPECT_EQ(t.inlierToInlier, 1.0f);
        EXPECT_EQ(t.outlierToInlier, 0.0f);
        EXPECT_EQ(t.inlierCount, 1.0f);
        EXPECT_EQ(t.outlierCount, 1e-5f);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.ncc, 1.0f);
        EXPECT_EQ(t.position, t.cellCenter);
    }
}

// Predictor values of the 100 trackers of a 10 x 10 grid, set by hand.
class TentativeInliers : public ::testing::Test {
protected:
    void build(int type)
    {
        Properties p = withPredictors(type);
        BBox box = rect(0, 0, 100, 100);
        cs.initStructure(box, p);
        for (int i = 0; i < 100; ++i) {
            LocalTracker& t = cs.localTrackers[i];
            // NCC and the KLT error rise with the index while the forward-backward error falls, so
            // the end of the range that survives shows which predictor rejected.
            t.ncc = 0.01f * i;
            t.kltError = static_cast<float>(i);
            t.fbError = static_cast<float>(99 - i);
        }
    }
    std::vector<int> select()
    {
        // The list starts with a stale entry, so a call that appended instead of replacing would
        // leave -1 at the front.
        std::vector<int> out = {-1};
        cs.getTentativeInliersIdx(out);
        return out;
    }
    CellStructure cs;
};

TEST_F(TentativeInliers, NoPredictorsKeepEveryFoundTracker)
{
    build(0);
    // A tracker with status 0 is left out even when no predictor is on.
    cs.localTrackers[7].status = 0;
    cs.localTrackers[7].mmp = 0;
    const std::vector<int> out = select();
    EXPECT_EQ(out.size(), 99u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 7), 0);
    EXPECT_EQ(out.front(), 0);
}

TEST_F(TentativeInliers, EachPredictorRejectsAtItsThreshold)
{
    build(2);  // NCC: rank 30 is 0.30, threshold 0.299 rejects 0 ... 29
    std::vector<int> out = select();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), 30);
    EXPECT_EQ(out.size(), 70u);

    build(1);  // SSD: median 49.5 rejects 50 ... 99
    out = select();
    EXPECT_EQ(out.back(), 49);
    EXPECT_EQ(out.size(), 50u);

    build(8);  // FB: median 49.5 + 0.001 rejects errors 50 ... 99 (trackers 0 ... 49)
    out = select();
    EXPECT_EQ(out.front(), 50);
    EXPECT_EQ(out.size(), 50u);

    build(20);  // NH and MMP against their fixed thresholds, at or below rejects
    // The NH threshold lies between these two values: 0.17 is rejected and 0.18 kept. With tracker
    // 5 rejected by its MMP, 98 of 100 remain.
    cs.localTrackers[3].nh = 0.17f;
    cs.localTrackers[4].nh = 0.18f;
    cs.localTrackers[5].mmp = 0.5f;
    // Comparisons with NaN are false, so a test for "at or below the threshold" cannot reject it.
    cs.localTrackers[6].nh = kNaN;
    cs.localTrackers[6].mmp = kNaN;
    out = select();
    EXPECT_EQ(out.size(), 98u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 3), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 5), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 6), 1) << "NaN never rejects";
}

TEST_F(TentativeInliers, LostTrackersAreLeftOutOfTheNccQuantile)
{
    build(2);
    // Half the flock lost: their NaN has no rank, so the quantile is that of
    // the 50 found trackers (0.50 ... 0.99): rank 15 is 0.65.
    for (int i = 0; i < 50; ++i) {
        cs.localTrackers[i].status = 0;
        cs.localTrackers[i].ncc = kNaN;
    }
    std::vector<int> out = select();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), 65);
    // Trackers 65 to 99 remain, which is 35. Ranking the lost half as low values would have moved
    // the threshold down and let more through.
    EXPECT_EQ(out.size(), 35u);

    for (LocalTracker& t : cs.localTrackers)
        t.ncc = kNaN;
    // The 50 trackers lost above are still dropped by their status; the other 50 pass.
    out = select();
    EXPECT_EQ(out.size(), 50u) << "without NCC values the predictor rejects nothing";
}

TEST(Median, IgnoresNaNAndAveragesTheMiddlePair)
{
    struct Case {
        std::vector<float> values;
        float expected;
    };
    // NaN is dropped before ranking, so {3, NaN, 1} gives (1 + 3) / 2 = 2. An even count averages
    // the middle pair, (4 + 7) / 2 = 5.5, and a list without numbers gives 0.
    const Case cases[] = {{{3, kNaN, 1}, 2}, {{kNaN}, 0}, {{}, 0}, {{5, 1, 4}, 4}, {{7, 2, 9, 4}, 5.5f}};
    for (const Case& c : cases) {
        std::vector<float> values = c.values;
        EXPECT_EQ(median(values), c.expected) << testing::PrintToString(c.values);
        EXPECT_EQ(values.size(), c.values.size());
        // NaN differs from itself, so a plain comparison would report an untouched NaN as
        // modified; hence the second condition.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(values[i] == c.values[i] || (std::isnan(values[i]) && std::isnan(c.values[i])))
                << "argument modified";
    }
}

}  // namespace
