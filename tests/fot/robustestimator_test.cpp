// Tests of the robustestimator (fot).
#include "src/fot/robustestimator.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using Points = std::vector<cv::Point_<float>>;
using Model = RobustEstimator::TransformationModel;

// Gives the indices 0 to n - 1, used both as a tentative list naming every point and as the inlier
// list expected when no point is rejected.
std::vector<int> range(int n)
{
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

// Applies a row-major 3 x 3 matrix with the perspective divide, so w must not be zero. For the
// bottom row 0, 0, 1 it is exactly 1, and an integer shift of integer points stays exact in float.
cv::Point_<float> project(const std::vector<float>& m, const cv::Point_<float>& p)
{
    const float w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// A 5 x 5 lattice of points, not collinear, spread over 40 pixels.
Points lattice(int count)
{
    Points pts;
    // The column i % 5 and row i / 5 are skewed into each other: point 6 is (7 + 1, 9 - 1) = (8,
    // 8). The first five points lie on one line, so only a count above five spreads in two
    // directions.
    for (int i = 0; i < count; ++i)
        pts.emplace_back(static_cast<float>(7 * (i % 5) + (i / 5)), static_cast<float>(9 * (i / 5) - (i % 5)));
    return pts;
}

// Makes the second point list by projecting each point with the true matrix. Order is kept, so
// index i names the same correspondence in both lists.
Points moved(const Points& pts, const std::vector<float>& m)
{
    Points out;
    for (const auto& p : pts)
        out.push_back(project(m, p));
    return out;
}

// Each displacement is exactly (3, -2), so the medians carry no rounding and the matrix can be
// compared with ==. The score is a cost here: 0 means a perfect fit.
TEST(MedianFlow, TenPointsMovedByIntegerShiftGiveExactTranslation)
{
    const Points pts1 = lattice(10);
    const Points pts2 = moved(pts1, {1, 0, 3, 0, 1, -2, 0, 0, 1});
    const Model model = RobustEstimator::medianFlow(range(10), pts1, pts2, 1.0, 50, 40);
    EXPECT_EQ(model.matrix, (std::vector<float>{1, 0, 3, 0, 1, -2, 0, 0, 1}));
    EXPECT_EQ(model.inliers, range(10));
    EXPECT_EQ(model.score, 0.0);
}

// Ten points form 10 * 9 / 2 = 45 pairs, which is still too few, and eleven form 55. The two
// halves of the test therefore sit on either side of the limit.
TEST(MedianFlow, ScaleNeedsMoreThanFortyFivePairs)
{
    const std::vector<float> grow = {1.1f, 0, 0, 0, 1.1f, 0, 0, 0, 1};
    const float width = 40, height = 20;

    const Points ten = lattice(10);
    const Model noScale = RobustEstimator::medianFlow(range(10), ten, moved(ten, grow), 1.0, width, height);
    // The points really grew by 1.1, yet the scale must stay exactly 1 and not merely close to it.
    EXPECT_EQ(noScale.matrix[0], 1.0f);
    EXPECT_EQ(noScale.matrix[4], 1.0f);

    const Points eleven = lattice(11);
    const Points eleven2 = moved(eleven, grow);
    const Model scaled = RobustEstimator::medianFlow(range(11), eleven, eleven2, 1.0, width, height);
    const float s = scaled.matrix[0];
    EXPECT_NEAR(s, 1.1f, 1e-5f);
    EXPECT_EQ(scaled.matrix[4], s);
    // Translation = median displacement less the box-centring term.
    std::vector<float> dx, dy;
    // The median x of the eleven points is 14, so the median dx is about 1.4. The centring term is
    // 40 * 0.1 / 2 = 2, which leaves a translation near -0.6; for y it is 0.5 - 1 = -0.5.
    for (int i = 0; i < 11; ++i) {
        dx.push_back(eleven2[i].x - eleven[i].x);
        dy.push_back(eleven2[i].y - eleven[i].y);
    }
    // Index 5 is the middle of eleven values. nth_element puts the right value there without
    // sorting the rest, and the reordering does no harm because dx and dy are not used by point
    // index afterwards.
    std::nth_element(dx.begin(), dx.begin() + 5, dx.end());
    std::nth_element(dy.begin(), dy.begin() + 5, dy.end());
    EXPECT_FLOAT_EQ(scaled.matrix[2], dx[5] - width * ((s - 1) * 0.5f));
    EXPECT_FLOAT_EQ(scaled.matrix[5], dy[5] - height * ((s - 1) * 0.5f));
}

// The displacements are (1, 2) and (4, 0). With an even count the median is the mean of the two
// middle values, giving (2.5, 1), and a single pair is too few for a scale.
TEST(MedianFlow, TwoPointsGiveTheirMeanDisplacement)
{
    const Points pts1 = {{0, 0}, {10, 5}};
    const Points pts2 = {{1, 2}, {14, 5}};
    const Model model = RobustEstimator::medianFlow({0, 1}, pts1, pts2, 1.0, 10, 10);
    EXPECT_EQ(model.matrix, (std::vector<float>{1, 0, 2.5f, 0, 1, 1, 0, 0, 1}));
}

// The points are matched with themselves, so counting inliers would give six and a cost of 0. The
// early result instead has no inliers and the worst cost, 6 points * threshold 2 = 12.
TEST(MedianFlow, AtMostOneTentativeGivesIdentityAndFullScore)
{
    const Points pts = lattice(6);
    for (const std::vector<int>& tentatives : {std::vector<int>{}, std::vector<int>{3}}) {
        const Model model = RobustEstimator::medianFlow(tentatives, pts, pts, 2.0, 10, 10);
        EXPECT_EQ(model.matrix, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
        EXPECT_TRUE(model.inliers.empty());
        EXPECT_EQ(model.score, 12.0);
    }
}

TEST(MedianFlow, InliersAreCountedOverAllPointsWithCappedScore)
{
    Points pts1 = lattice(6);
    Points pts2 = moved(pts1, {1, 0, 1, 0, 1, 1, 0, 0, 1});
    pts2[4].x += 0.5f;  // error 0.25
    pts2[5].x += 9.0f;  // an outlier, capped at the threshold
    // Only points 0 to 2 vote for the shift, but all six are scored. Errors are squared distances:
    // 0.5 gives 0.25, while 9 gives 81 and is capped at 4, so point 5 is left out.
    const Model model = RobustEstimator::medianFlow({0, 1, 2}, pts1, pts2, 4.0, 10, 10);
    EXPECT_EQ(model.inliers, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(model.score, 0.25 + 4.0);
}

// One motion type with a matrix of that type. The truth must belong to the family being fitted,
// for example equal diagonal entries for translation with scale, or the fit could not reproduce
// the points.
struct FitCase {
    std::string name;
    RobustEstimator::TRANSFORMATION_TYPE type;
    // The fewest tentatives that ransac_w will fit for this type; one fewer gives the identity.
    int sampleSize;
    std::vector<float> truth;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of FitCase.
// Failures then show the name instead of raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class RansacFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(RansacFit, ExactlySampleSizeTentativesAreFittedWithoutDrawing)
{
    const FitCase& c = GetParam();
    const Points pts1 = lattice(12);
    const Points pts2 = moved(pts1, c.truth);
    const std::vector<unsigned char> status(12, 1);
    std::vector<double> weights;
    std::vector<int> tentatives;
    // Takes the odd indices 1, 3, 5, 7. The third one lies in the second lattice row, whereas 0,
    // 1, 2 would be collinear and leave an affine map undetermined.
    for (int i = 0; i < c.sampleSize; ++i)
        tentatives.push_back(2 * i + 1);

    // The same seed gives the same sequence, so the first value after the call equals the first
    // value after reseeding only if the call left the generator's sequence untouched.
    std::srand(11);
    const Model model = RobustEstimator::ransac_w(tentatives, pts1, pts2, status, 12, weights, c.type, 50, 1.0, 0.99);
    const int next = std::rand();
    std::srand(11);
    EXPECT_EQ(next, std::rand()) << "drew random numbers";

    // The fit uses as few as two points, but inliers are collected over all twelve. The empty
    // weights count as ones, so the score equals the number of inliers.
    EXPECT_EQ(model.inliers, range(12));
    EXPECT_EQ(model.score, 12.0);
    // Compares projected points rather than matrix entries, since what matters is where the model
    // sends a point; small float differences in the entries are tolerated.
    for (int i = 0; i < 12; ++i) {
        const cv::Point_<float> p = project(model.matrix, pts1[i]);
        EXPECT_NEAR(p.x, pts2[i].x, 1e-3) << "point " << i;
        EXPECT_NEAR(p.y, pts2[i].y, 1e-3) << "point " << i;
    }
}

// Here the score is a gain, so the fallback identity gets 0, the lowest value, unlike medianFlow,
// whose fallback gets the highest cost.
TEST_P(RansacFit, FewerTentativesThanSampleSizeGiveIdentity)
{
    const FitCase& c = GetParam();
    const Points pts1 = lattice(12);
    const Points pts2 = moved(pts1, c.truth);
    std::vector<double> weights;
    const Model model = RobustEstimator::ransac_w(range(c.sampleSize - 1), pts1, pts2,
                                                  std::vector<unsigned char>(12, 1), 12, weights, c.type, 50, 1.0, 0.99);
    EXPECT_EQ(model.matrix, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(model.inliers.empty());
    EXPECT_EQ(model.score, 0.0);
}

// Calls each solver without sampling. Twelve points overdetermine every type, and since they
// follow the model exactly, a least-squares fit must reproduce them.
TEST_P(RansacFit, DirectFitOnAllPointsRecoversTheModel)
{
    const FitCase& c = GetParam();
    const Points pts1 = lattice(12);
    const Points pts2 = moved(pts1, c.truth);
    const std::vector<double> ones(12, 1.0);
    std::vector<float> m;
    switch (c.type) {
        case RobustEstimator::TRANSLATION_SCALE:
            m = RobustEstimator::fitmodelLinEqT(range(12), pts1, pts2, ones);
            break;
        case RobustEstimator::SIMILARITY:
            m = RobustEstimator::fitmodelLinEqS(range(12), pts1, pts2, ones);
            break;
        case RobustEstimator::AFFINE:
            m = RobustEstimator::fitmodelLinEqA(range(12), pts1, pts2, ones);
            break;
        default:
            m = RobustEstimator::fitmodelLinEqH(range(12), pts1, pts2, ones);
    }
    for (int i = 0; i < 12; ++i) {
        const cv::Point_<float> p = project(m, pts1[i]);
        EXPECT_NEAR(p.x, pts2[i].x, 1e-3) << "point " << i;
        EXPECT_NEAR(p.y, pts2[i].y, 1e-3) << "point " << i;
    }
}

// Empty lists give the solver no equations. Each solver must then return the identity, so that
// callers still get a usable matrix.
TEST_P(RansacFit, FailedSolveReportsAndGivesIdentity)
{
    const FitCase& c = GetParam();
    const Points none;
    const std::vector<double> noWeights;
    std::vector<float> m;
    // The capture has to start before the solver call and ends when the text is fetched. The
    // comparison is with the whole text, so a second message or a missing newline fails too.
    testing::internal::CaptureStderr();
    switch (c.type) {
        case RobustEstimator::TRANSLATION_SCALE:
            m = RobustEstimator::fitmodelLinEqT({}, none, none, noWeights);
            break;
        case RobustEstimator::SIMILARITY:
            m = RobustEstimator::fitmodelLinEqS({}, none, none, noWeights);
            break;
        case RobustEstimator::AFFINE:
            m = RobustEstimator::fitmodelLinEqA({}, none, none, noWeights);
            break;
        default:
            m = RobustEstimator::fitmodelLinEqH({}, none, none, noWeights);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LSQ Fail!\n");
    EXPECT_EQ(m, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// The homography's divisor stays close to 1 on the twelve points, for example 1 + 0.002 - 0.036 =
// 0.966 at (2, 18). The case names become part of the test names, which allow no spaces.
INSTANTIATE_TEST_SUITE_P(
    Types, RansacFit,
    ::testing::Values(FitCase{"TranslationScale", RobustEstimator::TRANSLATION_SCALE, 2, {1.2f, 0, 4, 0, 1.2f, -3, 0, 0, 1}},
                      FitCase{"Similarity", RobustEstimator::SIMILARITY, 2, {0.9f, -0.3f, 5, 0.3f, 0.9f, 2, 0, 0, 1}},
                      FitCase{"Affine", RobustEstimator::AFFINE, 3, {1.1f, 0.2f, -4, -0.1f, 0.8f, 6, 0, 0, 1}},
                      FitCase{"Homography",
                              RobustEstimator::HOMOGRAPHY,
                              4,
                              {1.05f, 0.1f, 3, -0.05f, 0.95f, -2, 0.001f, -0.002f, 1}}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

// The identity maps these points onto themselves without error, so the empty inlier list can only
// come from the status flags, not from the geometry.
TEST(Ransac, AllLostPointsKeepIdentityWithZeroScore)
{
    const Points pts = lattice(10);
    std::vector<double> weights(10, 1.0);
    std::srand(3);
    const Model model = RobustEstimator::ransac_w(range(10), pts, pts, std::vector<unsigned char>(10, 0), 10, weights,
                                                  RobustEstimator::SIMILARITY, 100, 1.0, 0.99);
    EXPECT_EQ(model.matrix, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(model.inliers.empty());
    EXPECT_EQ(model.score, 0.0);
}

TEST(Ransac, EmptyWeightsBecomeOnesAndOutliersAreRejected)
{
    const int n = 25;
    const Points pts1 = lattice(n);
    Points pts2 = moved(pts1, {0.9f, -0.3f, 5, 0.3f, 0.9f, 2, 0, 0, 1});
    // The offset adds a squared error of 15 * 15 + 11 * 11 = 346, far above the threshold of 1, so
    // these three cannot pass as inliers of the true motion.
    for (int i : {3, 8, 17})
        pts2[i] += cv::Point_<float>(15, -11);
    std::vector<double> weights;
    // Fixes the random draws, so the result is the same on each run with the same library.
    std::srand(5);
    const Model model = RobustEstimator::ransac_w(range(n), pts1, pts2, std::vector<unsigned char>(n, 1), n, weights,
                                                  RobustEstimator::SIMILARITY, 500, 1.0, 0.99);
    // The weights are passed by reference and filled in by the call: the caller's empty vector
    // comes back with 25 ones.
    EXPECT_EQ(weights, std::vector<double>(n, 1.0));
    EXPECT_EQ(model.inliers.size(), static_cast<size_t>(n - 3));
    EXPECT_EQ(model.score, static_cast<double>(model.inliers.size()));
    EXPECT_EQ(std::count(model.inliers.begin(), model.inliers.end(), 8), 0);
}

// Two tentatives suffice for the exact shift, and all six points then fit. The score adds all
// their weights, 0.5 + 1 + 2 + 0.25 + 1 + 3 = 7.75, not just those of points 0 and 5.
TEST(Ransac, ScoreIsTheSumOfInlierWeights)
{
    const Points pts1 = lattice(6);
    const Points pts2 = moved(pts1, {1, 0, 2, 0, 1, 1, 0, 0, 1});
    std::vector<double> weights = {0.5, 1, 2, 0.25, 1, 3};
    const Model model = RobustEstimator::ransac_w({0, 5}, pts1, pts2, std::vector<unsigned char>(6, 1), 6, weights,
                                                  RobustEstimator::TRANSLATION_SCALE, 10, 1.0, 0.99);
    EXPECT_DOUBLE_EQ(model.score, 7.75);
}

TEST(Inliers, ThresholdIsStrict)
{
    const std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Points pts1 = {{0, 0}, {5, 5}, {9, 1}};
    const Points pts2 = {{1, 0}, {5, 5.5f}, {9, 1}};  // errors 1, 0.25, 0
    // The starting values are deliberately odd: -1 shows that the score is overwritten, and 42
    // that existing inliers are kept.
    double score = -1;
    std::vector<int> inliers = {42};
    RobustEstimator::findInliers(identity, pts1, pts2, 3, 1.0, score, inliers);
    // Point 0 has an error equal to the threshold and is rejected. It still adds the cap of 1 to
    // the cost.
    EXPECT_EQ(inliers, (std::vector<int>{42, 1, 2})) << "appends";
    EXPECT_DOUBLE_EQ(score, 1.0 + 0.25);

    std::vector<double> weights = {4, 2, 3};
    inliers.clear();
    RobustEstimator::findInliers_w(identity, pts1, pts2, 3, 1.0, score, inliers, weights);
    EXPECT_EQ(inliers, (std::vector<int>{1, 2}));
    // The weighted variant scores by gain: the inliers 1 and 2 bring 2 + 3, and the rejected
    // point's 4 is left out.
    EXPECT_DOUBLE_EQ(score, 5.0);
}

// A zero matrix makes the perspective divide 0 / 0. Each point must still count as a capped
// outlier, giving the finite cost 4 * 1 rather than NaN.
TEST(Inliers, ZeroMatrixHasNoInliers)
{
    const Points pts = lattice(4);
    double score = -1;
    std::vector<int> inliers;
    RobustEstimator::findInliers(std::vector<float>(9, 0.0f), pts, pts, 4, 1.0, score, inliers);
    EXPECT_TRUE(inliers.empty());
    EXPECT_DOUBLE_EQ(score, 4.0);
}

// The check sees only indices and status flags, no coordinates, so it cannot notice collinear
// points. Index 2 is the lost point here.
TEST(Degenerate, LostPointsAndRepeatedIndices)
{
    const std::vector<unsigned char> status = {1, 1, 0, 1, 1};
    using RE = RobustEstimator;
    EXPECT_TRUE(RE::degenerate(RE::SIMILARITY, {0, 2}, status));
    EXPECT_TRUE(RE::degenerate(RE::SIMILARITY, {1, 1}, status));
    EXPECT_FALSE(RE::degenerate(RE::TRANSLATION_SCALE, {1, 3}, status));
    EXPECT_TRUE(RE::degenerate(RE::AFFINE, {0, 3, 0}, status));
    EXPECT_FALSE(RE::degenerate(RE::AFFINE, {0, 3, 4}, status));
    EXPECT_TRUE(RE::degenerate(RE::HOMOGRAPHY, {0, 1, 3, 1}, status));
    EXPECT_FALSE(RE::degenerate(RE::HOMOGRAPHY, {0, 1, 3, 4}, status));
    // For a type outside the enum, repeated indices are not looked at, but a lost point still
    // makes the sample degenerate, as the next line shows.
    EXPECT_FALSE(RE::degenerate(static_cast<RE::TRANSFORMATION_TYPE>(7), {1, 1, 1, 1}, status));
    EXPECT_TRUE(RE::degenerate(static_cast<RE::TRANSFORMATION_TYPE>(7), {1, 1, 2, 1}, status));
    // Indices past the status list count as lost; short samples are not read past their end.
    EXPECT_TRUE(RE::degenerate(RE::SIMILARITY, {1, 5}, status));
    EXPECT_TRUE(RE::degenerate(RE::SIMILARITY, {-1, 3}, status));
    // Too few indices alone do not make a sample degenerate; a repeat among those present does.
    EXPECT_FALSE(RE::degenerate(RE::HOMOGRAPHY, {0, 1}, status));
    EXPECT_TRUE(RE::degenerate(RE::HOMOGRAPHY, {3, 3}, status));
}

// Pins the numeric values. The comparison with an int also needs an unscoped enum, since a scoped
// one would not convert and this would not compile.
TEST(TransformationType, NestedUnscopedValues)
{
    EXPECT_EQ(RobustEstimator::SIMILARITY, 1);
    EXPECT_EQ(RobustEstimator::TRANSFORMATION_TYPE::HOMOGRAPHY, 3);
}

}  // namespace
