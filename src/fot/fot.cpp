#include "src/fot/fot.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "src/fot/robustestimator.h"

void FoTTracker::initTracker(cv::Mat& image, BBox& box, Properties& properties)
{
    // The RGB weighting (channel 0 as red) is the one the fusion core uses too.
    if (image.channels() > 1)
        cv::cvtColor(image, prevStore, cv::COLOR_RGB2GRAY);
    else
        image.copyTo(prevStore);
    prevGray = prevStore;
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
        const cv::Size window(kltWinSize, kltWinSize);
        const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, kltCount, kltEps);
        cv::calcOpticalFlowPyrLK(prevGray, current, pts1, pts2, status, err, window, kltMaxLevel, criteria,
                                 cv::OPTFLOW_USE_INITIAL_FLOW, 1e-4);
        if (fbEnabled) {
            cv::calcOpticalFlowPyrLK(current, prevGray, pts2, backPts, backStatus, backErr, window, kltMaxLevel,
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

    current.copyTo(prevStore);
    prevGray = prevStore;
}
