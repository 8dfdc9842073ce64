#include <iostream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "src/context.h"
#include "src/detector/detector.h"
#include "src/detector/keypoints/simhessian.h"

namespace {

// Mean of the three stored channels, summed in float in storage order.
void channelMean(const cv::Mat& image, cv::Mat& out)
{
    out.create(image.size(), CV_32F);
    for (int y = 0; y < image.rows; ++y) {
        const unsigned char* in = image.ptr<unsigned char>(y);
        float* o = out.ptr<float>(y);
        for (int x = 0; x < image.cols; ++x, in += 3)
            o[x] = (static_cast<float>(in[0]) + static_cast<float>(in[1]) + static_cast<float>(in[2])) / 3.0f;
    }
}

} // namespace

Detector::Detector()
    : orb_(cv::ORB::create(2000, 1.2f, 6, 31, 1, 2, cv::ORB::HARRIS_SCORE, 31, 20)), freak_(false, true, 22.0f, 4)
{
}

void Detector::preprocessFrame(cv::Mat& image)
{
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_8UC1);
    for (std::vector<cv::KeyPoint>& list : imgKeypoints)
        list.clear();
    if (image.empty()) {
        for (cv::Mat& descriptors : imgDescriptors)
            descriptors.release();
        diag() << "Num. of detected features in image: 0, 0, 0" << std::endl;
        return;
    }

    cv::Mat gray = image;
    if (image.type() == CV_8UC3) {
        cv::cvtColor(image, grayBuffer_, cv::COLOR_BGR2GRAY);
        gray = grayBuffer_;
        channelMean(image, floatImage_);
    } else {
        image.convertTo(floatImage_, CV_32F, 1, 0);
    }

    // Set 0 is the slowest; it runs beside the two ORB-based sets.
    SimHessianDetector hessian(HessianSettings{}, 41, 5.196152f, 4, 8, 0.2f, 41, floatImage_);
    hessian.maxKeypoints = hessianMaxKeypoints;
    hessian.halfAbovePixels = hessianHalfAbovePixels;
    std::thread hessianThread([&hessian, this] { hessian.detectPyramidKeypoints(floatImage_); });

    // ORB finds the same keypoints with or without describing them, so one
    // run serves both sets.
    orb_->detectAndCompute(gray, cv::noArray(), imgKeypoints[2], imgDescriptors[2], false);
    imgKeypoints[1] = imgKeypoints[2];
    freak_.compute(gray, imgKeypoints[1], imgDescriptors[1]);

    hessianThread.join();

    const std::vector<Keypoint>& found = hessian.keypoints;
    std::vector<cv::KeyPoint>& keypoints0 = imgKeypoints[0];
    cv::Mat& descriptors0 = imgDescriptors[0];
    keypoints0.reserve(found.size());
    if (found.empty())
        descriptors0.release();
    else
        descriptors0.create(static_cast<int>(found.size()), 128, CV_32F);
    for (size_t i = 0; i < found.size(); ++i) {
        const Keypoint& k = found[i];
        keypoints0.emplace_back(k.x, k.y, k.s, -1.0f, 0.0f, 0, -1);
        float* row = descriptors0.ptr<float>(static_cast<int>(i));
        for (int j = 0; j < 128; ++j)
            row[j] = static_cast<float>(k.descriptor[j]);
    }

    diag() << "Num. of detected features in image: " << imgKeypoints[0].size() << ", " << imgKeypoints[1].size()
              << ", " << imgKeypoints[2].size() << std::endl;
}
