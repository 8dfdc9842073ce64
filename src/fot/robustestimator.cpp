// RANSAC estimation of the box transform from the local trackers' motions.
#include "src/fot/robustestimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "src/context.h"

namespace {

// Row-major 3x3. Applied by FoTTracker::track it leaves the box where it is, which makes it the
// result for too few tentatives and for failed solves.
const std::vector<float> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Sample size of each model type; unknown types draw 4 and fit nothing.
int sampleSize(RobustEstimator::TRANSFORMATION_TYPE type)
{
    // Each point gives two equations: two points cover the 3 or 4 unknowns of the first two types,
    // three the 6 of an affine map, four the 8 degrees of freedom of a homography.
    switch (type) {
        case RobustEstimator::TRANSLATION_SCALE:
        case RobustEstimator::SIMILARITY:
            return 2;
        case RobustEstimator::AFFINE:
            return 3;
        default:
            return 4;
    }
}

// Every fit returns nine row-major floats. `weights` is looked up by point index, not by position
// in `indices`, so it must reach the largest index used.
std::vector<float> fitModel(RobustEstimator::TRANSFORMATION_TYPE type, const std::vector<int>& indices,
                            const std::vector<cv::Point_<float>>& pts1, const std::vector<cv::Point_<float>>& pts2,
                            const std::vector<double>& weights)
{
    switch (type) {
        case RobustEstimator::TRANSLATION_SCALE:
            return RobustEstimator::fitmodelLinEqT(indices, pts1, pts2, weights);
        case RobustEstimator::SIMILARITY:
            return RobustEstimator::fitmodelLinEqS(indices, pts1, pts2, weights);
        case RobustEstimator::AFFINE:
            return RobustEstimator::fitmodelLinEqA(indices, pts1, pts2, weights);
        case RobustEstimator::HOMOGRAPHY:
            return RobustEstimator::fitmodelLinEqH(indices, pts1, pts2, weights);
        default:
            return std::vector<float>(9, 0.0f);
    }
}

// Squared reprojection error of point i, in float as the scoring defines it.
double projectionError(const std::vector<float>& m, const cv::Point_<float>& a, const cv::Point_<float>& b)
{
    // The division matters for a homography; the other fits end in the row 0 0 1, so invW is 1. An
    // all-zero matrix makes the error NaN, which both inlier tests treat as an outlier. With scale
    // 2 and shift (1, 0), a = (3, 4) lands on (7, 8), so b = (7, 9) gives an error of 1.
    const float invW = 1.0f / (m[6] * a.x + m[7] * a.y + m[8]);
    const float dx = (m[0] * a.x + m[1] * a.y + m[2]) * invW - b.x;
    const float dy = (m[3] * a.x + m[4] * a.y + m[5]) * invW - b.y;
    return static_cast<double>(dx * dx + dy * dy);
}

// Scored points never reach past the point lists, whatever n the caller gives.
int scoredCount(int n, const std::vector<cv::Point_<float>>& pts1, const std::vector<cv::Point_<float>>& pts2)
{
    // A negative n counts as 0; n = 10 with lists of 8 and 9 points scores 8.
    return std::max(0, std::min(n, static_cast<int>(std::min(pts1.size(), pts2.size()))));
}

// Median by rank selection: rank m/2, for even m averaged with rank m/2 - 1.
template <typename T, typename Less>
float selectMedian(std::vector<T>& values, Less less, float (*key)(const T&))
{
    // `values` must not be empty and comes back reordered. medianFlow calls this with at least two
    // shifts or more than 45 ratios.
    const size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + half, values.end(), less);
    const float upper = key(values[half]);
    if (values.size() % 2 != 0)
        return upper;
    // nth_element has moved the smaller values in front of `half`, so their maximum is rank m/2 -
    // 1 without another selection. For 4, 1, 3, 2 the upper value is 3, the lower 2 and the median
    // 2.5.
    const float lower = key(*std::max_element(values.begin(), values.begin() + half, less));
    return (upper + lower) * 0.5f;
}

float pointX(const cv::Point_<float>& p) { return p.x; }
float pointY(const cv::Point_<float>& p) { return p.y; }
float itself(const float& v) { return v; }

