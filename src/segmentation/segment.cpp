// Colour segmentation: foreground and background histograms of a target and
// the posteriors they give each pixel.
#include "src/segmentation/segment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "src/check.h"

namespace {

// Crops to `rect` and resizes bilinearly to `size`, as CV_64F when `toDouble`.
cv::Mat workingCopy(const cv::Mat& image, const cv::Rect& rect, const cv::Size& size, bool toDouble)
{
    cv::Mat crop = image(rect);
    if (toDouble && crop.depth() != CV_64F)
        crop.convertTo(crop, CV_64F);
    cv::Mat out;
    cv::resize(crop, out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

// Foreground posterior from the two likelihoods and priors, the background
// term weighted by the ring ratio r. A resampled colour can be missing from
// both histograms; its 0 / 0 would turn into NaN and spread over the whole
// map through the smoothing, so such a pixel counts as equally likely under
// both (only its priors decide), and as 0.5 when the priors are both 0 too.
cv::Mat posteriorOfForeground(const cv::Mat& fgLikelihood, const cv::Mat& bgLikelihood, const cv::Mat& fgPrior,
                              const cv::Mat& bgPrior, double r)
{
    const double scaleF = 1.0 / (1 + r);
    cv::Mat post(fgLikelihood.size(), CV_64F);
    for (int y = 0; y < post.rows; ++y) {
        const double* lf = fgLikelihood.ptr<double>(y);
        const double* lb = bgLikelihood.ptr<double>(y);
        const double* qf = fgPrior.ptr<double>(y);
        const double* qb = bgPrior.ptr<double>(y);
        double* out = post.ptr<double>(y);
        for (int x = 0; x < post.cols; ++x) {
            double f = lf[x] * qf[x] * scaleF;
            double b = lb[x] * qb[x] * r;
            if (f + b == 0.0) {
                f = qf[x] * scaleF;
                b = qb[x] * r;
            }
            out[x] = f + b == 0.0 ? 0.5 : f / (f + b);
        }
    }
    return post;
}

} // namespace

// Without a ring beyond the box on any side there is no background to learn.
bool Segment::Layout::usable() const
{
    const bool hasRing = ox1 < x1 || oy1 < y1 || ox2 > x2 + 1 || oy2 > y2 + 1;
    return w > 0 && h > 0 && hasRing;
}

Segment::Layout Segment::layout(int cols, int rows, int x1, int y1, int x2, int y2)
{
    Layout g;
    g.x1 = std::min(std::max(x1, 0), cols - 1);
    g.x2 = std::min(std::max(x2, 0), cols - 1);
    g.y1 = std::min(std::max(y1, 0), rows - 1);
    g.y2 = std::min(std::max(y2, 0), rows - 1);
    g.w = g.x2 - g.x1;
    g.h = g.y2 - g.y1;

    g.ox1 = std::max(g.x1 - g.w / 3, 0);
    g.oy1 = std::max(g.y1 - g.h / 3, 0);
    g.ox2 = std::min(g.x2 + g.w / 3 + 1, cols);
    g.oy2 = std::min(g.y2 + g.h / 3 + 1, rows);

    g.working = cv::Size(0, 0);
    g.ringRatio = 0.0;
    if (g.w <= 0 || g.h <= 0)
        return g;
    // A sliver far longer than wide still keeps one working pixel across.
    const double f = std::min(1.0, std::sqrt(1000.0 / (static_cast<double>(g.w) * g.h)));
    g.working = cv::Size(std::max(static_cast<int>(g.w * f), 1), std::max(static_cast<int>(g.h * f), 1));

    const double ringW = g.ox2 - g.ox1, ringH = g.oy2 - g.oy1;
    g.ringRatio = std::sqrt((ringW * ringW + ringH * ringH) /
                            (static_cast<double>(g.w) * g.w + static_cast<double>(g.h) * g.h));
    return g;
}

// Side 2k + 1 with k about 6 % of the working width.
cv::Mat Segment::neighbourKernel(int cols)
{
    int k = static_cast<int>(std::floor(cols * 3.0 / 50.0 + 0.5));
    if (k <= 1)
        k = 1;
    const double sigma = k / 3.0;
    const double twoSigma2 = 2.0 * sigma * sigma;
    const double norm = 6.283185307179586 * sigma * sigma;
    cv::Mat kernel(2 * k + 1, 2 * k + 1, CV_64F);
    double sum = 0.0;
    for (int i = -k; i <= k; ++i) {
        double* row = kernel.ptr<double>(i + k);
        for (int j = -k; j <= k; ++j) {
            row[j + k] = std::exp(-(i * i + j * j) / twoSigma2) / norm;
            sum += row[j + k];
        }
    }
    double& centre = kernel.at<double>(k, k);
    sum -= centre;
    centre = 0.0;
    kernel *= 1.0 / sum;
    return kernel;
}

std::pair<cv::Mat, cv::Mat> Segment::computePosteriors(std::vector<cv::Mat>& imgChannels, int x1, int y1, int x2,
                                                       int y2, cv::Mat weights, cv::Mat fgPrior, cv::Mat bgPrior,
                                                       const Histogram& fgHistPrior, int numBins)
{
    QUORUM_ASSERT(imgChannels.size() > 0);

    const Layout g = layout(imgChannels[0].cols, imgChannels[0].rows, x1, y1, x2, y2);
    // No area to segment, or no ring to learn the background from: there is
    // nothing sound to return, and the caller does without the segmentation.
    if (!g.usable())
        return {cv::Mat(), cv::Mat()};

    const int dims = static_cast<int>(imgChannels.size());
    Histogram fgHist = (fgHistPrior.numBins == numBins && fgHistPrior.numDims == dims) ? fgHistPrior
                                                                                        : Histogram(dims, numBins);
    fgHist.extractForegroundHistogram(imgChannels, weights, weights.cols > 0, g.x1, g.y1, g.x2, g.y2);
    Histogram bgHist(dims, numBins);
    bgHist.extractBackGroundHistogram(imgChannels, g.x1, g.y1, g.x2, g.y2, g.ox1, g.oy1, g.ox2, g.oy2);

    const cv::Size working = g.working;
    const cv::Rect roi(g.x1, g.y1, g.w, g.h);

    std::vector<cv::Mat> channels(imgChannels.size());
    for (size_t j = 0; j < channels.size(); ++j)
        channels[j] = workingCopy(imgChannels[j], roi, working, false);
    cv::Mat fgPriorW = fgPrior.cols > 0 ? workingCopy(fgPrior, roi, working, true) : cv::Mat(working, CV_64F, 0.5);
    cv::Mat bgPriorW = bgPrior.cols > 0 ? workingCopy(bgPrior, roi, working, true) : cv::Mat(working, CV_64F, 0.5);

    cv::Mat postF = posteriorOfForeground(fgHist.backProject(channels), bgHist.backProject(channels), fgPriorW,
                                          bgPriorW, g.ringRatio);
    cv::Mat postB = 1.0 - postF;

    const std::pair<cv::Mat, cv::Mat> seg = getRegularizedSegmentation(postF, postB, fgPriorW, bgPriorW);
    std::pair<cv::Mat, cv::Mat> result;
    cv::resize(seg.first, result.first, roi.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(seg.second, result.second, roi.size(), 0, 0, cv::INTER_LINEAR);
    return result;
}

namespace {

void smooth(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel)
{
    cv::filter2D(src, dst, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
}

// a /= (a + b) and b /= (a + b), element-wise; sum is scratch.
void normalisePair(cv::Mat& a, cv::Mat& b, cv::Mat& sum)
{
    cv::add(a, b, sum);
    cv::divide(a, sum, a);
    cv::divide(b, sum, b);
}

} // namespace

std::pair<cv::Mat, cv::Mat> Segment::getRegularizedSegmentation(cv::Mat& fgPost, cv::Mat& bgPost, cv::Mat& fgPrior,
                                                                cv::Mat& bgPrior)
{
    const cv::Mat k0 = neighbourKernel(bgPost.cols);
    cv::Mat k1 = k0.clone();
    k1.at<double>(k1.rows / 2, k1.cols / 2) = 1.0;

    const double eps = std::numeric_limits<double>::epsilon();
    cv::Mat xf, xb, sf, sb, tf, tb, uf, ub, vf, vb, sum, logs;
    double prev = std::numeric_limits<double>::max();
    for (int iter = 0; iter < 50; ++iter) {
        cv::multiply(fgPrior, fgPost, xf);
        xf += eps;
        cv::multiply(bgPrior, bgPost, xb);
        xb += eps;

        smooth(fgPrior, sf, k0);
        sf = sf.mul(fgPrior);
        smooth(bgPrior, sb, k0);
        sb = sb.mul(bgPrior);
        normalisePair(sf, sb, sum);
        smooth(sf, tf, k1);
        smooth(sb, tb, k1);

        smooth(xf, uf, k0);
        uf = uf.mul(xf);
        smooth(xb, ub, k0);
        ub = ub.mul(xb);
        normalisePair(uf, ub, sum);
        smooth(uf, vf, k1);
        smooth(ub, vb, k1);

        // Written into the priors' own buffers: the caller's matrices are updated in place.
        cv::addWeighted(vf, 0.25, tf, 0.25, 0.0, fgPrior);
        cv::addWeighted(vb, 0.25, tb, 0.25, 0.0, bgPrior);
        normalisePair(fgPrior, bgPrior, sum);

        cv::log(vf, logs);
        double logSum = cv::sum(logs)[0];
        cv::log(vb, logs);
        logSum += cv::sum(logs)[0];
        const double l = -logSum / (2.0 * vf.rows * vf.cols);
        if (std::abs(prev - l) < 0.1)
            break;
        prev = l;
    }
    return {vf, vb};
}
