// Predicts which local trackers are reliable from their past errors.
#include "src/fot/reliability.h"

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "src/fot/cellstructure.h"

namespace {

// The values are bits that predictReliability tests one by one, so predictorType can combine them:
// 10 = 2 + 8 turns on NCC and FB. The SSD value needs no work here, as FoTTracker::track stores
// the flow error in kltError.
enum PredictorBit { kSsd = 1, kNcc = 2, kNh = 4, kFb = 8, kMmp = 16 };

// Marks a score that was not computed; a comparison with it is false and median() skips it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Mean of two floats the way the predictors form midpoints: float sum,
// halved in double, stored as float.
float midpoint(float a, float b) { return static_cast<float>((a + b) * 0.5); }

}  // namespace

void ReliabilityPrediction::init(Properties& p)
{
    // Must run before any scoring: the patch sizes set here decide how large a window
    // computeNCCSimilarity cuts out.
    predictorType = p.fot_predictorType;
    patchPrev.create(p.fot_klt_winSize, p.fot_klt_winSize, CV_8UC1);
    patchCur.create(p.fot_klt_winSize, p.fot_klt_winSize, CV_8UC1);
    nccResult.create(1, 1, CV_32FC1);
    nhSimilarityThrSquared = static_cast<float>(p.fot_nhSimilarityThrSquared);
}

// Needs the status and the positions of this frame's flow. The Markov value still rests on the
// statistics up to the previous frame, because track() calls updateModels only afterwards. With
// their bit off, mmp and nh keep their old value, while ncc and fbError become NaN.
void ReliabilityPrediction::predictReliability(cv::Mat& prev, cv::Mat& cur, std::vector<LocalTracker>& trackers)
{
    for (LocalTracker& t : trackers) {
        t.ncc = (t.status == 1 && (predictorType & kNcc)) ? computeNCCSimilarity(prev, cur, t) : kNaN;
        if (predictorType & kMmp)
            t.mmp = computeMarkovTransitionProb(t);
        if (predictorType & kNh)
            t.nh = consistentNeighbourhood(t);
        if (t.status == 1 && (predictorType & kFb)) {
            const float dx = t.position.x - t.backwardPosition.x;
            const float dy = t.position.y - t.backwardPosition.y;
            // Left squared: a start at (10, 10) that flows back to (13, 14) gives 9 + 16 = 25.
            t.fbError = dx * dx + dy * dy;
        } else {
            t.fbError = kNaN;
        }
    }
}

float ReliabilityPrediction::computeNCCSimilarity(cv::Mat& prev, cv::Mat& cur, LocalTracker& t)
{
    cv::getRectSubPix(prev, patchPrev.size(), t.position, patchPrev);
    cv::getRectSubPix(cur, patchCur.size(), t.trackedPosition, patchCur);
    // Both patches have the same size, so there is one placement and a 1x1 result. The means are
    // subtracted and the result normalised, so a uniform change of brightness does not lower it.
    cv::matchTemplate(patchPrev, patchCur, nccResult, cv::TM_CCOEFF_NORMED);
    return nccResult.at<float>(0, 0);
}

float ReliabilityPrediction::computeMarkovTransitionProb(LocalTracker& t)
{
    return t.lastInlier == 1 ? t.inlierToInlier / t.inlierCount : t.outlierToInlier / t.outlierCount;
}

void ReliabilityPrediction::findSimilarityTwoPointsLSQ(LocalTracker* a, LocalTracker* b, std::vector<float>& out)
{
    const cv::Point_<float> u = a->position - b->position;
    const cv::Point_<float> v = a->trackedPosition - b->trackedPosition;
    const float lengthU = std::sqrt(u.x * u.x + u.y * u.y);
    const float lengthV = std::sqrt(v.x * v.x + v.y * v.y);
    const float s = lengthV / lengthU;
    double theta = std::acos((u.x * v.x + u.y * v.y) / (lengthU * lengthV));
    // acos gives only 0 to pi; the sign of the cross product adds the direction. For u = (1, 0), v
    // = (0, 1) keeps +pi/2 and v = (0, -1) gets -pi/2.
    if (v.y * u.x - v.x * u.y < 0)
        theta = -theta;
    const double sine = std::sin(theta);
    const double cosine = std::cos(theta);
    const float tx = midpoint(a->trackedPosition.x, b->trackedPosition.x) - midpoint(a->position.x, b->position.x);
    const float ty = midpoint(a->trackedPosition.y, b->trackedPosition.y) - midpoint(a->position.y, b->position.y);
    out.resize(6);
    out[0] = static_cast<float>(s * cosine);
    out[1] = static_cast<float>(-sine);
    out[2] = tx;
    out[3] = static_cast<float>(sine);
    out[4] = static_cast<float>(s * cosine);
    out[5] = ty;
}

float ReliabilityPrediction::consistentNeighbourhood(LocalTracker& t)
{
    float consistent = 0, total = 0;
    const size_t count = t.neighbours.size();
    for (size_t i = 0; i < count; ++i) {
        LocalTracker* a = t.neighbours[i];
        if (a->status == 0)
            continue;
        for (size_t j = i + 1; j < count; ++j) {
            LocalTracker* b = t.neighbours[j];
            if (b->status == 0)
                continue;
            findSimilarityTwoPointsLSQ(a, b, pairMotion);
            const float* m = pairMotion.data();
            const float mx = midpoint(a->position.x, b->position.x);
            const float my = midpoint(a->position.y, b->position.y);
            const float dx = t.position.x - mx, dy = t.position.y - my;
            // A pair moving from (0, 0), (10, 0) to (2, 0), (12, 0) predicts (7, 5) for a tracker
            // that started at (5, 5).
            const float px = m[0] * dx + m[1] * dy + m[2] + mx;
            const float py = m[3] * dx + m[4] * dy + m[5] + my;
            const double ex = px - t.trackedPosition.x, ey = py - t.trackedPosition.y;
            if (static_cast<double>(nhSimilarityThrSquared) > ex * ex + ey * ey)
                consistent += 1;
            total += 1;
        }
    }
    return consistent / total;
}
