// The fusion core: runs the trackers and the detector each frame and lets the HMM decide.
#include "src/core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "src/context.h"

namespace {


// Prints one "Trackers marginal prob" line in fixed notation with precision 4;
// the precision deliberately stays 4 for every later diagnostic.
template <typename T>
void printMarginals(const T& fot, const T& kcf, const T& colour)
{
    std::ostream& out = diag();
    const std::ios::fmtflags flags = out.flags();
    out << std::fixed << std::setprecision(4);
    out << "Trackers marginal prob: FoT = " << fot << "    KCF = " << kcf << "    HUEX = " << colour << std::endl;
    out.flags(flags);
}

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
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

bool Core::agree(const BBox& a, const BBox& b) const { return a.overlapGeneral(b, imageQuadrantOverlap_) > 0.5; }

void Core::warpToTemplate(const cv::Mat& gray, const BBox& box, cv::Mat& patch) const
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
    cv::warpPerspective(gray, patch, transform, cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(0));
}

QuorumContext* Core::enter()
{
    context_->setDiagnostics(diagnostics);
    return context_.get();
}

void Core::init(cv::Mat& image, BBox& box, Properties& properties)
{
    // Nothing of an earlier target carries over: a restarted core is a fresh one.
    fot = FoTTracker();
    colorTracker = ColorTracker();
    kcf = KCF_Tracker();
    hmm = HMMclass();
    detector = Detector();
    boxes.clear();
    stageSeconds = StageSeconds();
    context_->seed(seed);
    const ContextScope scope(enter());
    imageQuadrantOverlap_ = properties.core_overlapAcrossBorder == 0;
    keepContinuity_ = properties.core_continuityWhenNoneCorrect;
    continuityMarginal_ = properties.core_continuityMarginal;
    majorityOverLone_ = properties.core_majorityOverLoneTracker;
    majorityNeedsConfidence_ = properties.core_majorityNeedsConfidence;
    blendAcceptedDetection_ = properties.core_blendAcceptedDetection;
    moveTrackersToBlend_ = properties.core_moveTrackersToBlend;
    evidenceWhenNoneCorrect_ = properties.core_evidenceWhenNoneCorrect;
    reseatOutvoted_ = properties.core_reseatOutvotedTracker;
    neutralConfidence_ = properties.core_neutralConfidence;
    neverOverrule_ = properties.core_detectionNeverOverruled;
    equalWeights_ = properties.core_equalWeights;
    adaptiveDetection_ = std::max(0, properties.core_adaptiveDetection);
    adaptiveConfidence_ = properties.core_adaptiveConfidence;
    restWhileLost_ = std::max(0, properties.core_restWhileLost);
    detectorRest_ = 0;
    restAllowed_ = 0;
    fot.initTracker(image, box, properties);
    colorTracker.init(image, box);
    kcf.p_merge_spectra = properties.kcf_mergeSpectra;
    kcf.p_scales = properties.kcf_scales;
    kcf.p_scale_step = properties.kcf_scaleStep;
    kcf.p_scale_penalty = properties.kcf_scalePenalty;
    kcf.p_scale_every = properties.kcf_scaleEvery;
    kcf.p_learn_relative_peak = properties.kcf_learnRelativePeak;
    kcf.p_fast_window = properties.kcf_fastWindow;
    kcf.init(image, box);
    detector.configure(properties);
    detector.init(image, box, 5.0);
    hmm.init(3, 3, properties);

    templateSize = {properties.fot_templateSize, properties.fot_templateSize};
    coreGray(image, gray_);
    grayTemplate.release();  // a new reference, not written into one shared with an earlier target
    warpToTemplate(gray_, box, grayTemplate);

    corePlanes(image, planes_);
    colorHist = extractHist(planes_[0], planes_[1], planes_[2], box);
    lastOutput = box;
}

Histogram Core::extractHist(cv::Mat& plane0, cv::Mat& plane1, cv::Mat& plane2, BBox& box)
{
    Histogram hist(16, 256);
    fillHist(plane0, plane1, plane2, box, hist);
    return hist;
}

