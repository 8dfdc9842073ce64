// The online HMM that judges which trackers are correct, with its
// re-estimation.
#include "src/hmm/hmm.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "src/context.h"

namespace {

// The state in which every tracker is correct, as a column vector.
cv::Mat allCorrectState(int numStates)
{
    cv::Mat e0 = cv::Mat::zeros(numStates, 1, CV_64F);
    e0.at<double>(0) = 1.0;
    return e0;
}

// Divides every row by its sum.
void normalizeRows(cv::Mat& m)
{
    for (int i = 0; i < m.rows; ++i) {
        double* row = m.ptr<double>(i);
        double sum = 0.0;
        for (int j = 0; j < m.cols; ++j)
            sum += row[j];
        for (int j = 0; j < m.cols; ++j)
            row[j] = row[j] / sum;
    }
}

// Raises every entry to at least `floor` before the rows are renormalised;
// a floor of 0 leaves the matrix untouched.
void floorTransitions(cv::Mat& m, double floor)
{
    if (!(floor > 0))
        return;
    for (int i = 0; i < m.rows; ++i) {
        double* row = m.ptr<double>(i);
        for (int j = 0; j < m.cols; ++j)
            row[j] = std::max(row[j], floor);
    }
    normalizeRows(m);
}

// The re-estimation window: whole segments [start, end) between resets.
struct Window {
    int start = 0;
    int end = 0;
    int startIndex = 0;  // position of start in resetFrames
};

// fObs(j, observations[t], obsModels) for every frame t of [start, end] and
// every state j. The models do not change within an iteration, so each
// nine-factor product is evaluated once instead of once per use.
class FrameLikelihoods {
public:
    FrameLikelihoods(const HMMclass& hmm, const Window& w)
        : start_(w.start), numStates_(hmm.numStates), values_(static_cast<size_t>(w.end - w.start + 1) * hmm.numStates)
    {
        for (int t = w.start; t <= w.end; ++t)
            for (int j = 0; j < numStates_; ++j)
                values_[index(t, j)] = hmm.fObs(j, hmm.observations[hmm.entry(t)], hmm.obsModels);
    }
    double operator()(int t, int j) const { return values_[index(t, j)]; }

private:
    size_t index(int t, int j) const { return static_cast<size_t>(t - start_) * numStates_ + j; }

    int start_;
    int numStates_;
    std::vector<double> values_;
};

// Recomputes alphas[start .. end-1]; reset frames keep their forced vector and
// the frame after a reset restarts in the all-correct state. No scaling.
void forwardPass(HMMclass& hmm, const Window& w, const FrameLikelihoods& lik)
{
    const int n = hmm.numStates;
    const int lastIndex = static_cast<int>(hmm.resetFrames.size()) - 1;
    int segIdx = w.startIndex;
    bool previousStartedSegment = false;
    for (int t = w.start; t < w.end; ++t) {
        bool startsSegment = false;
        if (t == hmm.resetFrames[segIdx]) {
            startsSegment = true;
            if (segIdx < lastIndex)
                ++segIdx;
        } else if (previousStartedSegment) {
            double* a = hmm.alphas[hmm.entry(t)].ptr<double>();
            for (int j = 0; j < n; ++j)
                a[j] = 0.0;
            a[0] = lik(t, 0);
        } else {
            const double* prev = hmm.alphas[hmm.entry(t - 1)].ptr<double>();
            const double* valid = hmm.validStates[hmm.entry(t)].ptr<double>();
            double* a = hmm.alphas[hmm.entry(t)].ptr<double>();
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int i = 0; i < n; ++i)
                    s += prev[i] * hmm.transition.at<double>(i, j);
                a[j] = s * lik(t, j) * valid[j];
            }
        }
        previousStartedSegment = startsSegment;
    }
}

