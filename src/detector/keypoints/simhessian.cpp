#include "src/detector/keypoints/simhessian.h"

#include <algorithm>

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

void SimHessianDetector::onHessianKeypointDetected(const cv::Mat&, float x, float y, float s, float,
                                                   int type, float response) {
    if (SimShape::normalize(image, x, y, s)) return;
    siftDescriptor.computeSiftDescriptor(patch);
    keypoints.emplace_back();
    Keypoint& k = keypoints.back();
    k.x = x;
    k.y = y;
    k.s = s;
    std::fill(std::begin(k.shapeMatrix), std::end(k.shapeMatrix), 0.0f);
    k.response = response;
    k.type = type;
    for (size_t i = 0; i < sizeof(k.descriptor); ++i)
        k.descriptor[i] = static_cast<unsigned char>(siftDescriptor.vec[i]);
}

void SimHessianDetector::onSimShapeFound(const cv::Mat&, float, float, float, float, int, float, int) {}
