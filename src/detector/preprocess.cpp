// The detector's frame preprocessing: keypoints and descriptors of a frame.
#include <chrono>
#include <iostream>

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

Detector::Detector() : freak_(false, true, 22.0f, 4)
{
    // Unconfigured, the detector is the first release's; the core hands it
    // the tracker's configuration.
    configure(Properties::reference());
}

void Detector::configure(const Properties& properties)
{
    CV_Assert(properties.detector_flann_checks >= 1 && properties.detector_orb_nFeatures >= 1 &&
              properties.detector_backgroundRefreshFrames >= 1);
    kdTree_.checks = properties.detector_flann_checks;
    hessianMaxKeypoints = properties.detector_hessianMaxKeypoints;
    hessianHalfAbovePixels = properties.detector_hessianHalfAbovePixels;
    oneSidedDistinctiveness = properties.detector_oneSidedDistinctiveness;
    backgroundOnAccept = properties.detector_backgroundOnAccept;
    backgroundRefreshFrames = properties.detector_backgroundRefreshFrames;
    orb_ = cv::ORB::create(properties.detector_orb_nFeatures, 1.2f, 6, 31, 1, 2, cv::ORB::HARRIS_SCORE, 31, 20);
}

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

void Detector::preprocessFrame(cv::Mat& image)
{
    if (!beginFrame(image)) {
        endFrame();
        return;
    }
    // Set 0 is the slowest; it runs beside the two ORB-based sets and their matching.
    // A thread of its own started once: OpenCV never frees what it keeps for
    // each thread that calls it, so a thread per frame grew the process.
    if (!helper_)
        helper_ = std::make_unique<Worker>(currentContext());
    helper_->start([this] { findHessianSet(); });
    try {
        findBinarySets();
    } catch (...) {
        // The Hessian search still reads the frame: let it finish first.
        helper_->waitQuietly();
        throw;
    }
    const Clock::time_point waitStart = Clock::now();
    helper_->wait();
    seconds.hessianWait = since(waitStart);
    endFrame();
}

bool Detector::beginFrame(cv::Mat& image)
{
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_8UC1);
    seconds = Seconds{};
    sizePerSetState();
    for (EarlyInputs& early : early_)
        early.matched = false;
    *indicesClaimed_ = false;
    for (std::vector<cv::KeyPoint>& list : imgKeypoints)
        list.clear();
    frame_ = &image;
    if (image.empty()) {
        for (cv::Mat& descriptors : imgDescriptors)
            descriptors.release();
        return false;
    }
    return true;
}

void Detector::findHessianSet()
{
    const Clock::time_point start = Clock::now();
    const cv::Mat& image = *frame_;
    if (image.type() == CV_8UC3)
        channelMean(image, floatImage_);
    else
        image.convertTo(floatImage_, CV_32F, 1, 0);

    // One detector for all frames, so its pyramid and scratch buffers are reused.
    if (!hessian_)
        hessian_ = std::make_unique<SimHessianDetector>(HessianSettings{}, 41, 5.196152f, 4, 8, 0.2f, 41, floatImage_);
    SimHessianDetector& hessian = *hessian_;
    hessian.image = floatImage_;
    hessian.keypoints.clear();
    hessian.maxKeypoints = hessianMaxKeypoints;
    hessian.halfAbovePixels = hessianHalfAbovePixels;
    hessian.detectPyramidKeypoints(floatImage_);

    const std::vector<Keypoint>& found = hessian.keypoints;
    std::vector<cv::KeyPoint>& keypoints0 = imgKeypoints[0];
    cv::Mat& descriptors0 = imgDescriptors[0];
    keypoints0.reserve(found.size());
    for (const Keypoint& k : found)
        keypoints0.emplace_back(k.x, k.y, k.s, -1.0f, 0.0f, 0, -1);
    if (found.empty()) {
        descriptors0.release();
    } else {
        // The records' descriptor bytes seen as the rows of one matrix, one
        // record apart, converted in a single call.
        const cv::Mat bytes(static_cast<int>(found.size()), sizeof(Keypoint::descriptor), CV_8U,
                            const_cast<unsigned char*>(found[0].descriptor), sizeof(Keypoint));
        bytes.convertTo(descriptors0, CV_32F);
    }
    seconds.hessian = since(start);
    claimIndices();
}

void Detector::findBinarySets()
{
    const Clock::time_point orbStart = Clock::now();
    const cv::Mat& image = *frame_;
    cv::Mat gray = image;
    if (image.type() == CV_8UC3) {
        cv::cvtColor(image, grayBuffer_, cv::COLOR_BGR2GRAY);
        gray = grayBuffer_;
    }
    // ORB finds the same keypoints with or without describing them, so one
    // run serves both sets.
    orb_->detectAndCompute(gray, cv::noArray(), imgKeypoints[2], imgDescriptors[2], false);
    imgKeypoints[1] = imgKeypoints[2];
    freak_.compute(gray, imgKeypoints[1], imgDescriptors[1]);
    seconds.orb = since(orbStart);

    matchEarly();
    claimIndices();
}

void Detector::endFrame()
{
    diag() << "Num. of detected features in image: " << imgKeypoints[0].size() << ", " << imgKeypoints[1].size()
           << ", " << imgKeypoints[2].size() << std::endl;
}

void Detector::lendThread(Worker* thread) { lent_ = thread; }