// Recomputes betas[end-1 .. start+1]; reset frames keep their forced vector.
void backwardPass(HMMclass& hmm, const Window& w, const FrameLikelihoods& lik)
{
    const int n = hmm.numStates;
    int seg = static_cast<int>(hmm.resetFrames.size()) - 1;
    for (int t = w.end - 1; t > w.start; --t) {
        while (seg >= w.startIndex && hmm.resetFrames[seg] > t)
            --seg;
        if (seg >= w.startIndex && hmm.resetFrames[seg] == t)
            continue;
        const double* next = hmm.betas[hmm.entry(t + 1)].ptr<double>();
        double* b = hmm.betas[hmm.entry(t)].ptr<double>();
        for (int i = 0; i < n; ++i) {
            const double* row = hmm.transition.ptr<double>(i);
            double s = 0.0;
            for (int j = 0; j < n; ++j)
                s += row[j] * lik(t + 1, j) * next[j];
            b[i] = s;
        }
    }
}

// Per frame t = start+1 .. end and tracker k, the posterior mass of the states
// in which k is correct (pc) and wrong (pw); also the summed state posteriors
// of frames start+1 .. end-1, the denominators of the transition update.
struct Posteriors {
    std::vector<double> correct;   // pc, indexed (t - start - 1) * numTrackers + k
    std::vector<double> wrong;     // pw, same indexing
    std::vector<double> gammaSum;  // per state
};

Posteriors statePosteriors(const HMMclass& hmm, const Window& w)
{
    const int n = hmm.numStates;
    const int len = w.end - w.start;
    Posteriors p;
    p.correct.assign(static_cast<size_t>(len) * hmm.numTrackers, 0.0);
    p.wrong.assign(p.correct.size(), 0.0);
    p.gammaSum.assign(n, 0.0);
    std::vector<double> gamma(n);
    for (int t = w.start + 1; t <= w.end; ++t) {
        const double* a = hmm.alphas[hmm.entry(t)].ptr<double>();
        const double* b = hmm.betas[hmm.entry(t)].ptr<double>();
        double norm = 0.0;
        for (int s = 0; s < n; ++s)
            norm += a[s] * b[s];
        for (int s = 0; s < n; ++s)
            gamma[s] = a[s] * b[s] / norm;
        if (t < w.end)
            for (int s = 0; s < n; ++s)
                p.gammaSum[s] += gamma[s];
        const size_t row = static_cast<size_t>(t - w.start - 1) * hmm.numTrackers;
        for (int k = 0; k < hmm.numTrackers; ++k) {
            const int bit = 1 << (hmm.numTrackers - 1 - k);
            double pc = 0.0, pw = 0.0;
            for (int s = 0; s < n; ++s) {
                if ((n - 1 - s) & bit)
                    pc += gamma[s];
                else
                    pw += gamma[s];
            }
            p.correct[row + k] = pc;
            p.wrong[row + k] = pw;
        }
    }
    return p;
}

// Method-of-moments fit of every observation model from the posterior-weighted
// observations; a fit is kept only where it is a plausible beta model of its
// kind, otherwise the model in use stays.
std::vector<HMMclass::BetaDistr> fitObservationModels(const HMMclass& hmm, const Window& w, const Posteriors& p)
{
    const int numObs = hmm.numObservations;
    const int numModels = 2 * numObs;
    std::vector<double> meanNum(numModels, 0.0), weightSum(numModels, 0.0), varNum(numModels, 0.0);
    auto forEachObservation = [&](auto&& accumulate) {
        for (int t = w.start + 1; t <= w.end; ++t) {
            const std::vector<double>& obs = hmm.observations[hmm.entry(t)];
            const size_t row = static_cast<size_t>(t - w.start - 1) * hmm.numTrackers;
            for (int o = 0; o < numObs && o < static_cast<int>(obs.size()); ++o) {
                const int k = o / hmm.numObsPerTracker;
                accumulate(o, obs[o], p.correct[row + k], p.wrong[row + k]);
            }
        }
    };
    forEachObservation([&](int o, double x, double pc, double pw) {
        meanNum[o] += x * pc;
        weightSum[o] += pc;
        meanNum[o + numObs] += x * pw;
        weightSum[o + numObs] += pw;
    });
    std::vector<double> mean(numModels);
    for (int d = 0; d < numModels; ++d)
        mean[d] = meanNum[d] / weightSum[d];
    forEachObservation([&](int o, double x, double pc, double pw) {
        const double dc = x - mean[o];
        const double dw = x - mean[o + numObs];
        varNum[o] += pc * (dc * dc);
        varNum[o + numObs] += pw * (dw * dw);
    });

    std::vector<HMMclass::BetaDistr> models = hmm.obsModels;
    for (int d = 0; d < numModels; ++d) {
        const double m = mean[d];
        const double v = varNum[d] / weightSum[d];
        const double c = m * (1 - m) / v - 1;
        const double a = m * c;
        const double b = (1 - m) * c;
        // NaN fails every comparison, so degenerate statistics are rejected.
        const bool orderOk = d < numObs ? a >= b : a <= b;
        if (orderOk && a >= 1 && b >= 1 && a + b < 150 && std::isfinite(a) && std::isfinite(b) && v < m * (1 - m))
            models[d] = {a, b, HMMclass::beta(a, b)};
    }
    return models;
}