void Core::fillHist(const cv::Mat& plane0, const cv::Mat& plane1, const cv::Mat& plane2, const BBox& box,
                    Histogram& hist)
{
    // Copying the empty histogram keeps the bins' storage for the next fill.
    hist = blankHist_;
    BBox axis = box;
    axis.convertToAxisAlignBBox(true);
    if (!std::isfinite(axis.tl.x) || !std::isfinite(axis.tl.y) || !std::isfinite(axis.br.x) ||
        !std::isfinite(axis.br.y))
        return;

    const int x1 = axis.tl.x > 0 ? truncate(axis.tl.x) : 0;
    const int y1 = axis.tl.y > 0 ? truncate(axis.tl.y) : 0;
    const int x2 = truncate(std::min(axis.br.x, static_cast<float>(plane0.cols - 1)));
    const int y2 = truncate(std::min(axis.br.y, static_cast<float>(plane0.rows - 1)));
    if (static_cast<double>(x2 - x1) * (y2 - y1) <= 0)
        return;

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
}

std::vector<double> Core::observe(cv::Mat& gray, std::vector<cv::Mat>& planes)
{
    std::vector<double> observations;
    observeInto(gray, planes, observations);
    return observations;
}

void Core::observeInto(const cv::Mat& gray, const std::vector<cv::Mat>& planes, std::vector<double>& observations)
{
    observations.clear();
    const double confidences[3] = {fot.confidence, kcf.p_confidence, colorTracker.confidence};
    const float maxX = static_cast<float>(gray.cols - 1), maxY = static_cast<float>(gray.rows - 1);
    for (int k = 0; k < 3; ++k) {
        const BBox& b = boxes[k + 1];

        warpToTemplate(gray, b, patch_);
        cv::matchTemplate(grayTemplate, patch_, match_, cv::TM_CCOEFF_NORMED);
        observations.push_back((1.0f + match_.at<float>(0, 0)) * 0.5f);

        fillHist(planes[0], planes[1], planes[2], b, hist_);
        observations.push_back(hist_.computeSimilarity(&colorHist));

        auto clamp = [&](cv::Point_<float> p) {
            return cv::Point_<float>(std::min(std::max(p.x, 0.0f), maxX), std::min(std::max(p.y, 0.0f), maxY));
        };
        inside_.assign({clamp(b.tl), clamp(b.bl), clamp(b.br), clamp(b.tr)});
        whole_.assign({b.tl, b.bl, b.br, b.tr});
        const double visible = BBox::polygonArea(inside_) / BBox::polygonArea(whole_);
        // A flock on static background is as sure of itself as one on the
        // target, and KCF's and colour's scales differ from it: for the
        // trackers the key names only whether one reports anything is kept.
        const bool neutral = (neutralConfidence_ >> k) & 1;
        const double confidence = neutral && confidences[k] > 0 ? 0.5 : confidences[k];
        observations.push_back(visible > 0.6 ? confidence : 0.0);
    }
}

