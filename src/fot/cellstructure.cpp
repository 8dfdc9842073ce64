// The flock of local trackers on a grid of cells, and their median motion.
#include "src/fot/cellstructure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace {

enum PredictorBit { kSsd = 1, kNcc = 2, kNh = 4, kFb = 8, kMmp = 16 };

float squaredDistance(const cv::Point_<float>& a, const cv::Point_<float>& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Twice the signed area of the triangle a, b, c; exactly 0 when the float
// corners are collinear.
double cross(const cv::Point_<float>& a, const cv::Point_<float>& b, const cv::Point_<float>& c)
{
    return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
           (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
}

// Rows of a grid of about `count` cells shaped like the box: at least one
// row and one column, so flat, thin or empty boxes still get a grid.
int gridRowsFor(int count, const BBox& box)
{
    const float rows = std::sqrt(count * (box.bl.y - box.tl.y) / (box.tr.x - box.tl.x));
    if (!(rows >= 1.0f))
        return 1;
    if (rows >= static_cast<float>(count))
        return count;
    return static_cast<int>(rows);
}

}  // namespace

void CellStructure::initStructure(BBox& box, Properties& p)
{
    const int count = p.fot_numberOfLocalTrackers;
    gridRows = count > 0 ? gridRowsFor(count, box) : 0;
    gridCols = count > 0 ? count / gridRows : 0;
    numTrackers = gridRows * gridCols;
    localTrackers.assign(numTrackers, LocalTracker());
    predictor.init(p);
    for (int r = 0; r < gridRows; ++r) {
        for (int c = 0; c < gridCols; ++c) {
            const int k = r * gridCols + c;
            LocalTracker& t = localTrackers[k];
            t.canonicalPosition.x = static_cast<float>(static_cast<double>(static_cast<float>(c) / gridCols) +
                                                       1.0 / (2.0 * gridCols));
            t.canonicalPosition.y = static_cast<float>(static_cast<double>(static_cast<float>(r) / gridRows) +
                                                       1.0 / (2.0 * gridRows));
            getNeighbourhood(k, t.neighbours);
        }
    }
    markovThr = static_cast<float>(p.fot_markovThr);
    nhThr = static_cast<float>(p.fot_nhThr);
    unitSquare = {cv::Point2f(0, 0), cv::Point2f(1, 0), cv::Point2f(0, 1), cv::Point2f(1, 1)};
    marked.assign(numTrackers, 0);
    nccValues.reserve(numTrackers);
    updatePosition(box);
}

void CellStructure::updatePosition(BBox& box) { updatePosition(box, false); }

void CellStructure::updatePosition(BBox& box, bool reset)
{
    const cv::Mat t = getCanonicalTransformation(box);
    const double* r0 = t.ptr<double>(0);
    const double* r1 = t.ptr<double>(1);
    const double* r2 = t.ptr<double>(2);
    for (LocalTracker& lt : localTrackers) {
        const double x = lt.canonicalPosition.x, y = lt.canonicalPosition.y;
        const double u = r0[0] * x + r0[1] * y + r0[2];
        const double w = r1[0] * x + r1[1] * y + r1[2];
        const double h = r2[0] * x + r2[1] * y + r2[2];
        lt.cellCenter = {static_cast<float>(u * (1.0 / h)), static_cast<float>((1.0 / h) * w)};
    }
    for (LocalTracker& lt : localTrackers) {
        if (!reset && isInCell(lt) && box.contains(lt.trackedPosition))
            lt.position = lt.trackedPosition;
        else
            lt.position = lt.cellCenter;
    }
}

void CellStructure::resetPosition(BBox& box)
{
    for (LocalTracker& t : localTrackers) {
        t.lastInlier = 1;
        t.inlierToInlier = 1;
        t.outlierToInlier = 0;
        t.inlierCount = 1;
        t.outlierCount = 1e-5f;
        t.mmp = 1;
        t.ncc = 1;
        t.nh = 1;
        t.fbError = 0;
        t.status = 1;
        t.kltError = 0;
    }
    updatePosition(box, true);
}

void CellStructure::predictReliability(cv::Mat& prev, cv::Mat& cur)
{
    predictor.predictReliability(prev, cur, localTrackers);
}

void CellStructure::getTentativeInliersIdx(std::vector<int>& out)
{
    out.clear();
    const int type = predictor.predictorType;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The NCC quantile is taken over the trackers that have a value: lost
    // trackers carry NaN, which has no rank. Without any value the threshold
    // is NaN and rejects nothing.
    float nccThr = nan;
    if (type & kNcc) {
        nccValues.clear();
        for (const LocalTracker& t : localTrackers)
            if (!std::isnan(t.ncc))
                nccValues.push_back(t.ncc);
        if (!nccValues.empty()) {
            const size_t k = static_cast<size_t>(nccValues.size() * 0.3);
            std::nth_element(nccValues.begin(), nccValues.begin() + k, nccValues.end());
            nccThr = static_cast<float>(nccValues[k] - 0.001);
        }
    }
    float ssdThr = 0, fbThr = 0;
    if (type & kSsd) {
        nccValues.clear();
        for (const LocalTracker& t : localTrackers)
            nccValues.push_back(t.kltError);
        ssdThr = median(nccValues);
    }
    if (type & kFb) {
        nccValues.clear();
        for (const LocalTracker& t : localTrackers)
            nccValues.push_back(t.fbError);
        fbThr = static_cast<float>(median(nccValues) + 0.001);
    }

    for (int i = 0; i < static_cast<int>(localTrackers.size()); ++i) {
        const LocalTracker& t = localTrackers[i];
        if (t.status == 0)
            continue;
        if ((type & kMmp) && markovThr >= t.mmp)
            continue;
        if ((type & kNcc) && nccThr >= t.ncc)
            continue;
        if ((type & kSsd) && t.kltError >= ssdThr)
            continue;
        if ((type & kNh) && nhThr >= t.nh)
            continue;
        if ((type & kFb) && t.fbError >= fbThr)
            continue;
        out.push_back(i);
    }
}

void CellStructure::updateModels(std::vector<int>& inliers)
{
    std::fill(marked.begin(), marked.end(), 0);
    for (int i : inliers)
        if (i >= 0 && i < numTrackers)
            marked[i] = 1;
    for (int i = 0; i < numTrackers; ++i) {
        LocalTracker& t = localTrackers[i];
        if (marked[i]) {
            if (t.lastInlier == 1)
                t.inlierToInlier += 1;
            else
                t.outlierToInlier += 1;
            t.inlierCount += 1;
            t.lastInlier = 1;
        } else {
            t.outlierCount += 1;
            t.lastInlier = 0;
        }
    }
}

cv::Mat CellStructure::getCanonicalTransformation(BBox& box)
{
    // A box with three corners on one line (no width, no height, a point)
    // has no perspective map from the unit square, and the least-squares
    // answer puts the cells off the box; the affine map through tl, tr and
    // bl keeps them on it.
    if (cross(box.tl, box.tr, box.bl) == 0 || cross(box.tl, box.tr, box.br) == 0 ||
        cross(box.tl, box.bl, box.br) == 0 || cross(box.tr, box.bl, box.br) == 0) {
        return (cv::Mat_<double>(3, 3) << box.tr.x - box.tl.x, box.bl.x - box.tl.x, box.tl.x,
                box.tr.y - box.tl.y, box.bl.y - box.tl.y, box.tl.y, 0, 0, 1);
    }
    const cv::Point2f corners[4] = {box.tl, box.tr, box.bl, box.br};
    // The SVD solve, not the LU default of newer OpenCV releases: the cell
    // centres keep their last bits.
    return cv::getPerspectiveTransform(unitSquare.data(), corners, cv::DECOMP_SVD);
}

bool CellStructure::isInCell(LocalTracker& tracker)
{
    const float own = squaredDistance(tracker.trackedPosition, tracker.cellCenter);
    for (const LocalTracker* n : tracker.neighbours)
        if (own > squaredDistance(tracker.trackedPosition, n->cellCenter))
            return false;
    return true;
}

void CellStructure::getNeighbourhood(int k, std::vector<LocalTracker*>& out)
{
    if (k % gridCols != 0)
        out.push_back(&localTrackers[k - 1]);
    if (k >= gridCols)
        out.push_back(&localTrackers[k - gridCols]);
    if (k % gridCols != gridCols - 1)
        out.push_back(&localTrackers[k + 1]);
    if (k < numTrackers - gridCols)
        out.push_back(&localTrackers[k + gridCols]);
}

float median(const std::vector<float>& values)
{
    std::vector<float> finite;
    finite.reserve(values.size());
    for (float v : values)
        if (!std::isnan(v))
            finite.push_back(v);
    if (finite.empty())
        return 0.0f;
    const size_t half = finite.size() / 2;
    std::nth_element(finite.begin(), finite.begin() + half, finite.end());
    if (finite.size() % 2 != 0)
        return finite[half];
    const float lower = *std::max_element(finite.begin(), finite.begin() + half);
    return (finite[half] + lower) * 0.5f;
}
