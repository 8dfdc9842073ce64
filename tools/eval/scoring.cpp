// Scores of a tracker on a sequence: overlaps, success curve, precision.
#include "tools/eval/scoring.h"

#include <cmath>
#include <limits>
#include <numeric>

// Turns per-frame overlaps and centre errors into the figures of one Score. make_score takes a
// ScoreInput, gets the success curve, its mean and the 20-pixel precision from the helpers, then
// works out accuracy and robustness itself. Inputs of several sequences can be pooled with +=
// beforehand, so that a long sequence weighs more than a short one.
double success_threshold(int i) { return i / 20.0; }

SuccessCurve success_curve(const std::vector<double>& overlaps)
{
    SuccessCurve curve{};
    if (overlaps.empty())
        return curve;
    for (int i = 0; i < kSuccessThresholds; ++i) {
        const double t = success_threshold(i);
        // The comparison is strict, so an overlap of 0 counts at no threshold, not even 0. With
        // overlaps 0.5 and 0.8, threshold 0.5 counts just the second and gives 0.5.
        int above = 0;
        for (double o : overlaps)
            above += o > t;
        curve[i] = static_cast<double>(above) / static_cast<double>(overlaps.size());
    }
    return curve;
}

double success_auc(const SuccessCurve& curve)
{
    return std::accumulate(curve.begin(), curve.end(), 0.0) / kSuccessThresholds;
}

double precision_at(const std::vector<double>& centreErrors, double pixels)
{
    if (centreErrors.empty())
        return 0;
    int within = 0;
    for (double e : centreErrors)
        within += e <= pixels;
    return static_cast<double>(within) / static_cast<double>(centreErrors.size());
}

double centre_error(const Polygon& region, const Polygon& truth)
{
    // An infinite error exceeds every finite limit in precision_at, so such a frame counts there
    // as a miss.
    if (region.empty())
        return std::numeric_limits<double>::infinity();
    return cv::norm(polygon_centre(region) - polygon_centre(truth));
}

Score make_score(const ScoreInput& input)
{
    Score s;
    s.scoredFrames = static_cast<int>(input.overlaps.size());
    if (s.scoredFrames > 0)
        s.meanOverlap = std::accumulate(input.overlaps.begin(), input.overlaps.end(), 0.0) / s.scoredFrames;
    s.failures = input.failures;
    s.success = success_curve(input.overlaps);
    s.auc = success_auc(s.success);
    s.precision20 = precision_at(input.centreErrors, 20);
    s.calls = input.calls;
    s.seconds = input.seconds;
    double sum = 0;
    // sinceInit runs parallel to overlaps: a frame with 9 is left out, one with 10 counts.
    for (size_t i = 0; i < input.overlaps.size() && i < input.sinceInit.size(); ++i)
        if (input.sinceInit[i] >= kBurnIn) {
            sum += input.overlaps[i];
            ++s.accuracyFrames;
        }
    s.accuracy = s.accuracyFrames > 0 ? sum / s.accuracyFrames : 0;
    // 3 failures in 600 frames give 0.5.
    s.robustness = input.frames > 0 ? 100.0 * input.failures / input.frames : 0;
    return s;
}

ScoreInput& operator+=(ScoreInput& into, const ScoreInput& more)
{
    // All four vectors grow in the same order, so an index keeps naming the same frame in each.
    into.overlaps.insert(into.overlaps.end(), more.overlaps.begin(), more.overlaps.end());
    into.centreErrors.insert(into.centreErrors.end(), more.centreErrors.begin(), more.centreErrors.end());
    into.frameIndex.insert(into.frameIndex.end(), more.frameIndex.begin(), more.frameIndex.end());
    into.sinceInit.insert(into.sinceInit.end(), more.sinceInit.begin(), more.sinceInit.end());
    into.frames += more.frames;
    into.failures += more.failures;
    into.calls += more.calls;
    into.seconds += more.seconds;
    return into;
}