// A failed solve is reported and the estimation goes on with the identity.
std::vector<float> lsqFailure()
{
    std::cerr << "LSQ Fail!" << std::endl;
    return kIdentity;
}

// Solves the weighted linear system of the T, S and A fits; `rowsOf` fills
// the two equation rows of one correspondence.
template <typename RowsOf>
std::vector<float> solveLinear(int params, const std::vector<int>& indices, const std::vector<cv::Point_<float>>& pts1,
                               const std::vector<cv::Point_<float>>& pts2, const std::vector<double>& weights,
                               RowsOf rowsOf, std::vector<float> (*toMatrix)(const cv::Mat&))
{
    const int k = static_cast<int>(indices.size());
    // Has to start as zeros, since `rowsOf` writes only the non-zero coefficients of its two rows.
    cv::Mat a = cv::Mat::zeros(2 * k, params, CV_64F);
    cv::Mat b(2 * k, 1, CV_64F);
    for (int j = 0; j < k; ++j) {
        const int i = indices[j];
        const double x = pts1[i].x, y = pts1[i].y, w = weights[i];
        rowsOf(a.ptr<double>(2 * j), a.ptr<double>(2 * j + 1), x, y, w);
        // The right-hand side carries the same factor as its row, so w scales the residual and w
        // squared its share in the least-squares sum.
        b.at<double>(2 * j) = pts2[i].x * w;
        b.at<double>(2 * j + 1) = pts2[i].y * w;
    }
    cv::Mat solution;
    try {
        // DECOMP_NORMAL solves the normal equations, which allows more rows than unknowns; the SVD
        // also copes with a singular system.
        cv::solve(a, b, solution, cv::DECOMP_SVD | cv::DECOMP_NORMAL);
    } catch (const std::exception&) {
        return lsqFailure();
    }
    return toMatrix(solution);
}

// The solution is a column of doubles in the order of the unknowns that `rowsOf` set up, so each
// toMatrix must match its own `rowsOf`.
float entry(const cv::Mat& x, int i) { return static_cast<float>(x.at<double>(i)); }

}  // namespace

bool RobustEstimator::pointCoordXComparison(const cv::Point_<float>& a, const cv::Point_<float>& b) { return a.x < b.x; }

bool RobustEstimator::pointCoordYComparison(const cv::Point_<float>& a, const cv::Point_<float>& b) { return a.y < b.y; }

// Uniform scale and shift without rotation: x' = a x + tx, y' = a y + ty, with the unknowns in the
// order a, tx, ty. The pairs (0, 0) to (1, 1) and (2, 0) to (5, 1) give a = 2, tx = 1, ty = 1.
std::vector<float> RobustEstimator::fitmodelLinEqT(const std::vector<int>& indices,
                                                   const std::vector<cv::Point_<float>>& pts1,
                                                   const std::vector<cv::Point_<float>>& pts2,
                                                   const std::vector<double>& weights)
{
    return solveLinear(
        3, indices, pts1, pts2, weights,
        [](double* r0, double* r1, double x, double y, double w) {
            r0[0] = x * w, r0[1] = w;
            r1[0] = y * w, r1[2] = w;
        },
        [](const cv::Mat& s) {
            const float a = entry(s, 0);
            return std::vector<float>{a, 0, entry(s, 1), 0, a, entry(s, 2), 0, 0, 1};
        });
}

// Adds rotation through x' = a x - b y + tx, y' = b x + a y + ty. The scale is sqrt(a² + b²), so a
// and b stay free and the system stays linear; a = 0, b = 1 turns (1, 0) into (0, 1).
std::vector<float> RobustEstimator::fitmodelLinEqS(const std::vector<int>& indices,
                                                   const std::vector<cv::Point_<float>>& pts1,
                                                   const std::vector<cv::Point_<float>>& pts2,
                                                   const std::vector<double>& weights)
{
    return solveLinear(
        4, indices, pts1, pts2, weights,
        [](double* r0, double* r1, double x, double y, double w) {
            r0[0] = x * w, r0[1] = -y * w, r0[2] = w;
            r1[0] = y * w, r1[1] = x * w, r1[3] = w;
        },
        [](const cv::Mat& s) {
            const float a = entry(s, 0), b = entry(s, 1);
            return std::vector<float>{a, -b, entry(s, 2), b, a, entry(s, 3), 0, 0, 1};
        });
}