BBox Core::track(cv::Mat& image)
{
    const ContextScope scope(enter());
    if (!worker_)
        worker_ = std::make_unique<Worker>(context_.get());
    detector.lendThread(worker_.get());
    const Clock::time_point start = Clock::now();
    frame_ = &image;
    // While the trackers are trusted (or all lost) the detector may rest a
    // few frames; a frame without it is decided as one without a detection.
    const bool rest = detectorRest_ < restAllowed_;
    detectorRest_ = rest ? detectorRest_ + 1 : 0;
    stageSeconds.preprocess = stageSeconds.detection = 0;
    // The Hessian set takes about as long as the trackers and the ORB-based
    // sets together: it runs here, they run on the worker, and the worker
    // then takes half of set 0's search.
    binarySetsOnWorker_ = !rest && detector.beginFrame(image);
    worker_->start([this] {
        runTrackers(*frame_);
        if (binarySetsOnWorker_) {
            // As the calling thread's generator was for them: untouched by the trackers.
            const FreshThreadGenerator fresh;
            detector.findBinarySets();
        }
        // The observations need the trackers' boxes alone; the worker is
        // usually done before the Hessian set, so here they cost no time.
        const Clock::time_point observing = Clock::now();
        coreGray(*frame_, gray_);
        corePlanes(*frame_, planes_);
        boxes.assign({BBox(), fot.bbox, kcf.getBBox(), colorTracker.bbox});
        observeInto(gray_, planes_, observations_);
        stageSeconds.observe = secondsBetween(observing, Clock::now());
    });
    Clock::time_point found = start;
    try {
        if (binarySetsOnWorker_) {
            const FreshThreadGenerator fresh;
            detector.findHessianSet();
        }
        found = Clock::now();
    } catch (...) {
        // The worker must be done with the frame before the error leaves;
        // it is the detector's error that is reported.
        worker_->waitQuietly();
        throw;
    }
    worker_->wait();
    const Clock::time_point joined = Clock::now();
    stageSeconds.join = secondsBetween(found, joined);
    stageSeconds.preprocess = secondsBetween(start, found);
    BBox det, detAxis;
    if (!rest) {
        detector.endFrame();
        det = detector.detectObject();
        detAxis = det;
        detAxis.convertToAxisAlignBBox(true);
    }
    const Clock::time_point detected = Clock::now();
    stageSeconds.detection = secondsBetween(joined, detected);

    BBox fotBox = fot.bbox;
    BBox kcfBox = kcf.getBBox();
    BBox colorBox = colorTracker.bbox;
    boxes[0] = det;

    stageSeconds.hmm = 0;
    BBox output = decide(det, detAxis, fotBox, kcfBox, colorBox, observations_, image, gray_, planes_);
    stageSeconds.decision = secondsBetween(detected, Clock::now());
    // After an accepted detection the state says which trackers agreed with
    // it (its marginals are not the filter's); otherwise the marginals count too.
    bool confident = adaptiveDetection_ > 0 && hmm.currentState == 7;
    if (hmm.resetFrames.back() != hmm.frameCount)
        for (double p : hmm.marginalProb)
            confident = confident && p >= adaptiveConfidence_;
    // With no tracker held correct and nothing found, the detector mostly
    // keeps finding nothing at full cost; searching every few frames only
    // delays the rare re-detection by those frames.
    const bool lost = hmm.currentState == 0 && explanation.detection != Explanation::Detection::Accepted;
    restAllowed_ = confident ? adaptiveDetection_ : lost ? restWhileLost_ : 0;
    return output;
}

void Core::runTrackers(cv::Mat& image)
{
    const Clock::time_point begin = Clock::now();
    fot.track(image);
    const Clock::time_point fotDone = Clock::now();
    kcf.track(image);
    const Clock::time_point kcfDone = Clock::now();
    colorTracker.track(image, colorTracker.bbox.tl.x, colorTracker.bbox.tl.y, colorTracker.bbox.br.x,
                       colorTracker.bbox.br.y);
    const Clock::time_point end = Clock::now();
    stageSeconds.fot = secondsBetween(begin, fotDone);
    stageSeconds.kcf = secondsBetween(fotDone, kcfDone);
    stageSeconds.color = secondsBetween(kcfDone, end);
    stageSeconds.trackers = secondsBetween(begin, end);
}

void Core::updateHmm(bool detectorReset, const std::vector<int>& agreement, std::vector<double>& observations)
{
    const Clock::time_point begin = Clock::now();
    hmm.processNextFrame(detectorReset, agreement, observations);
    stageSeconds.hmm = secondsBetween(begin, Clock::now());
}

