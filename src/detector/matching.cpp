// The detector's matching of frame descriptors against its model and the
// detection it gives.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <numeric>

#include "src/context.h"
#include "src/detector/detector.h"
#include "src/detector/hamming.h"
#include "src/detector/rules.h"
#include "src/fot/robustestimator.h"
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
    int count = 0;
    for (const cv::KeyPoint& k : keypoints)
        count += !box.contains(k.pt);
    if (count == 0)
        return cv::Mat();
    cv::Mat out(count, descriptors.cols, descriptors.type());
    const size_t rowBytes = descriptors.cols * descriptors.elemSize();
    int i = 0;
    for (size_t j = 0; j < keypoints.size(); ++j)
        if (!box.contains(keypoints[j].pt))
            std::memcpy(out.ptr(i++), descriptors.ptr(static_cast<int>(j)), rowBytes);
    return out;
}

} // namespace

std::optional<KdTreeParams> Detector::kdTreeOf(int t) const
{
    if (t < static_cast<int>(matchers.size()) && dynamic_cast<const cv::FlannBasedMatcher*>(matchers[t].get()))
        return kdTree_;
    return std::nullopt;
}

bool Detector::canMatch(int t) const
{
    return modelDescriptors[t].rows > 0 && t < static_cast<int>(matchers.size()) && matchers[t];
}

void Detector::matchSet(int t)
{
    const Clock::time_point start = Clock::now();
    const FreshThreadGenerator fresh;
    const cv::DescriptorMatcher& matcher = *matchers[t];
    const cv::Mat& frame = imgDescriptors[t];
    const bool haveBackground = bgDescriptors[t].rows > 0;
    SetMatches& out = matches_[t];
    if (dynamic_cast<const HammingMatcher*>(&matcher)) {
        matchHamming(frame, modelDescriptors[t], out.foreground);
        if (haveBackground) {
            BackgroundQuery& query = pickBackgroundRows(t);
            matchHamming(query.rows, bgDescriptors[t], query.matches);
            spreadBackground(t);
        }
    } else if (frame.empty()) {
        out.foreground.clear();
        out.background.clear();
    } else {
        // Both indices are built (or kept) in the order the generator saw
        // them built before; the searches then split the frame's rows.
        modelIndex_[t].prepare(matcher, modelDescriptors[t], kdTreeOf(t));
        if (haveBackground)
            bgIndex_[t].prepare(matcher, bgDescriptors[t], kdTreeOf(t));
        searchIndexed(t, haveBackground);
    }
    if (!haveBackground) {
        // No background yet: twice the model distance, so any non-exact match passes the ratio test.
        out.background = out.foreground;
        for (cv::DMatch& m : out.background)
            m.distance *= 2;
    }
    if (t < static_cast<int>(seconds.matching.size()))
        seconds.matching[t] = since(start);
}

void Detector::splitRows(int rows, const std::function<void(cv::Range, int)>& search)
{
    const int half = rows / 2;
    Worker* const helper = lent_ ? lent_ : helper_.get();
    if (!helper || half == 0) {
        search(cv::Range(0, rows), 0);
        return;
    }
    // The second thread has nothing else to do while the frame is matched: it takes the later rows.
    // (Handed over by reference, so that the job needs no allocation.)
    auto later = [&] { search(cv::Range(half, rows), 1); };
    helper->start([&later] { later(); });
    try {
        search(cv::Range(0, half), 0);
    } catch (...) {
        helper->waitQuietly();
        throw;
    }
    helper->wait();
}

void Detector::searchIndexed(int t, bool haveBackground)
{
    const cv::Mat& frame = imgDescriptors[t];
    SetMatches& out = matches_[t];
    laterRows_.foreground.clear();
    splitRows(frame.rows, [&](cv::Range rows, int part) {
        modelIndex_[t].search(frame, rows, part == 0 ? out.foreground : laterRows_.foreground);
    });
    out.foreground.insert(out.foreground.end(), laterRows_.foreground.begin(), laterRows_.foreground.end());
    if (!haveBackground)
        return;
    BackgroundQuery& query = pickBackgroundRows(t);
    laterRows_.background.clear();
    splitRows(query.rows.rows, [&](cv::Range rows, int part) {
        bgIndex_[t].search(query.rows, rows, part == 0 ? query.matches : laterRows_.background);
    });
    query.matches.insert(query.matches.end(), laterRows_.background.begin(), laterRows_.background.end());
    spreadBackground(t);
}