// The x' row uses the first three unknowns and the y' row the last three, so the two coordinates
// are fitted independently. They already come in matrix order.
std::vector<float> RobustEstimator::fitmodelLinEqA(const std::vector<int>& indices,
                                                   const std::vector<cv::Point_<float>>& pts1,
                                                   const std::vector<cv::Point_<float>>& pts2,
                                                   const std::vector<double>& weights)
{
    return solveLinear(
        6, indices, pts1, pts2, weights,
        [](double* r0, double* r1, double x, double y, double w) {
            r0[0] = x * w, r0[1] = y * w, r0[2] = w;
            r1[3] = x * w, r1[4] = y * w, r1[5] = w;
        },
        [](const cv::Mat& s) {
            return std::vector<float>{entry(s, 0), entry(s, 1), entry(s, 2), entry(s, 3), entry(s, 4), entry(s, 5),
                                      0, 0, 1};
        });
}

// Multiplying x' and y' by the denominator h6 x + h7 y + h8 makes the equations linear and
// homogeneous, so there is no right-hand side: the result is the unit vector h that makes a·h
// smallest. Its scale and sign are arbitrary and h8 is not set to 1, so users must divide by the
// third coordinate, as projectionError does.
std::vector<float> RobustEstimator::fitmodelLinEqH(const std::vector<int>& indices,
                                                   const std::vector<cv::Point_<float>>& pts1,
                                                   const std::vector<cv::Point_<float>>& pts2,
                                                   const std::vector<double>& weights)
{
    const int k = static_cast<int>(indices.size());
    // OpenCV's decomposition faults on an empty matrix: no correspondences
    // are a failed solve.
    if (k == 0)
        return lsqFailure();
    // Needs no zero fill, because both rows are copied in whole, zeros included.
    cv::Mat a(2 * k, 9, CV_64F);
    for (int j = 0; j < k; ++j) {
        const int i = indices[j];
        const double x = pts1[i].x, y = pts1[i].y, xp = pts2[i].x, yp = pts2[i].y, w = weights[i];
        double* r0 = a.ptr<double>(2 * j);
        double* r1 = a.ptr<double>(2 * j + 1);
        const double row0[9] = {x * w, y * w, w, 0, 0, 0, -xp * x * w, -xp * y * w, -xp * w};
        const double row1[9] = {0, 0, 0, -x * w, -y * w, -w, yp * x * w, yp * y * w, yp * w};
        std::copy(row0, row0 + 9, r0);
        std::copy(row1, row1 + 9, r1);
    }
    cv::Mat singular, u, vt;
    try {
        // Full V is needed to reach the null-space vector when rows < 9.
        cv::SVD::compute(a, singular, u, vt, a.rows < a.cols ? cv::SVD::FULL_UV : 0);
    } catch (const std::exception&) {
        return lsqFailure();
    }
    std::vector<float> h(9);
    // Singular values come in descending order, so the last row of vt belongs to the smallest one.
    // Four points give only 8 rows; the full 9x9 vt then holds the missing ninth direction.
    const double* last = vt.ptr<double>(vt.rows - 1);
    for (int i = 0; i < 9; ++i)
        h[i] = static_cast<float>(last[i]);
    return h;
}

// The score is a cost, lower being better: an inlier adds its error and any other point adds
// thrSquare. With thrSquare 1 and errors 0.25 and 4 the score is 1.25 and only index 0 is listed.
// The score is reset here but `inliers` is appended to, so the caller passes it empty.
void RobustEstimator::findInliers(const std::vector<float>& matrix, const std::vector<cv::Point_<float>>& pts1,
                                  const std::vector<cv::Point_<float>>& pts2, int n, double thrSquare, double& score,
                                  std::vector<int>& inliers)
{
    score = 0;
    const int count = scoredCount(n, pts1, pts2);
    for (int i = 0; i < count; ++i) {
        const double e = projectionError(matrix, pts1[i], pts2[i]);
        if (thrSquare > e) {
            inliers.push_back(i);
            score += e;
        } else {
            score += thrSquare;
        }
    }
}

