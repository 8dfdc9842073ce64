// The flock-of-trackers tracker: local optical-flow trackers and the box
// transform their reliable motions give.
#include "src/fot/fot.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "src/fot/robustestimator.h"

namespace {

// Whether `pyramid` holds the pyramid of `image` with the layout of
// `reference` (same levels, same padding). A view into a larger image never
// matches: the pyramid builder takes that image's own margins as the border
// of level 0, where a carried pyramid has a reflected one.
bool isPyramidOf(const std::vector<cv::Mat>& pyramid, const cv::Mat& image, const std::vector<cv::Mat>& reference)
{
    if (image.isSubmatrix() || pyramid.size() != reference.size() || pyramid.empty())
        return false;
    const cv::Mat& level0 = pyramid[0];
    if (level0.size() != image.size() || level0.type() != image.type())
        return false;
    cv::Size whole, wholeRef;
    cv::Point offset, offsetRef;
    level0.locateROI(whole, offset);
    reference[0].locateROI(wholeRef, offsetRef);
    if (offset != offsetRef)
        return false;
    const size_t rowBytes = image.cols * image.elemSize();
    for (int y = 0; y < image.rows; ++y)
        if (std::memcmp(level0.ptr(y), image.ptr(y), rowBytes) != 0)
            return false;
    return true;
}

}  // namespace

void FoTTracker::initTracker(cv::Mat& image, BBox& box, Properties& properties)
{
    // The RGB weighting (channel 0 as red) is the one the fusion core uses too.
    if (image.channels() > 1)
        cv::cvtColor(image, prevStore, cv::COLOR_RGB2GRAY);
    else
        image.copyTo(prevStore);
    prevGray = prevStore;
    prevPyr.clear();
    bbox = box;
    structure = std::make_unique<CellStructure>();
    structure->initStructure(box, properties);
    kltWinSize = properties.fot_klt_winSize;
    kltMaxLevel = properties.fot_klt_maxLevel;
    kltCount = properties.fot_klt_count;
    kltEps = properties.fot_klt_eps;
    fbEnabled = (properties.fot_predictorType & 8) != 0;
    ransacThrSquare = properties.fot_ransac_thrSquare;
    confidence = 1.0;
}

void FoTTracker::track(cv::Mat& image)
{
    if (!structure)
        return;
    structure->updatePosition(bbox);
    // A grey frame is used as it is; `gray` only ever holds our own conversion.
    cv::Mat current = image;
    if (image.channels() > 1) {
        cv::cvtColor(image, gray, cv::COLOR_RGB2GRAY);
        current = gray;
    }

    std::vector<LocalTracker>& trackers = structure->localTrackers;
    const size_t n = trackers.size();
    pts1.resize(n);
    for (size_t i = 0; i < n; ++i)
        pts1[i] = trackers[i].position;
    pts2 = pts1;
    status.assign(n, 1);
    err.assign(n, 0.0f);

    // An empty flock has nothing to follow; the median flow below then keeps
    // the box and the confidence drops to 0.
    if (n > 0) {
        preparePyramids(current);
        const cv::Size window(kltWinSize, kltWinSize);
        const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, kltCount, kltEps);
        cv::calcOpticalFlowPyrLK(prevPyr, curPyr, pts1, pts2, status, err, window, kltMaxLevel, criteria,
                                 cv::OPTFLOW_USE_INITIAL_FLOW, 1e-4);
        if (fbEnabled) {
            cv::calcOpticalFlowPyrLK(curPyr, prevPyr, pts2, backPts, backStatus, backErr, window, kltMaxLevel,
                                     criteria, 0, 1e-4);
            for (size_t i = 0; i < n; ++i)
                trackers[i].backwardPosition = backPts[i];
        }
    }

    const cv::Point_<float> c(static_cast<float>((bbox.tl.x + bbox.tr.x + bbox.bl.x + bbox.br.x) * 0.25),
                              static_cast<float>((bbox.tl.y + bbox.tr.y + bbox.bl.y + bbox.br.y) * 0.25));
    for (size_t i = 0; i < n; ++i) {
        trackers[i].trackedPosition = pts2[i];
        trackers[i].status = status[i];
        trackers[i].kltError = err[i];
        pts1[i] -= c;
        pts2[i] -= c;
    }

    structure->predictReliability(prevGray, current);
    structure->getTentativeInliersIdx(tentatives);
    RobustEstimator::TransformationModel model = RobustEstimator::medianFlow(
        tentatives, pts1, pts2, ransacThrSquare, bbox.tr.x - bbox.tl.x, bbox.bl.y - bbox.tl.y);

    const float* m = model.matrix.data();
    for (cv::Point_<float>* q : {&bbox.tl, &bbox.tr, &bbox.bl, &bbox.br}) {
        const cv::Point_<float> p = *q - c;
        const float w = m[6] * p.x + m[7] * p.y + m[8];
        *q = c + cv::Point_<float>((m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w);
    }
    structure->updateModels(model.inliers);

    int reliable = 0;
    for (int i : model.inliers)
        if (trackers[i].mmp >= 0.5f)
            ++reliable;
    const size_t inliers = model.inliers.size();
    const float r = inliers > 0 ? static_cast<float>(reliable) / static_cast<float>(inliers) : 0.0f;
    // Once at or below 0.2 the confidence stays there until the core resets it.
    const double latch = 0.2f;
    if (confidence > latch)
        confidence = r;
    else
        confidence = r < latch ? r : latch;

    // A pyramid of a view into a larger image has that image's pixels as its
    // level 0; building into it again would write into the caller's image.
    if (prevGray.isSubmatrix())
        prevPyr.clear();
    if (current.isSubmatrix())
        curPyr.clear();
    std::swap(prevPyr, curPyr);
    current.copyTo(prevStore);
    prevGray = prevStore;
}

void FoTTracker::setTrackerPosition(BBox& box, bool agreed, const cv::Mat& gray)
{
    if (!agreed)
        gray.copyTo(prevGray);
    bbox = box;
    confidence = 1.0;
    if (agreed) {
        structure->getTentativeInliersIdx(tentatives);
        if (tentatives.size() >= 2) {
            structure->updatePosition(box);
            return;
        }
    }
    structure->resetPosition(box);
}

void FoTTracker::preparePyramids(const cv::Mat& current)
{
    // The same pyramids, borders and derivatives the optical flow builds
    // itself from plain images, so the tracked points do not change.
    const cv::Size window(kltWinSize, kltWinSize);
    cv::buildOpticalFlowPyramid(current, curPyr, window, kltMaxLevel, true);
    // The core may replace or overwrite prevGray between frames.
    if (!isPyramidOf(prevPyr, prevGray, curPyr))
        cv::buildOpticalFlowPyramid(prevGray, prevPyr, window, kltMaxLevel, true);
}
