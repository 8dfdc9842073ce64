#include "src/core.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <thread>

#include <opencv2/imgproc.hpp>

namespace {

bool agree(BBox& a, BBox& b) { return a.overlapGeneral(b) > 0.5; }

// Prints one "Trackers marginal prob" line in fixed notation with precision 4;
// the precision deliberately stays 4 for every later diagnostic.
template <typename T>
void printMarginals(const T& fot, const T& kcf, const T& colour)
{
    const std::ios::fmtflags flags = std::cout.flags();
    std::cout << std::fixed << std::setprecision(4);
    std::cout << "Trackers marginal prob: FoT = " << fot << "    KCF = " << kcf << "    HUEX = " << colour
              << std::endl;
    std::cout.flags(flags);
}

// Truncation toward zero that cannot overflow: the histogram rectangle only
// needs coordinates clamped well outside any image.
int truncate(float v)
{
    const float bound = 1e9f;
    return static_cast<int>(std::max(-bound, std::min(bound, v)));
}

}  // namespace

void coreGray(const cv::Mat& image, cv::Mat& gray)
{
    if (image.channels() > 1)
        cv::cvtColor(image, gray, cv::COLOR_RGB2GRAY);
    else
        image.copyTo(gray);
}

void corePlanes(const cv::Mat& image, std::vector<cv::Mat>& planes)
{
    if (image.channels() == 1) {
        planes.assign(3, image);
        return;
    }
    cv::split(image, planes);
}

cv::Mat Core::warpToTemplate(const cv::Mat& gray, const BBox& box) const
{
    const int w = templateSize[0], h = templateSize[1];
    const cv::Point2f src[4] = {box.tl, box.tr, box.bl, box.br};
    const cv::Point2f dst[4] = {{0, 0},
                                {static_cast<float>(w - 1), 0},
                                {0, static_cast<float>(h - 1)},
                                {static_cast<float>(w - 1), static_cast<float>(h - 1)}};
    // Solved by SVD, as the transform always was before OpenCV 4 made LU the
    // default; the last bits of the template depend on it.
    const cv::Mat transform = cv::getPerspectiveTransform(src, dst, cv::DECOMP_SVD);
    cv::Mat patch;
    cv::warpPerspective(gray, patch, transform, cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(0));
    return patch;
}

void Core::init(cv::Mat& image, BBox& box, Properties& properties)
{
    fot.initTracker(image, box, properties);
    colorTracker.init(image, box);
    kcf.init(image, box);
    detector.configure(properties);
    detector.init(image, box, 5.0);
    hmm.init(3, 3, properties);

    templateSize = {properties.fot_templateSize, properties.fot_templateSize};
    cv::Mat gray;
    coreGray(image, gray);
    grayTemplate = warpToTemplate(gray, box);

    std::vector<cv::Mat> planes;
    corePlanes(image, planes);
    colorHist = extractHist(planes[0], planes[1], planes[2], box);
    lastOutput = box;
}

Histogram Core::extractHist(cv::Mat& plane0, cv::Mat& plane1, cv::Mat& plane2, BBox& box)
{
    BBox axis = box;
    axis.convertToAxisAlignBBox(true);
    Histogram hist(16, 256);
    if (!std::isfinite(axis.tl.x) || !std::isfinite(axis.tl.y) || !std::isfinite(axis.br.x) ||
        !std::isfinite(axis.br.y))
        return hist;

    const int x1 = axis.tl.x > 0 ? truncate(axis.tl.x) : 0;
    const int y1 = axis.tl.y > 0 ? truncate(axis.tl.y) : 0;
    const int x2 = truncate(std::min(axis.br.x, static_cast<float>(plane0.cols - 1)));
    const int y2 = truncate(std::min(axis.br.y, static_cast<float>(plane0.rows - 1)));
    if (static_cast<double>(x2 - x1) * (y2 - y1) <= 0)
        return hist;

    const double cx = x1 + (x2 - x1) / 2.0, cy = y1 + (y2 - y1) / 2.0;
    const double sx = 1.0 / ((x2 - x1) / 2.0 * 1.4142 + 1.0);
    const double sy = 1.0 / ((y2 - y1) / 2.0 * 1.4142 + 1.0);
    for (auto& v : histValues_)
        v.clear();
    histWeights_.clear();
    // Both widths are negative only for a box below-right of the image; the
    // loops then run zero times.
    for (int y = y1; y <= y2; ++y) {
        const uchar* r0 = plane0.ptr<uchar>(y);
        const uchar* r1 = plane1.ptr<uchar>(y);
        const uchar* r2 = plane2.ptr<uchar>(y);
        const double dy = sy * (cy - y);
        for (int x = x1; x <= x2; ++x) {
            const double dx = sx * (cx - x);
            const double d = dx * dx + dy * dy;
            histValues_[0].push_back(r0[x]);
            histValues_[1].push_back(r1[x]);
            histValues_[2].push_back(r2[x]);
            histWeights_.push_back(d <= 1 ? 0.6369426751592356 * (1 - d) : 0.0);
        }
    }
    hist.insertValues(histValues_[0], histValues_[1], histValues_[2], histWeights_);
    return hist;
}