// Here a higher score is better, unlike in findInliers: it sums the weights of the inliers, so two
// inliers weighing 1 and 0.5 give 1.5. `inliers` is again only appended to.
void RobustEstimator::findInliers_w(const std::vector<float>& matrix, const std::vector<cv::Point_<float>>& pts1,
                                    const std::vector<cv::Point_<float>>& pts2, int n, double thrSquare,
                                    double& score, std::vector<int>& inliers, std::vector<double>& weights)
{
    score = 0;
    const int count = std::min(scoredCount(n, pts1, pts2), static_cast<int>(weights.size()));
    for (int i = 0; i < count; ++i) {
        if (thrSquare > projectionError(matrix, pts1[i], pts2[i])) {
            inliers.push_back(i);
            score += weights[i];
        }
    }
}

// Decides from indices and status bytes alone; the coordinates play no part. ransac_w relies on it
// to throw out the repeats that its random draws can produce.
bool RobustEstimator::degenerate(TRANSFORMATION_TYPE type, const std::vector<int>& sample,
                                 const std::vector<unsigned char>& status)
{
    // An index without a status byte is as unusable as a lost point.
    for (int i : sample)
        if (i < 0 || i >= static_cast<int>(status.size()) || status[i] == 0)
            return true;
    int checked;
    switch (type) {
        case HOMOGRAPHY:
            checked = 4;
            break;
        case AFFINE:
            checked = 3;
            break;
        case TRANSLATION_SCALE:
        case SIMILARITY:
            checked = 2;
            break;
        default:
            return false;
    }
    // A shorter sample than the model's is compared as far as it goes.
    checked = std::min(checked, static_cast<int>(sample.size()));
    // Compares each pair once, at most six comparisons for a homography.
    for (int i = 0; i < checked; ++i)
        for (int j = i + 1; j < checked; ++j)
            if (sample[i] == sample[j])
                return true;
    return false;
}

// Each round fits a model to a random minimal sample of the tentatives and scores it on the first
// n points, tentative or not. A better round is refitted on its inliers, and the inlier share then
// shortens the number of rounds still wanted.
RobustEstimator::TransformationModel RobustEstimator::ransac_w(
    const std::vector<int>& tentatives, const std::vector<cv::Point_<float>>& pts1,
    const std::vector<cv::Point_<float>>& pts2, const std::vector<unsigned char>& status, int n,
    std::vector<double>& weights, TRANSFORMATION_TYPE type, int maxIter, double thrSquare, double prob)
{
    TransformationModel result;
    result.matrix = kIdentity;
    const int s = sampleSize(type);
    const int numTentatives = static_cast<int>(tentatives.size());
    if (numTentatives < s)
        return result;

    // The fits inside RANSAC are unweighted; ones cover every index of pts1.
    const std::vector<double> fitWeights(std::max<size_t>(pts1.size(), std::max(n, 0)), 1.0);
    // This changes the caller's vector: weights that do not match pts1 become n ones, which turns
    // the score into a plain inlier count.
    if (weights.size() != pts1.size())
        weights.assign(std::max(n, 0), 1.0);

    double needed = maxIter;
    if (maxIter <= 0)
        return result;
    int remaining = maxIter;
    int count = 0;
    std::vector<int> sample(s);
    std::vector<int> inliers;
    do {
        // Stays all zero if every attempt is degenerate; its errors are then NaN, so the round
        // finds no inliers and scores 0.
        std::vector<float> model(9, 0.0f);
        for (int attempt = 0; attempt < n; ++attempt) {
            // With exactly s tentatives there is one possible sample; drawing with replacement
            // would mostly produce repeats.
            if (numTentatives == s) {
                sample = tentatives;
            } else {
                for (int k = 0; k < s; ++k)
                    sample[k] = tentatives[quorumRand() % numTentatives];
            }
            if (!degenerate(type, sample, status)) {
                model = fitModel(type, sample, pts1, pts2, fitWeights);
                break;
            }
        }

        double score;
        inliers.clear();
        findInliers_w(model, pts1, pts2, n, thrSquare, score, inliers, weights);
        // Strictly greater, so the earlier of two equal models is kept. With fewer than s inliers
        // a refit would be underdetermined and the sample's model stays. The stored score and
        // inliers are those of the final matrix, not of the sample.
        if (score > result.score) {
            result.matrix = static_cast<int>(inliers.size()) < s ? model : fitModel(type, inliers, pts1, pts2, fitWeights);
            result.inliers.clear();
            findInliers_w(result.matrix, pts1, pts2, n, thrSquare, result.score, result.inliers, weights);
            // eps estimates the chance that a sample holds inliers only, and `needed` is the
            // number of rounds that meets one with probability prob. With n = 100, 50 inliers, s =
            // 2 and prob = 0.99, eps is 0.25 and `needed` about 16.01, so the loop can stop after
            // round 17. If all n points are inliers, `needed` is 0 and the loop ends at once.
            const double eps = std::pow(static_cast<double>(result.inliers.size()) / n, s);
            needed = std::log(1.0 - prob) / std::log(1.0 - eps);
            if (needed > 1e201)
                needed = remaining;
        }
        ++count;
    } while (needed > count && --remaining != 0);
    return result;
}