BBox Core::decide(BBox& det, BBox& detAxis, BBox& fotBox, BBox& kcfBox, BBox& colorBox,
                  std::vector<double>& observations, cv::Mat& image, cv::Mat& gray, std::vector<cv::Mat>& planes)
{
    const TrackerBoxes trackers = {&fotBox, &kcfBox, &colorBox};
    BBox output;
    explanation = Explanation();
    if (!det.isNull() && !detectionOverruled(det, trackers)) {
        output = acceptDetection(det, detAxis, trackers, observations, image, gray, planes);
    } else {
        if (!det.isNull())
            explanation.detection = Explanation::Detection::Skipped;
        output = fuseTrackers(trackers, observations);
        if (!output.isNull())
            explanation.source = Explanation::Source::Trackers;
        if (reseatOutvoted_ && !output.isNull())
            reseatOutvotedTracker(trackers, output, image, gray);
    }
    diag() << "Current HMM state : " << ((hmm.currentState >> 2) & 1) << ((hmm.currentState >> 1) & 1)
           << (hmm.currentState & 1) << std::endl;

    // Nothing to answer with (every box taking part was null, or no marginal
    // was a number): keep the previous answer rather than report "no box".
    if (output.isNull())
        output = lastOutput;
    lastOutput = output;
    return output;
}

bool Core::detectionOverruled(const BBox& det, const TrackerBoxes& trackers) const
{
    const BBox &fotBox = *trackers[0], &kcfBox = *trackers[1], &colorBox = *trackers[2];
    // Over the seven starts of the dev sequences two in three detections the
    // trackers outvoted lay on the target; an accepted one almost always does.
    if (neverOverrule_ || agree(fotBox, det) || agree(kcfBox, det) || agree(colorBox, det))
        return false;
    // A detection that agrees with no tracker loses against trackers the HMM
    // trusts: two flagged correct, or one flagged correct that agrees with another.
    const int flagged = hmm.trackerCorrect[0] + hmm.trackerCorrect[1] + hmm.trackerCorrect[2];
    bool skip = flagged >= 2;
    if (!skip && hmm.trackerCorrect[0])
        skip = agree(fotBox, colorBox) || agree(fotBox, kcfBox);
    if (!skip && hmm.trackerCorrect[1])
        skip = agree(kcfBox, colorBox) || agree(fotBox, kcfBox);
    if (!skip && hmm.trackerCorrect[2])
        skip = agree(fotBox, colorBox) || agree(colorBox, kcfBox);
    if (skip)
        diag() << "SKIPPING DETECTION" << std::endl;
    return skip;
}

BBox Core::acceptDetection(BBox& det, BBox& detAxis, const TrackerBoxes& trackers,
                           std::vector<double>& observations, cv::Mat& image, cv::Mat& gray,
                           std::vector<cv::Mat>& planes)
{
    const std::vector<int> agreement = {agree(*trackers[0], det), agree(*trackers[1], det),
                                        agree(*trackers[2], det)};
    detector.acceptDetection();
    explanation.detection = Explanation::Detection::Accepted;
    explanation.source = Explanation::Source::Detection;
    // The detection's box comes from a few keypoint matches; the trackers on
    // the same target err otherwise, so their mean errs less. The trackers
    // are moved to the detection's own box unless moveTrackersToBlend_.
    BBox answer = det;
    if (blendAcceptedDetection_) {
        int count = 1;
        for (int k = 0; k < 3; ++k)
            if (agreement[k]) {
                answer.averageWithBBox(*trackers[k], 1.0 / ++count);
                explanation.chosen |= 1 << k;
            }
    }
    if (moveTrackersToBlend_) {
        BBox answerAxis = answer;
        answerAxis.convertToAxisAlignBBox(true);
        repositionTrackers(answer, answerAxis, agreement, image, gray);
    } else {
        repositionTrackers(det, detAxis, agreement, image, gray);
    }
    diag() << "Trackers overlap w.r.t. detector : " << trackers[0]->overlapGeneral(det, imageQuadrantOverlap_)
           << ", " << trackers[1]->overlapGeneral(det, imageQuadrantOverlap_) << ", "
           << trackers[2]->overlapGeneral(det, imageQuadrantOverlap_) << std::endl;
    updateHmm(true, agreement, observations);
    learnAppearance(det, gray, planes);
    printMarginals(agreement[0], agreement[1], agreement[2]);
    return answer;
}