std::vector<double> Core::observe(cv::Mat& gray, std::vector<cv::Mat>& planes)
{
    std::vector<double> observations;
    observations.reserve(9);
    const double confidences[3] = {fot.confidence, kcf.p_confidence, colorTracker.confidence};
    const float maxX = static_cast<float>(gray.cols - 1), maxY = static_cast<float>(gray.rows - 1);
    for (int k = 0; k < 3; ++k) {
        BBox& b = boxes[k + 1];

        patch_ = warpToTemplate(gray, b);
        cv::Mat r;
        cv::matchTemplate(grayTemplate, patch_, r, cv::TM_CCOEFF_NORMED);
        observations.push_back((1.0f + r.at<float>(0, 0)) * 0.5f);

        observations.push_back(extractHist(planes[0], planes[1], planes[2], b).computeSimilarity(&colorHist));

        auto clamp = [&](cv::Point_<float> p) {
            return cv::Point_<float>(std::min(std::max(p.x, 0.0f), maxX), std::min(std::max(p.y, 0.0f), maxY));
        };
        std::vector<cv::Point_<float>> inside = {clamp(b.tl), clamp(b.bl), clamp(b.br), clamp(b.tr)};
        std::vector<cv::Point_<float>> whole = {b.tl, b.bl, b.br, b.tr};
        const double visible = BBox::polygonArea(inside) / BBox::polygonArea(whole);
        observations.push_back(visible > 0.6 ? confidences[k] : 0.0);
    }
    return observations;
}

BBox Core::track(cv::Mat& image)
{
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const Clock::time_point start = Clock::now();
    std::thread worker([this, &image, &seconds] {
        const Clock::time_point begin = Clock::now();
        fot.track(image);
        kcf.track(image);
        colorTracker.track(image, colorTracker.bbox.tl.x, colorTracker.bbox.tl.y, colorTracker.bbox.br.x,
                           colorTracker.bbox.br.y);
        stageSeconds.trackers = seconds(begin, Clock::now());
    });
    detector.preprocessFrame(image);
    const Clock::time_point preprocessed = Clock::now();
    BBox det = detector.detectObject();
    BBox detAxis = det;
    detAxis.convertToAxisAlignBBox(true);
    const Clock::time_point detected = Clock::now();
    stageSeconds.preprocess = seconds(start, preprocessed);
    stageSeconds.detection = seconds(preprocessed, detected);
    worker.join();
    const Clock::time_point joined = Clock::now();

    BBox fotBox = fot.bbox;
    BBox kcfBox = kcf.getBBox();
    BBox colorBox = colorTracker.bbox;
    boxes = {det, fotBox, kcfBox, colorBox};

    cv::Mat gray;
    coreGray(image, gray);
    std::vector<cv::Mat> planes;
    corePlanes(image, planes);
    std::vector<double> observations = observe(gray, planes);
    BBox output = decide(det, detAxis, fotBox, kcfBox, colorBox, observations, image, gray, planes);
    stageSeconds.decision = seconds(joined, Clock::now());
    return output;
}

