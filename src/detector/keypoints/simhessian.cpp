// Hessian keypoints with their normalised patches and descriptors, as the
// detector uses them.
#include "src/detector/keypoints/simhessian.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Holds a flag set for the life of the object, also when an exception leaves.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// Patches normalised together, which hides the latency of their sums.
constexpr int kGroup = 4;

}  // namespace

SimHessianDetector::SimHessianDetector(const HessianSettings& settings, int shapePatchSize,
                                       float regionScale, int spatialCells, int angleBins, float clipValue,
                                       int descriptorPatchSize, const cv::Mat& frame)
    : HessianDetector(settings),
      SimShape(shapePatchSize, regionScale),
      image(frame),
      siftDescriptor(spatialCells, angleBins, clipValue, descriptorPatchSize) {
    // The record holds exactly 128 bytes and the descriptor reads the patch as cut.
    CV_Assert(siftDescriptor.vec.size() == sizeof(Keypoint::descriptor));
    CV_Assert(shapePatchSize == descriptorPatchSize);
    keypointCallback = this;
}

void SimHessianDetector::detectPyramidKeypoints(const cv::Mat& img) {
    found_.clear();
    {
        const FlagScope deferring(deferring_);
        if (halfAbovePixels > 0 && img.total() > static_cast<size_t>(halfAbovePixels)) {
            // Searched at half size; each reduced pixel covers two by two
            // pixels, so its centre 2 i + 0.5 and the scale double. The patches
            // are still cut from the full image.
            cv::resize(img, reduced_, cv::Size(img.cols / 2, img.rows / 2), 0.0, 0.0, cv::INTER_AREA);
            HessianDetector::detectPyramidKeypoints(reduced_);
            for (Found& f : found_) {
                f.x = 2.0f * f.x + 0.5f;
                f.y = 2.0f * f.y + 0.5f;
                f.s *= 2.0f;
            }
        } else {
            HessianDetector::detectPyramidKeypoints(img);
        }
    }
    const int count = static_cast<int>(found_.size());
    if (count == 0) return;

    described_.resize(found_.size());
    kept_.assign(found_.size(), 0);
    std::vector<int>& picks = picks_;
    picks.resize(found_.size());
    for (int k = 0; k < count; ++k) picks[k] = k;
    if (maxKeypoints <= 0 || count <= maxKeypoints) {
        describeAll(picks.data(), count);
    } else {
        // Strongest |response| first (earlier found first among equals), in
        // rounds until the cap is kept or the candidates run out, since a
        // patch that leaves the image is not kept.
        std::vector<int>& ranked = ranked_;
        ranked = picks;
        std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) {
            return std::fabs(found_[a].response) > std::fabs(found_[b].response);
        });
        int keptCount = 0, next = 0;
        while (keptCount < maxKeypoints && next < count) {
            const int batch = std::min(maxKeypoints - keptCount, count - next);
            describeAll(ranked.data() + next, batch);
            for (int i = next; i < next + batch; ++i) keptCount += kept_[ranked[i]];
            next += batch;
        }
        picks.assign(ranked.begin(), ranked.begin() + next);
        std::sort(picks.begin(), picks.end());
    }

    int lastKept = -1;
    for (const int k : picks) {
        if (!kept_[k]) continue;
        keypoints.push_back(std::move(described_[k]));
        lastKept = k;
    }
    // The scratch state of describing the picked keypoints one by one: the
    // descriptor of the last kept keypoint, the patch of the last one picked.
    Keypoint unused;
    if (lastKept >= 0) describe(found_[lastKept], *this, siftDescriptor, unused);
    if (lastKept != picks.back()) {
        const Found& last = found_[picks.back()];
        SimShape::normalize(image, last.x, last.y, last.s);
    }
}

void SimHessianDetector::describeAll(const int* picks, int count) {
    // Each stripe has its own scratch buffers and writes only its own slots.
    const int stripes = std::min(count, 4 * std::max(1, cv::getNumThreads()));
    while (scratch_.size() < static_cast<size_t>(stripes)) {
        // Copies of the detector's own shape and descriptor with buffers of their own.
        scratch_.push_back(StripeScratch{std::vector<SimShape>(kGroup, SimShape(patchSize, measureRegionScale)), siftDescriptor});
        StripeScratch& added = scratch_.back();
        for (SimShape& shape : added.shapes) shape.patch = cv::Mat(patchSize, patchSize, CV_32F);
        added.sift.grad = cv::Mat(siftDescriptor.grad.size(), CV_32F);
        added.sift.ori = cv::Mat(siftDescriptor.ori.size(), CV_32F);
        // Only the descriptors leave the stripes, not their angles.
        added.sift.maskedAnglesOnly = true;
    }
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& range) {
            std::vector<SimShape>& shapes = scratch_[range.start].shapes;
            SIFTDescriptor& sift = scratch_[range.start].sift;
            const int first = static_cast<int>(static_cast<long long>(range.start) * count / stripes);
            const int end = static_cast<int>(static_cast<long long>(range.end) * count / stripes);
            for (int i = first; i < end; i += kGroup) {
                cv::Mat* inside[kGroup];
                int insideKeys[kGroup];
                int n = 0;
                for (int q = 0; q < kGroup && i + q < end; ++q) {
                    const int k = picks[i + q];
                    const Found& f = found_[k];
                    kept_[k] = !shapes[q].normalize(image, f.x, f.y, f.s);
                    if (!kept_[k]) continue;
                    inside[n] = &shapes[q].patch;
                    insideKeys[n++] = k;
                }
                float means[kGroup], deviations[kGroup];
                photometricallyNormalizeMany(inside, n, sift.mask, means, deviations);
                for (int j = 0; j < n; ++j) {
                    sift.describeNormalizedPatch(*inside[j]);
                    record(found_[insideKeys[j]], sift, described_[insideKeys[j]]);
                }
            }
        },
        stripes);
}

bool SimHessianDetector::describe(const Found& found, SimShape& shape, SIFTDescriptor& sift,
                                  Keypoint& out) const {
    if (shape.normalize(image, found.x, found.y, found.s)) return false;
    sift.computeSiftDescriptor(shape.patch);
    record(found, sift, out);
    return true;
}

void SimHessianDetector::record(const Found& found, const SIFTDescriptor& sift, Keypoint& out) {
    out.x = found.x;
    out.y = found.y;
    out.s = found.s;
    std::fill(std::begin(out.shapeMatrix), std::end(out.shapeMatrix), 0.0f);
    out.response = found.response;
    out.type = found.type;
    for (size_t i = 0; i < sizeof(out.descriptor); ++i)
        out.descriptor[i] = static_cast<unsigned char>(sift.vec[i]);
}

void SimHessianDetector::onHessianKeypointDetected(const cv::Mat&, float x, float y, float s, float,
                                                   int type, float response) {
    const Found found{x, y, s, response, type};
    if (deferring_) {
        found_.push_back(found);
        return;
    }
    Keypoint k;
    if (describe(found, *this, siftDescriptor, k)) keypoints.push_back(std::move(k));
}

void SimHessianDetector::onSimShapeFound(const cv::Mat&, float, float, float, float, int, float, int) {}