// Expected transition counts over frames start+1 .. end-1 divided by the
// expected visits; entries whose ratio is not a finite positive number keep
// their value. A row whose sum overflows is left as it was rather than
// turned into zeros and NaNs.
void updateTransition(HMMclass& hmm, const Window& w, const FrameLikelihoods& lik, const Posteriors& p)
{
    const int n = hmm.numStates;
    std::vector<double> xiSum(static_cast<size_t>(n) * n, 0.0), v(xiSum.size());
    for (int t = w.start + 1; t < w.end; ++t) {
        const double* a = hmm.alphas[hmm.entry(t)].ptr<double>();
        const double* next = hmm.betas[hmm.entry(t + 1)].ptr<double>();
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            const double* row = hmm.transition.ptr<double>(i);
            for (int j = 0; j < n; ++j) {
                v[i * n + j] = a[i] * row[j] * lik(t + 1, j) * next[j];
                total += v[i * n + j];
            }
        }
        for (size_t ij = 0; ij < v.size(); ++ij)
            xiSum[ij] += total == 0.0 ? v[ij] : v[ij] / total;
    }
    std::vector<double> updated(n);
    // With a prior the initial transitions count as that many frames seen,
    // so a window that never saw a change does not rule it out.
    const double prior = hmm.transitionPriorFrames;
    for (int i = 0; i < n; ++i) {
        double* row = hmm.transition.ptr<double>(i);
        const double* initial = hmm.initialTransition.ptr<double>(i);
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            const double r = prior > 0 ? (xiSum[i * n + j] + prior * initial[j]) / (p.gammaSum[i] + prior)
                                       : xiSum[i * n + j] / p.gammaSum[i];
            updated[j] = std::isfinite(r) && r > 0 ? r : row[j];
            sum += updated[j];
        }
        if (!(std::isfinite(sum) && sum > 0))
            continue;
        for (int j = 0; j < n; ++j)
            row[j] = updated[j] / sum;
    }
    floorTransitions(hmm.transition, hmm.transitionFloor);
}

}  // namespace

