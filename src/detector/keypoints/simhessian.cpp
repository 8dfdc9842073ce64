// Hessian keypoints with their normalised patches and descriptors, as the
// detector uses them.
#include "src/detector/keypoints/simhessian.h"
#include <algorithm>
#include <opencv2/core/utility.hpp>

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
        HessianDetector::detectPyramidKeypoints(img);
    }
    const int count = static_cast<int>(found_.size());
    if (count == 0) return;

    std::vector<Keypoint> described(found_.size());
    std::vector<unsigned char> kept(found_.size(), 0);
    // Each stripe has its own scratch buffers and writes only its own slots.
    const int stripes = std::min(count, 4 * std::max(1, cv::getNumThreads()));
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& range) {
            SimShape shape(patchSize, measureRegionScale);
            SIFTDescriptor sift = siftDescriptor;
            sift.grad = cv::Mat(siftDescriptor.grad.size(), CV_32F);
            sift.ori = cv::Mat(siftDescriptor.ori.size(), CV_32F);
            const int first = static_cast<int>(static_cast<long long>(range.start) * count / stripes);
            const int end = static_cast<int>(static_cast<long long>(range.end) * count / stripes);
            for (int k = first; k < end; ++k) kept[k] = describe(found_[k], shape, sift, described[k]);
        },
        stripes);

    int lastKept = -1;
    for (int k = 0; k < count; ++k) {
        if (!kept[k]) continue;
        keypoints.push_back(std::move(described[k]));
        lastKept = k;
    }
    // The scratch state of one-by-one describing: the descriptor of the last
    // kept keypoint, the patch of the last keypoint found.
    Keypoint unused;
    if (lastKept >= 0) describe(found_[lastKept], *this, siftDescriptor, unused);
    if (lastKept != count - 1) {
        const Found& last = found_.back();
        SimShape::normalize(image, last.x, last.y, last.s);
    }
}

bool SimHessianDetector::describe(const Found& found, SimShape& shape, SIFTDescriptor& sift,
                                  Keypoint& out) const {
    if (shape.normalize(image, found.x, found.y, found.s)) return false;
    sift.computeSiftDescriptor(shape.patch);
    out.x = found.x;
    out.y = found.y;
    out.s = found.s;
    std::fill(std::begin(out.shapeMatrix), std::end(out.shapeMatrix), 0.0f);
    out.response = found.response;
    out.type = found.type;
    for (size_t i = 0; i < sizeof(out.descriptor); ++i)
        out.descriptor[i] = static_cast<unsigned char>(sift.vec[i]);
    return true;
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