BBox Core::decide(BBox& det, BBox& detAxis, BBox& fotBox, BBox& kcfBox, BBox& colorBox,
                  std::vector<double>& observations, cv::Mat& image, cv::Mat& gray, std::vector<cv::Mat>& planes)
{
    std::vector<int> agreement(3, 0);
    BBox output;

    bool useDetection = !det.isNull();
    if (useDetection && !agree(fotBox, det) && !agree(kcfBox, det) && !agree(colorBox, det)) {
        const int flagged = hmm.trackerCorrect[0] + hmm.trackerCorrect[1] + hmm.trackerCorrect[2];
        bool skip = flagged >= 2;
        if (!skip && hmm.trackerCorrect[0])
            skip = agree(fotBox, colorBox) || agree(fotBox, kcfBox);
        if (!skip && hmm.trackerCorrect[1])
            skip = agree(kcfBox, colorBox) || agree(fotBox, kcfBox);
        if (!skip && hmm.trackerCorrect[2])
            skip = agree(fotBox, colorBox) || agree(colorBox, kcfBox);
        if (skip) {
            std::cout << "SKIPPING DETECTION" << std::endl;
            useDetection = false;
        }
    }

    if (useDetection) {
        if (agree(fotBox, det)) {
            agreement[0] = 1;
            fot.bbox = det;
            fot.confidence = 1.0;
            std::vector<int> inliers;
            fot.structure->getTentativeInliersIdx(inliers);
            if (inliers.size() < 2)
                fot.structure->resetPosition(det);
            else
                fot.structure->updatePosition(det);
        } else {
            gray.copyTo(fot.prevGray);
            fot.bbox = det;
            fot.confidence = 1.0;
            fot.structure->resetPosition(det);
        }
        if (agree(kcfBox, det)) {
            agreement[1] = 1;
            kcf.updateTrackerPosition(det, true, image);
        } else {
            kcf.setTrackerPosition(det, image, false, 1.0);
        }
        if (agree(colorBox, det)) {
            agreement[2] = 1;
            colorTracker.setTrackerPosition(detAxis, true, true, 0.1);
        } else {
            colorTracker.setTrackerPosition(detAxis, true, true, 0.9);
        }
        std::cout << "Trackers overlap w.r.t. detector : " << fotBox.overlapGeneral(det) << ", "
                  << kcfBox.overlapGeneral(det) << ", " << colorBox.overlapGeneral(det) << std::endl;
        hmm.processNextFrame(true, agreement, observations);
        output = det;

        const cv::Mat patch = warpToTemplate(gray, det);
        cv::addWeighted(patch, 0.5, grayTemplate, 0.5, 0.0, grayTemplate);
        colorHist.addExpHist(0.5, extractHist(planes[0], planes[1], planes[2], det));
        printMarginals(agreement[0], agreement[1], agreement[2]);
    } else {
        const bool fc = agree(fotBox, colorBox);
        const bool fk = agree(fotBox, kcfBox);
        const bool kc = agree(kcfBox, colorBox);
        agreement[0] = 1 + 2 * fk + 4 * fc;
        agreement[1] = 2 + fk + 4 * kc;
        agreement[2] = 4 + fc + 2 * kc;
        std::cout << "Trackers overlaps w.r.t. each other: " << agreement[0] << ", " << agreement[1] << ", "
                  << agreement[2] << std::endl;
        hmm.processNextFrame(false, agreement, observations);

        BBox* trackerBoxes[3] = {&fotBox, &kcfBox, &colorBox};
        const int flagged = hmm.trackerCorrect[0] + hmm.trackerCorrect[1] + hmm.trackerCorrect[2];
        if (flagged == 1) {
            for (int k = 0; k < 3; ++k)
                if (hmm.trackerCorrect[k])
                    output = *trackerBoxes[k];
        }
        if (hmm.currentState != 0) {
            for (int k = 0; k < 3; ++k) {
                if (!((hmm.currentState >> (2 - k)) & 1))
                    continue;
                if (output.isNull())
                    output = *trackerBoxes[k];
                else
                    output.averageWithBBox(*trackerBoxes[k], 0.5);
            }
        } else if (fk || fc || kc) {
            const bool takesPart[3] = {fk || fc, fk || kc, fc || kc};
            bool first = true;
            for (int k = 0; k < 3; ++k) {
                if (!takesPart[k])
                    continue;
                if (first)
                    output = *trackerBoxes[k];
                else
                    output.averageWithBBox(*trackerBoxes[k], 0.5);
                first = false;
            }
        } else {
            int best = -1;
            double bestProb = 0;
            for (int k = 0; k < 3; ++k) {
                if (best < 0 ? !std::isnan(hmm.marginalProb[k]) : hmm.marginalProb[k] >= bestProb) {
                    best = k;
                    bestProb = hmm.marginalProb[k];
                }
            }
            if (best >= 0 && output.isNull()) {
                output = *trackerBoxes[best];
                std::cout << "Selecting tracker (state 00..0): " << best + 1 << std::endl;
            }
        }
        printMarginals(hmm.marginalProb[0], hmm.marginalProb[1], hmm.marginalProb[2]);
    }
    std::cout << "Current HMM state : " << ((hmm.currentState >> 2) & 1) << ((hmm.currentState >> 1) & 1)
              << (hmm.currentState & 1) << std::endl;

    // Nothing to answer with (every box taking part was null, or no marginal
    // was a number): keep the previous answer rather than report "no box".
    if (output.isNull())
        output = lastOutput;
    lastOutput = output;
    return output;
}