void HMMclass::init(int trackers, int obsPerTracker, Properties& properties)
{
    scoreWholeWindow = properties.hmm_scoreWholeWindow;
    transitionPriorFrames = properties.hmm_transitionPriorFrames;
    transitionFloor = properties.hmm_transitionFloor;
    // The state space has 2^trackers states and a dense transition matrix.
    CV_Assert(trackers >= 1 && trackers <= 10 && obsPerTracker >= 1);
    numTrackers = trackers;
    numStates = 1 << numTrackers;
    numObsPerTracker = obsPerTracker;
    numObservations = numTrackers * numObsPerTracker;
    learningWindow = 300;
    baumWelchIterations = 3;
    frameCount = 0;

    transition = cv::Mat(numStates, numStates, CV_64F);
    const int last = numStates - 1;
    for (int i = 0; i < numStates; ++i) {
        double* row = transition.ptr<double>(i);
        for (int j = 0; j < numStates; ++j) {
            if (j == i)
                row[j] = 0.98;
            else if (i == last)
                row[j] = 1e-10;
            else if (j == 0)
                row[j] = 0.0;  // nothing moves back to the all-correct state
            else if (j == last)
                row[j] = 0.001;
            else
                row[j] = 0.05;
        }
    }
    if (numTrackers == 1)
        transition.at<double>(1, 0) = 0.001;
    diag() << transition << std::endl;
    normalizeRows(transition);
    floorTransitions(transition, transitionFloor);
    diag() << transition << std::endl;
    initialTransition = transition.clone();

    obsModels.assign(2 * numObservations, BetaDistr{});
    for (int d = 0; d < 2 * numObservations; ++d) {
        BetaDistr& m = obsModels[d];
        m.a = d < numObservations ? 2.0 : 1.0;
        m.b = d < numObservations ? 1.0 : 2.0;
        m.norm = beta(m.a, m.b);
    }

    historyStart = 0;
    historyTrimFrames = learningWindow;
    spare_.clear();
    const cv::Mat e0 = allCorrectState(numStates);
    resetFrames.assign(1, 0);
    alphas.assign(1, e0.clone());
    validStates.assign(1, e0.clone());
    betas.assign(1, e0.clone());
    observations.assign(1, std::vector<double>(numObservations, 1.0));

    trackerCorrect.assign(numTrackers, true);
    // Published values agree with the all-correct starting state.
    marginalProb.assign(numTrackers, 1.0);
    currentState = last;
}

bool HMMclass::isCorrect(int state, int tracker) const
{
    return ((numStates - 1 - state) >> (numTrackers - 1 - tracker)) & 1;
}

void HMMclass::printMask(int state) const
{
    for (int k = 0; k < numTrackers; ++k)
        diag() << (isCorrect(state, k) ? '1' : '0');
}

void HMMclass::processNextFrame(bool detectorReset, std::vector<int> agreement, std::vector<double> frameObs)
{
    CV_Assert(!alphas.empty() && "HMMclass::init must run first");
    const int T = ++frameCount;

    diag() << "Observables : ";
    for (double x : frameObs)
        diag() << x << ", ";
    diag() << std::endl;
    observations.push_back(std::move(frameObs));
    const std::vector<double>& obs = observations.back();

    cv::Mat next = stateVector(0.0);
    cv::Mat valid = stateVector(1.0);
    ForwardStep step = forwardStep(previousAlpha(T), agreement, obs, next, valid);
    rescaleIfDrifting(step, next);
    publishMarginals(next, step);
    if (detectorReset)
        applyDetectorReset(T, agreement, obs, next, valid);
    else
        appendTrackedFrame(next, valid);
    releaseUnreachableHistory();
}

cv::Mat HMMclass::previousAlpha(int frame) const
{
    // A segment restarts with every tracker correct: the trackers were just
    // re-positioned on the detection (or initialised).
    const cv::Mat prev = resetFrames.back() == frame - 1 ? allCorrectState(numStates) : alphas.back();
    diag() << "current Alpha " << prev << std::endl;
    return prev;
}

int HMMclass::agreementOf(const std::vector<int>& agreement, int tracker) const
{
    // Missing agreement entries count as agreeing with nobody.
    return tracker < static_cast<int>(agreement.size()) ? agreement[tracker] : 0;
}

bool HMMclass::allowedByAgreement(int state, const std::vector<int>& agreement) const
{
    for (int i = 0; i < numTrackers; ++i)
        for (int j = i + 1; j < numTrackers; ++j)
            if (isCorrect(state, i) && isCorrect(state, j) && !((agreementOf(agreement, i) >> j) & 1))
                return false;
    return true;
}