Detector::BackgroundQuery& Detector::pickBackgroundRows(int t)
{
    // A row whose model match is not distinctive is dropped whatever its
    // background match, so only the others are searched in the background.
    const std::vector<std::pair<double, double>>& stats = modelDistStats[t];
    const cv::Mat& frame = imgDescriptors[t];
    BackgroundQuery& query = backgroundQueries_[t];
    query.frameRows.clear();
    for (const cv::DMatch& m : matches_[t].foreground) {
        const bool known = m.trainIdx >= 0 && static_cast<size_t>(m.trainIdx) < stats.size();
        if (!known || isDistinctive(m.distance, stats[m.trainIdx].first, stats[m.trainIdx].second,
                                    oneSidedDistinctiveness))
            query.frameRows.push_back(m.queryIdx);
    }
    // A view into storage that only grows, so that frames allocate nothing once warm.
    const int count = static_cast<int>(query.frameRows.size());
    if (count == 0) {
        // Nothing to search (a frame without keypoints leaves the storage
        // without even a shape to take an empty view of).
        query.rows = cv::Mat();
        return query;
    }
    if (query.storage.rows < count || query.storage.cols != frame.cols || query.storage.type() != frame.type())
        query.storage.create(std::max(count, frame.rows), frame.cols, frame.type());
    // (No rows at all is an empty matrix: an empty storage has no rows to take a range of.)
    if (count == 0)
        query.rows.release();
    else
        query.rows = query.storage.rowRange(0, count);
    for (size_t k = 0; k < query.frameRows.size(); ++k)
        frame.row(query.frameRows[k]).copyTo(query.rows.row(static_cast<int>(k)));
    return query;
}

void Detector::spreadBackground(int t)
{
    // The rows not searched get distance 0, which no ratio test passes.
    const BackgroundQuery& query = backgroundQueries_[t];
    std::vector<cv::DMatch>& background = matches_[t].background;
    background.clear();
    for (int i = 0; i < imgDescriptors[t].rows; ++i)
        background.emplace_back(i, -1, 0.0f);
    for (const cv::DMatch& m : query.matches) {
        const int row = query.frameRows[m.queryIdx];
        background[row] = m;
        background[row].queryIdx = row;
    }
}

void Detector::sizePerSetState()
{
    const size_t sets = modelDescriptors.size();
    modelIndex_.resize(sets);
    bgIndex_.resize(sets);
    matches_.resize(sets);
    backgroundQueries_.resize(sets);
    early_.resize(sets);
}

void Detector::matchEarly()
{
    // Sized by beginFrame, as the other thread may be preparing set 0's indices.
    const int sets = static_cast<int>(early_.size());
    for (int t = 0; t < sets; ++t) {
        EarlyInputs& early = early_[t];
        early.matched = t > 0 && canMatch(t);
        if (!early.matched)
            continue;
        matchSet(t);
        early.matcher = matchers[t].get();
        imgDescriptors[t].copyTo(early.frame);
        modelDescriptors[t].copyTo(early.model);
        bgDescriptors[t].copyTo(early.background);
        early.stats = modelDistStats[t];
        early.oneSided = oneSidedDistinctiveness;
    }
}

void Detector::claimIndices()
{
    // They need only the model and the background, so the first thread done
    // with its own set builds them and the other goes on to what follows.
    if (!indicesClaimed_->exchange(true))
        prepareIndices(0);
}

void Detector::prepareIndices(int t)
{
    if (!canMatch(t) || dynamic_cast<const HammingMatcher*>(matchers[t].get()))
        return;
    // What matchSet does before searching, from the same generator state, so
    // that it finds both indices built unless the model or the background changes.
    const FreshThreadGenerator fresh;
    modelIndex_[t].prepare(*matchers[t], modelDescriptors[t], kdTreeOf(t));
    if (bgDescriptors[t].rows > 0)
        bgIndex_[t].prepare(*matchers[t], bgDescriptors[t], kdTreeOf(t));
}