void Core::repositionTrackers(BBox& det, BBox& detAxis, const std::vector<int>& agreement, cv::Mat& image,
                              const cv::Mat& gray)
{
    fot.setTrackerPosition(det, agreement[0], gray);
    if (agreement[1])
        kcf.updateTrackerPosition(det, true, image);
    else
        kcf.setTrackerPosition(det, image, false, 1.0);
    // A colour tracker that agreed keeps most of its foreground model.
    colorTracker.setTrackerPosition(detAxis, true, true, agreement[2] ? 0.1 : 0.9);
}

void Core::learnAppearance(const BBox& det, const cv::Mat& gray, std::vector<cv::Mat>& planes)
{
    warpToTemplate(gray, det, patch_);
    cv::addWeighted(patch_, 0.5, grayTemplate, 0.5, 0.0, grayTemplate);
    fillHist(planes[0], planes[1], planes[2], det, hist_);
    colorHist.addExpHist(0.5, hist_);
}

BBox Core::fuseTrackers(const TrackerBoxes& trackers, std::vector<double>& observations)
{
    const bool fk = agree(*trackers[0], *trackers[1]);
    const bool fc = agree(*trackers[0], *trackers[2]);
    const bool kc = agree(*trackers[1], *trackers[2]);
    // Per tracker, bit j set when it agrees with tracker j (itself included).
    const std::vector<int> agreement = {1 + 2 * fk + 4 * fc, 2 + fk + 4 * kc, 4 + fc + 2 * kc};
    diag() << "Trackers overlaps w.r.t. each other: " << agreement[0] << ", " << agreement[1] << ", "
           << agreement[2] << std::endl;
    updateHmm(false, agreement, observations);

    // explanation.chosen collects the trackers the answer is made of.
    int& chosen = explanation.chosen;
    BBox output = soleCorrectTracker(trackers);
    for (int k = 0; k < 3; ++k)
        if (!output.isNull() && hmm.trackerCorrect[k])
            chosen = 1 << k;
    const std::array<bool, 3> majority =
        majorityOverLone_ ? majorityAgainstLoneState(fk, fc, kc, observations) : std::array<bool, 3>{};
    if (majority[0] || majority[1] || majority[2]) {
        output = blendTrackers(trackers, majority);
        chosen = majority[0] | majority[1] << 1 | majority[2] << 2;
    } else if (hmm.currentState != 0) {
        output = blendStateTrackers(trackers, output);
        for (int k = 0; k < 3; ++k)
            chosen |= ((hmm.currentState >> (2 - k)) & 1) << k;
    } else if (fk || fc || kc) {
        output = blendTrackers(trackers, {fk || fc, fk || kc, fc || kc});
        chosen = (fk || fc) | (fk || kc) << 1 | (fc || kc) << 2;
    } else if (output.isNull()) {
        const int best = evidenceWhenNoneCorrect_ ? mostLikelyAlone(observations)
                         : keepContinuity_        ? closestToLastOutput(trackers)
                                                  : mostProbableTracker();
        if (best >= 0) {
            output = *trackers[best];
            chosen = 1 << best;
        }
    }
    printMarginals(hmm.marginalProb[0], hmm.marginalProb[1], hmm.marginalProb[2]);
    return output;
}

void Core::reseatOutvotedTracker(const TrackerBoxes& trackers, BBox& output, cv::Mat& image, const cv::Mat& gray)
{
    const bool fk = agree(*trackers[0], *trackers[1]);
    const bool fc = agree(*trackers[0], *trackers[2]);
    const bool kc = agree(*trackers[1], *trackers[2]);
    const int lone = loneTracker(fk, fc, kc);
    if (lone < 0)
        return;
    if (explanation.chosen != (7 & ~(1 << lone)))
        return;
    if (lone == 0) {
        fot.setTrackerPosition(output, false, gray);
    } else if (lone == 1) {
        kcf.updateTrackerPosition(output, false, image);
    } else {
        BBox axis = output;
        axis.convertToAxisAlignBBox(true);
        colorTracker.setTrackerPosition(axis, false, false, 0.0);
    }
}