HMMclass::ForwardStep HMMclass::forwardStep(const cv::Mat& prev, const std::vector<int>& agreement,
                                            const std::vector<double>& obs, cv::Mat& next, cv::Mat& valid) const
{
    double* nx = next.ptr<double>();
    double* vd = valid.ptr<double>();
    const double* pv = prev.ptr<double>();
    ForwardStep step;
    for (int s = 0; s < numStates; ++s) {
        if (!allowedByAgreement(s, agreement)) {
            nx[s] = 0.0;
            vd[s] = 0.0;
            printMask(s);
            diag() << " -> " << "-1" << std::endl;
            continue;
        }
        double value = 0.0;
        for (int i = 0; i < numStates; ++i)
            value += pv[i] * transition.at<double>(i, s);
        const double L = fObs(s, obs, obsModels);
        printMask(s);
        diag() << " -> " << L << std::endl;
        value *= L;
        nx[s] = value;
        if (value >= step.maxValue) {
            step.maxValue = value;
            step.best = s;
        }
        if (value > 0 && value <= step.minPositive)
            step.minPositive = value;
        step.sum += value;
    }
    return step;
}

void HMMclass::rescaleIfDrifting(ForwardStep& step, cv::Mat& next) const
{
    // The forward variable is only rescaled when it drifts towards the ends
    // of the double range.
    if (!(step.minPositive > 1e200 || (step.maxValue > 0 && step.maxValue < 1e-200)))
        return;
    diag() << "NORMALIZATION : " << step.maxValue << ", " << step.minPositive << std::endl;
    if (!(std::isfinite(step.maxValue) && step.maxValue != 0))
        return;
    double* nx = next.ptr<double>();
    step.sum = 0.0;
    for (int s = 0; s < numStates; ++s) {
        nx[s] = nx[s] / step.maxValue;
        step.sum += nx[s];
    }
}

void HMMclass::publishMarginals(const cv::Mat& next, const ForwardStep& step)
{
    const double* nx = next.ptr<double>();
    marginalProb.assign(numTrackers, 0.0);
    const double divisor = step.sum == 0 ? 1.0 : step.sum;
    for (int s = 0; s < numStates; ++s)
        for (int k = 0; k < numTrackers; ++k)
            if (isCorrect(s, k))
                marginalProb[k] += nx[s] / divisor;
    currentState = numStates - 1 - step.best;
}

int HMMclass::forcedState(const std::vector<int>& agreement) const
{
    long long agreed = 0;
    for (int a : agreement)
        agreed += a;
    if (agreed == numTrackers)
        return 0;
    if (agreed == 0)
        return numStates - 1;
    int mask = 0;
    for (int k = 0; k < numTrackers; ++k)
        if (agreementOf(agreement, k) == 1)
            mask += 1 << (numTrackers - 1 - k);
    return numStates - 1 - mask;
}

void HMMclass::applyDetectorReset(int frame, const std::vector<int>& agreement, const std::vector<double>& obs,
                                  cv::Mat& next, cv::Mat& valid)
{
    next.setTo(0.0);
    valid.setTo(0.0);
    diag() << "Tracker Correct : ";
    for (int a : agreement)
        diag() << a << ", ";
    diag() << std::endl;

    const int forced = forcedState(agreement);
    double* nx = next.ptr<double>();
    nx[forced] = fObs(forced, obs, obsModels);
    valid.ptr<double>()[forced] = 1.0;
    diag() << "det Alpha " << next << std::endl;

    // The first state with the largest value; all others are 0.
    double top = -1.0;
    int first = 0;
    for (int s = 0; s < numStates; ++s) {
        if (nx[s] > top) {
            top = nx[s];
            first = s;
        }
    }
    currentState = numStates - 1 - first;

    cv::Mat forcedAlpha = stateVector(0.0);
    next.copyTo(forcedAlpha);
    alphas.push_back(forcedAlpha);
    validStates.push_back(valid);
    betas.push_back(next);
    resetFrames.push_back(frame);
    reestimateHMMParams();
    trackerCorrect.assign(numTrackers, true);
}

