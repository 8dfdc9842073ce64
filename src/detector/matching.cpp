#include <algorithm>
#include <exception>
#include <iostream>
#include <numeric>

#include "src/detector/detector.h"
#include "src/detector/rules.h"
#include "src/fot/robustestimator.h"

namespace {

// Foreground and background matches of one set's frame descriptors.
struct SetMatches {
    std::vector<cv::DMatch> foreground; // trainIdx: model row
    std::vector<cv::DMatch> background;
};

void matchSet(const cv::DescriptorMatcher& matcher, const cv::Mat& frame, const cv::Mat& model,
              const cv::Mat& background, TrainedMatcher& modelIndex, TrainedMatcher& bgIndex, SetMatches& out)
{
    modelIndex.match(matcher, frame, model, out.foreground);
    if (background.rows == 0) {
        // No background yet: twice the model distance, so any non-exact match passes the ratio test.
        out.background = out.foreground;
        for (cv::DMatch& m : out.background)
            m.distance *= 2;
    } else {
        bgIndex.match(matcher, frame, background, out.background);
    }
}

BBox mapBox(const BBox& box, const std::vector<float>& m)
{
    auto map = [&m](const cv::Point2f& p) {
        const float w = m[6] * p.x + m[7] * p.y + m[8];
        return cv::Point2f((m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w);
    };
    BBox out;
    out.tl = map(box.tl);
    out.tr = map(box.tr);
    out.bl = map(box.bl);
    out.br = map(box.br);
    return out;
}

// Descriptor rows of the keypoints not strictly inside `box`, in keypoint order.
cv::Mat rowsOutside(const BBox& box, const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors)
{
    std::vector<int> kept;
    kept.reserve(keypoints.size());
    for (size_t j = 0; j < keypoints.size(); ++j)
        if (!box.contains(keypoints[j].pt))
            kept.push_back(static_cast<int>(j));
    if (kept.empty())
        return cv::Mat();
    cv::Mat out(static_cast<int>(kept.size()), descriptors.cols, descriptors.type());
    for (size_t i = 0; i < kept.size(); ++i)
        descriptors.row(kept[i]).copyTo(out.row(static_cast<int>(i)));
    return out;
}

} // namespace

void Detector::flannMatcherImg2Model_parallel(std::vector<cv::Point2f>& modelPoints,
                                              std::vector<cv::Point2f>& imagePoints, std::vector<double>& distances,
                                              std::vector<int>& modelIndices, std::vector<int>& imageIndices,
                                              std::vector<int>& featureSets)
{
    const int sets = static_cast<int>(modelDescriptors.size());
    std::vector<SetMatches> matches(sets);
    // A set without a model needs no matcher (a detector that was never initialised has none).
    for (int t = 0; t < sets; ++t)
        CV_Assert(modelDescriptors[t].rows == 0 || (t < static_cast<int>(matchers.size()) && matchers[t]));
    modelIndex_.resize(sets);
    bgIndex_.resize(sets);
    auto run = [this, &matches](int t) {
        if (modelDescriptors[t].rows > 0)
            matchSet(*matchers[t], imgDescriptors[t], modelDescriptors[t], bgDescriptors[t], modelIndex_[t],
                     bgIndex_[t], matches[t]);
    };
    // Each worker uses only its own set's matcher and match lists.
    if (static_cast<int>(matchWorkers_.size()) < sets - 1)
        matchWorkers_.resize(sets - 1);
    for (int t = 0; t + 1 < sets; ++t)
        matchWorkers_[t].start([&run, t] { run(t); });
    try {
        run(sets - 1);
    } catch (...) {
        for (int t = 0; t + 1 < sets; ++t)
            matchWorkers_[t].finish();
        throw;
    }
    std::exception_ptr failure;
    for (int t = 0; t + 1 < sets; ++t) {
        try {
            matchWorkers_[t].wait();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);

    for (int t = 0; t < sets; ++t) {
        const std::vector<cv::DMatch>& foreground = matches[t].foreground;
        const std::vector<cv::DMatch>& background = matches[t].background;
        for (size_t i = 0; i < foreground.size() && i < background.size(); ++i) {
            const int model = foreground[i].trainIdx;
            const double d = foreground[i].distance;
            if (!(0.8 * static_cast<double>(background[i].distance) > d))
                continue;
            const std::pair<double, double>& stats = modelDistStats[t][model];
            if (!isDistinctive(d, stats.first, stats.second))
                continue;
            modelPoints.push_back(modelKeypoints[t][model].pt);
            imagePoints.push_back(imgKeypoints[t][i].pt);
            distances.push_back(d);
            modelIndices.push_back(model);
            imageIndices.push_back(static_cast<int>(i));
            featureSets.push_back(t);
        }
    }
}

BBox Detector::detectObject()
{
    std::vector<cv::Point2f> modelPoints, imagePoints;
    std::vector<double> distances;
    std::vector<int> modelIndices, imageIndices, featureSets;
    flannMatcherImg2Model_parallel(modelPoints, imagePoints, distances, modelIndices, imageIndices, featureSets);
    const int n = static_cast<int>(modelPoints.size());

    std::vector<double> weights(n);
    for (int k = 0; k < n; ++k)
        weights[k] = setWeight(modelDescriptors[featureSets[k]].rows, modelDescriptors[0].rows);
    const std::vector<unsigned char> status(n, 1);
    std::vector<int> indices(n);
    std::iota(indices.begin(), indices.end(), 0);

    const RobustEstimator::TransformationModel fit = RobustEstimator::ransac_w(
        indices, modelPoints, imagePoints, status, n, weights, RobustEstimator::SIMILARITY, 2000, 9.0, 0.98);
    const BBox candidate = mapBox(modelBox, fit.matrix);

    double weightedInliers = 0.0;
    for (int k : fit.inliers)
        weightedInliers += weights[k];
    std::cout << "Number of model inliers (weighted)/thr: " << fit.inliers.size() << "(" << weightedInliers << ") / "
              << std::max(minInliers, 5.0) << std::endl;

    if (!(fit.score >= std::max(minInliers, 5.01) * tiltPenalty(candidate)))
        return BBox{};

    for (size_t t = 0; t < bgDescriptors.size(); ++t)
        bgDescriptors[t] = rowsOutside(candidate, imgKeypoints[t], imgDescriptors[t]);
    return candidate;
}