BBox Core::soleCorrectTracker(const TrackerBoxes& trackers) const
{
    BBox output;
    if (hmm.trackerCorrect[0] + hmm.trackerCorrect[1] + hmm.trackerCorrect[2] == 1)
        for (int k = 0; k < 3; ++k)
            if (hmm.trackerCorrect[k])
                output = *trackers[k];
    return output;
}

BBox Core::blendStateTrackers(const TrackerBoxes& trackers, BBox output) const
{
    // Each correct tracker in turn is averaged into the answer.
    int count = output.isNull() ? 0 : 1;
    for (int k = 0; k < 3; ++k) {
        if (!((hmm.currentState >> (2 - k)) & 1))
            continue;
        if (count++ == 0)
            output = *trackers[k];
        else
            output.averageWithBBox(*trackers[k], blendWeight(count));
    }
    return output;
}

BBox Core::blendTrackers(const TrackerBoxes& trackers, const std::array<bool, 3>& takesPart) const
{
    BBox output;
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        if (!takesPart[k])
            continue;
        if (count++ == 0)
            output = *trackers[k];
        else
            output.averageWithBBox(*trackers[k], blendWeight(count));
    }
    return output;
}

double Core::blendWeight(int count) const { return equalWeights_ ? 1.0 / count : 0.5; }

int Core::closestToLastOutput(const TrackerBoxes& trackers) const
{
    if (continuityMarginal_ > 0) {
        const int likeliest = mostProbableTracker();
        if (likeliest >= 0 && hmm.marginalProb[likeliest] >= continuityMarginal_)
            return likeliest;
    }
    int best = -1;
    double bestOverlap = 0;
    for (int k = 0; k < 3; ++k) {
        const double o = trackers[k]->overlapGeneral(lastOutput, imageQuadrantOverlap_);
        if (o > bestOverlap) {
            best = k;
            bestOverlap = o;
        }
    }
    return best >= 0 ? best : mostProbableTracker();
}

int Core::loneTracker(bool fk, bool fc, bool kc)
{
    if (fk + fc + kc != 1)
        return -1;
    return fk ? 2 : fc ? 1 : 0;
}

std::array<bool, 3> Core::majorityAgainstLoneState(bool fk, bool fc, bool kc,
                                                   const std::vector<double>& observations) const
{
    const int lone = loneTracker(fk, fc, kc);
    if (lone < 0 || hmm.currentState != 1 << (2 - lone))
        return {};
    std::array<bool, 3> pair{true, true, true};
    pair[lone] = false;
    // A tracker that says it has lost the target (KCF below its learning
    // threshold, a box mostly outside the image) cannot be held correct, so
    // it is no witness: two trackers lost on the same background agree too.
    for (int k = 0; k < 3; ++k)
        if (majorityNeedsConfidence_ && pair[k] && observations[3 * k + 2] == 0)
            return {};
    return pair;
}

int Core::mostLikelyAlone(const std::vector<double>& observations) const
{
    int best = -1;
    double bestLikelihood = 0;
    for (int k = 0; k < 3; ++k) {
        const int state = hmm.numStates - 1 - (1 << (2 - k));
        const double likelihood = hmm.fObs(state, observations, hmm.obsModels);
        if (likelihood > bestLikelihood) {
            best = k;
            bestLikelihood = likelihood;
        }
    }
    return best >= 0 ? best : mostProbableTracker();
}

int Core::mostProbableTracker() const
{
    // The last of equal marginals wins; NaN marginals never do.
    int best = -1;
    double bestProb = 0;
    for (int k = 0; k < 3; ++k) {
        if (best < 0 ? !std::isnan(hmm.marginalProb[k]) : hmm.marginalProb[k] >= bestProb) {
            best = k;
            bestProb = hmm.marginalProb[k];
        }
    }
    if (best >= 0)
        diag() << "Selecting tracker (state 00..0): " << best + 1 << std::endl;
    return best;
}