void HMMclass::appendTrackedFrame(cv::Mat& next, cv::Mat& valid)
{
    diag() << "new Alpha " << next << std::endl;
    alphas.push_back(next);
    validStates.push_back(valid);
    betas.push_back(stateVector(0.0));
    for (int k = 0; k < numTrackers; ++k)
        trackerCorrect[k] = (currentState >> (numTrackers - 1 - k)) & 1;
}

void HMMclass::releaseUnreachableHistory()
{
    // A re-estimation window ends at a reset and starts less than two
    // learning windows before it (whole segments of at most one window each,
    // added while fewer than one window is covered), and every later reset
    // lies past this frame. So no later window reaches back to frame t: its
    // data is released and its buffers kept for the frames to come.
    const int t = frameCount - 2 * learningWindow - 2;
    if (t < historyStart)
        return;
    for (std::vector<cv::Mat>* history : {&alphas, &validStates, &betas}) {
        cv::Mat& m = (*history)[entry(t)];
        // Only a buffer nobody else holds is written again.
        if (m.u && m.u->refcount == 1 && spare_.size() < 8)
            spare_.push_back(m);
        m.release();
    }
    std::vector<double>().swap(observations[entry(t)]);
    if (t + 1 - historyStart >= historyTrimFrames)
        dropReleasedHistory(t + 1);
}

void HMMclass::dropReleasedHistory(int firstKept)
{
    const auto n = static_cast<std::ptrdiff_t>(entry(firstKept));
    alphas.erase(alphas.begin(), alphas.begin() + n);
    validStates.erase(validStates.begin(), validStates.begin() + n);
    betas.erase(betas.begin(), betas.begin() + n);
    observations.erase(observations.begin(), observations.begin() + n);
    historyStart = firstKept;
    // Every window starts at a reset at or after firstKept, and the walk back
    // over resets stops at the first one more than a window before the
    // next, so the earlier ones are never read again; the latest is kept
    // for the check of the frame after it.
    const auto kept = std::lower_bound(resetFrames.begin(), resetFrames.end() - 1, firstKept);
    resetFrames.erase(resetFrames.begin(), kept);
}

cv::Mat HMMclass::stateVector(double value)
{
    if (spare_.empty())
        return cv::Mat(numStates, 1, CV_64F, cv::Scalar(value));
    cv::Mat m = std::move(spare_.back());
    spare_.pop_back();
    m.setTo(value);
    return m;
}

double HMMclass::fObs(int state, const std::vector<double>& obs, const std::vector<BetaDistr>& models) const
{
    CV_Assert(static_cast<int>(models.size()) >= 2 * numObservations);
    int m = numStates - 1 - state;
    double numerator = 1.0, denominator = 1.0;
    // The lowest bit of the mask belongs to the last tracker.
    for (int t = numTrackers - 1; t >= 0; --t, m >>= 1) {
        const bool correct = m & 1;
        const int g = numObsPerTracker * t + (correct ? 0 : numObservations);
        for (int i = 0; i < numObsPerTracker; ++i) {
            const size_t o = static_cast<size_t>(numObsPerTracker * t + i);
            if (o >= obs.size())
                continue;
            // Keep the densities away from the poles at 0 and 1; a zero under
            // a correct-tracker model stays a zero likelihood.
            double x = obs[o];
            if (x > 0.99999)
                x = x - 1e-5;
            else if (x < 1e-5 && !correct)
                x = x + 1e-5;
            numerator *= betaDistribution(x, models[g + i]);
            denominator *= models[g + i].norm;
        }
    }
    return numerator / denominator;
}

double HMMclass::betaDistribution(double x, const BetaDistr& d) const
{
    return std::pow(x, d.a - 1) * std::pow(1 - x, d.b - 1);
}

double HMMclass::beta(double a, double b)
{
    return std::tgamma(a) * std::tgamma(b) / std::tgamma(a + b);
}