bool Detector::earlyStillHolds(int t) const
{
    if (t >= static_cast<int>(early_.size()))
        return false;
    const EarlyInputs& early = early_[t];
    return early.matched && early.matcher == matchers[t].get() && sameContent(early.frame, imgDescriptors[t]) &&
           sameContent(early.model, modelDescriptors[t]) && sameContent(early.background, bgDescriptors[t]) &&
           early.stats == modelDistStats[t] && early.oneSided == oneSidedDistinctiveness;
}

void Detector::flannMatcherImg2Model_parallel(std::vector<cv::Point2f>& modelPoints,
                                              std::vector<cv::Point2f>& imagePoints, std::vector<double>& distances,
                                              std::vector<int>& modelIndices, std::vector<int>& imageIndices,
                                              std::vector<int>& featureSets)
{
    const int sets = static_cast<int>(modelDescriptors.size());
    // A set without a model needs no matcher (a detector that was never initialised has none).
    for (int t = 0; t < sets; ++t)
        CV_Assert(modelDescriptors[t].rows == 0 || (t < static_cast<int>(matchers.size()) && matchers[t]));
    sizePerSetState();
    for (int t = 0; t < sets; ++t) {
        if (modelDescriptors[t].rows == 0) {
            matches_[t].foreground.clear();
            matches_[t].background.clear();
        } else if (!earlyStillHolds(t)) {
            matchSet(t);
        }
    }

    for (int t = 0; t < sets; ++t) {
        const std::vector<cv::DMatch>& foreground = matches_[t].foreground;
        const std::vector<cv::DMatch>& background = matches_[t].background;
        for (size_t i = 0; i < foreground.size() && i < background.size(); ++i) {
            const int model = foreground[i].trainIdx;
            const double d = foreground[i].distance;
            if (!(0.8 * static_cast<double>(background[i].distance) > d))
                continue;
            const std::pair<double, double>& stats = modelDistStats[t][model];
            if (!isDistinctive(d, stats.first, stats.second, oneSidedDistinctiveness))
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
    ++backgroundAge_;
    const int n = static_cast<int>(modelPoints.size());

    std::vector<double> weights(n);
    for (int k = 0; k < n; ++k)
        weights[k] = setWeight(modelDescriptors[featureSets[k]].rows, modelDescriptors[0].rows);
    const Clock::time_point estimationStart = Clock::now();
    const std::vector<unsigned char> status(n, 1);
    std::vector<int> indices(n);
    std::iota(indices.begin(), indices.end(), 0);

    const RobustEstimator::TransformationModel fit = RobustEstimator::ransac_w(
        indices, modelPoints, imagePoints, status, n, weights, RobustEstimator::SIMILARITY, 2000, 9.0, 0.98);
    const BBox candidate = mapBox(modelBox, fit.matrix);
    seconds.estimation = since(estimationStart);

    double weightedInliers = 0.0;
    for (int k : fit.inliers)
        weightedInliers += weights[k];
    diag() << "Number of model inliers (weighted)/thr: " << fit.inliers.size() << "(" << weightedInliers << ") / "
           << std::max(minInliers, 5.0) << std::endl;

    if (!(fit.score >= std::max(minInliers, 5.01) * tiltPenalty(candidate)))
        return BBox{};

    std::vector<cv::Mat>& background = backgroundOnAccept ? pendingBackground_ : bgDescriptors;
    background.resize(bgDescriptors.size());
    const bool keepSet0 = backgroundAge_ < backgroundRefreshFrames;
    for (size_t t = keepSet0 ? 1 : 0; t < bgDescriptors.size(); ++t)
        background[t] = rowsOutside(candidate, imgKeypoints[t], imgDescriptors[t]);
    if (keepSet0 && !bgDescriptors.empty())
        background[0] = bgDescriptors[0];  // the kept one, also through acceptDetection
    else
        backgroundAge_ = 0;
    return candidate;
}

void Detector::acceptDetection()
{
    if (!backgroundOnAccept || pendingBackground_.empty())
        return;
    bgDescriptors.swap(pendingBackground_);
    pendingBackground_.clear();
}