// Takes the shift from the median motion of the tentatives and the scale from the median change of
// their pairwise distances; rotation is not modelled. With fewer than two tentatives the result is
// the identity without inliers, on which track() keeps the box and drops the confidence to 0.
RobustEstimator::TransformationModel RobustEstimator::medianFlow(const std::vector<int>& tentatives,
                                                                 const std::vector<cv::Point_<float>>& pts1,
                                                                 const std::vector<cv::Point_<float>>& pts2,
                                                                 double thrSquare, float width, float height)
{
    TransformationModel result;
    result.matrix = kIdentity;
    // The cost findInliers would give if every point were an outlier, so an early return carries
    // the worst score.
    result.score = static_cast<double>(pts1.size()) * thrSquare;
    const size_t m = tentatives.size();
    if (m <= 1)
        return result;

    std::vector<cv::Point_<float>> shifts(m);
    for (size_t k = 0; k < m; ++k)
        shifts[k] = pts2[tentatives[k]] - pts1[tentatives[k]];
    // Each axis gets its own median, so the two may come from different trackers: shifts (1, 0),
    // (2, 5), (30, 1) give (2, 1), untouched by the 30. The selection reorders `shifts`, which is
    // harmless as the order is not used again.
    const float mdx = selectMedian(shifts, pointCoordXComparison, pointX);
    const float mdy = selectMedian(shifts, pointCoordYComparison, pointY);

    std::vector<float> ratios;
    // One entry per unordered pair: 10 tentatives give up to 45 ratios, 11 up to 55.
    ratios.reserve(m * (m - 1) / 2);
    for (size_t i = 0; i < m; ++i) {
        const cv::Point_<float>& a1 = pts1[tentatives[i]];
        const cv::Point_<float>& a2 = pts2[tentatives[i]];
        for (size_t j = i + 1; j < m; ++j) {
            const float d1x = a1.x - pts1[tentatives[j]].x, d1y = a1.y - pts1[tentatives[j]].y;
            const float d2x = a2.x - pts2[tentatives[j]].x, d2y = a2.y - pts2[tentatives[j]].y;
            const float s1x = static_cast<float>(static_cast<double>(d1x) * d1x);
            const float s1y = static_cast<float>(static_cast<double>(d1y) * d1y);
            // Two points with the same start have no distance to compare, and the ratio would
            // divide by 0.
            if (s1x == 0 && s1y == 0)
                continue;
            const float s2x = static_cast<float>(static_cast<double>(d2x) * d2x);
            const float s2y = static_cast<float>(static_cast<double>(d2y) * d2y);
            // A common shift or rotation leaves pair distances alone, so the ratio shows scale
            // only: a pair going from 10 to 12 pixels apart gives 1.2.
            ratios.push_back(std::sqrt(s2x + s2y) / std::sqrt(s1x + s1y));
        }
    }
    // Fewer pairs than those of 11 points give too noisy a scale.
    const float s = ratios.size() > 45 ? selectMedian(ratios, std::less<float>(), itself) : 1.0f;

    const float half = (s - 1.0f) * 0.5f;
    result.matrix = {s, 0, mdx - width * half, 0, s, mdy - height * half, 0, 0, 1};
    // Tests all points, so a tracker that was no tentative can still become an inlier, and
    // updateModels then receives it as one.
    findInliers(result.matrix, pts1, pts2, static_cast<int>(pts1.size()), thrSquare, result.score, result.inliers);
    return result;
}