double HMMclass::computeHMMLikelihood(int index, int from, int to, const std::vector<BetaDistr>& models) const
{
    double result = 1.0;
    if (index < 0 || index >= static_cast<int>(resetFrames.size()))
        return result;
    const int k = resetFrames[index];
    if (k < from || k >= to || k < historyStart || entry(k) >= alphas.size() || entry(k) >= observations.size())
        return result;
    const cv::Mat& a = alphas[entry(k)];
    for (int j = 0; j < numStates && j < static_cast<int>(a.total()); ++j) {
        if (a.at<double>(j) > 0) {
            result *= fObs(j, observations[entry(k)], models);
            break;
        }
    }
    return result;
}

double HMMclass::windowLogLikelihood(int from, int to, const std::vector<BetaDistr>& models) const
{
    CV_Assert(from >= historyStart && entry(to) < observations.size() && entry(to) < validStates.size());
    const int n = numStates;
    auto isReset = [this](int t) { return std::binary_search(resetFrames.begin(), resetFrames.end(), t); };
    std::vector<double> prev(n, 0.0), next(n);
    prev[0] = 1.0;
    double logLikelihood = 0.0;
    for (int t = from + 1; t <= to; ++t) {
        if (isReset(t - 1)) {
            std::fill(prev.begin(), prev.end(), 0.0);
            prev[0] = 1.0;
        }
        const double* valid = validStates[entry(t)].ptr<double>();
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            next[j] = 0.0;
            if (valid[j] == 0.0)
                continue;
            double s = 0.0;
            for (int i = 0; i < n; ++i)
                s += prev[i] * transition.at<double>(i, j);
            next[j] = s * fObs(j, observations[entry(t)], models);
            sum += next[j];
        }
        if (!(sum > 0) || !std::isfinite(sum))
            return -std::numeric_limits<double>::infinity();
        logLikelihood += std::log(sum);
        for (int j = 0; j < n; ++j)
            prev[j] = next[j] / sum;
    }
    return logLikelihood;
}

void HMMclass::reestimateHMMParams()
{
    if (resetFrames.size() < 2)
        return;
    Window w;
    w.end = resetFrames.back();
    int k = static_cast<int>(resetFrames.size()) - 2;
    w.start = resetFrames[k];
    // A long stretch without detections says nothing reliable about the
    // current parameters.
    if (w.end - w.start > learningWindow)
        return;
    while (w.end - w.start < learningWindow && k > 0) {
        if (resetFrames[k] - resetFrames[k - 1] > learningWindow)
            break;
        --k;
        w.start = resetFrames[k];
    }
    w.startIndex = k;
    CV_Assert(w.start >= historyStart && entry(w.end) < alphas.size() && entry(w.end) < betas.size() &&
              entry(w.end) < validStates.size() && entry(w.end) < observations.size());
    const int len = w.end - w.start;

    for (int iteration = 0; iteration < baumWelchIterations; ++iteration) {
        if (len <= 9)
            continue;
        double oldLikelihood = computeHMMLikelihood(w.startIndex, w.start, w.end, obsModels);
        const FrameLikelihoods lik(*this, w);
        forwardPass(*this, w, lik);
        backwardPass(*this, w, lik);
        const Posteriors posteriors = statePosteriors(*this, w);
        std::vector<BetaDistr> newModels = fitObservationModels(*this, w, posteriors);
        updateTransition(*this, w, lik, posteriors);

        double newLikelihood = computeHMMLikelihood(w.startIndex, w.start, w.end, newModels);
        if (scoreWholeWindow) {
            // Both under the updated transitions, so only the models differ.
            oldLikelihood = windowLogLikelihood(w.start, w.end, obsModels);
            newLikelihood = windowLogLikelihood(w.start, w.end, newModels);
        }
        diag() << "Likelihood : " << newLikelihood << " > " << oldLikelihood << "  ??" << std::endl;
        if (newLikelihood > oldLikelihood) {
            diag() << "  -- updating beta distr. parameters." << std::endl;
            obsModels = std::move(newModels);
        }
        if (std::abs(newLikelihood - oldLikelihood) < 1e-42)
            break;
    }

    for (int d = 0; d < 2 * numObservations; ++d)
        diag() << "new beta " << d << " : " << obsModels[d].a << ", " << obsModels[d].b << std::endl;
}
