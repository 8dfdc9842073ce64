// The colour tracker: mean shift over a colour histogram, with scale.
#include "src/colortracker/colortracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <opencv2/core.hpp>

namespace {

// Epanechnikov profile constant, 2 / 3.14.
constexpr double kKernel = 0.6369426751592356;

// Truncation towards zero that cannot overflow; NaN counts as far outside.
constexpr double kFar = 1e9;
int toInt(double v)
{
    if (v >= kFar)
        return static_cast<int>(kFar);
    if (v > -kFar)
        return static_cast<int>(v);
    return -static_cast<int>(kFar);
}

// A value of larger magnitude than `bound` becomes `bound` with its sign.
double limit(double v, double bound) { return std::abs(v) > bound ? std::copysign(bound, v) : v; }

bool finite(const BBox& b)
{
    return std::isfinite(b.tl.x) && std::isfinite(b.tl.y) && std::isfinite(b.br.x) && std::isfinite(b.br.y);
}

// Inclusive pixel bounds of an axis-aligned box for its histograms: the
// top-left corner clipped at 0, the bottom-right one at the last pixel.
// False when the result has no area.
bool histogramBounds(const BBox& b, const cv::Mat& plane, int& x1, int& y1, int& x2, int& y2)
{
    if (!finite(b))
        return false;
    x1 = b.tl.x > 0 ? toInt(b.tl.x) : 0;
    y1 = b.tl.y > 0 ? toInt(b.tl.y) : 0;
    x2 = toInt(std::min(b.br.x, static_cast<float>(plane.cols - 1)));
    y2 = toInt(std::min(b.br.y, static_cast<float>(plane.rows - 1)));
    return x2 > x1 && y2 > y1;
}

}  // namespace

bool ColorTracker::hasModels() const
{
    const size_t bins = static_cast<size_t>(kBins) * kBins * kBins;
    return fgModel.data.size() == bins && bgModel.data.size() == bins;
}

void ColorTracker::preprocessImage(const cv::Mat& image)
{
    planes.resize(3);
    if (image.channels() == 3) {
        // The same copy as below, by OpenCV's vectorised split.
        cv::split(image, planes);
        return;
    }
    for (cv::Mat& p : planes)
        p.create(image.size(), CV_8UC1);
    // A grey frame's one channel feeds all three planes.
    const int last = image.channels() - 1;
    const int fromTo[] = {0, 0, std::min(1, last), 1, std::min(2, last), 2};
    cv::mixChannels(&image, 1, planes.data(), 3, fromTo, 3);
}

// The pixel loops below add each pixel's weight to its bin in pixel order,
// which is what Histogram::insertValues does with the collected samples; a
// weight of 0 is left out, since adding it changes no bin (bins are never
// -0). Plane values are 0..255, inside the range of every histogram here.

void ColorTracker::extractForegroundHistogram(int x1, int y1, int x2, int y2, Histogram& hist)
{
    // A box reversed on both axes passes this test and yields an all-zero
    // histogram: its pixel loops are empty.
    if ((static_cast<double>(y2) - y1) * (static_cast<double>(x2) - x1) <= 0)
        return;
    const long long gx = (static_cast<long long>(x2) - x1) / 2;
    const long long gy = (static_cast<long long>(y2) - y1) / 2;
    const double cx = static_cast<double>(x1 + gx), cy = static_cast<double>(y1 + gy);
    const double rx = gx * 1.4142 + 1, ry = gy * 1.4142 + 1;

    hist.clear();
    if (!hist.prepareInsert())
        return;
    // Pixels outside the image have no colour; the kernel still spans the box.
    const int xa = std::max(x1, 0), xb = std::min(x2, planes[0].cols - 1);
    const int ya = std::max(y1, 0), yb = std::min(y2, planes[0].rows - 1);
    const int width = std::max(0, xb - xa + 1);
    columnTerm_.resize(width);
    for (int x = xa; x <= xb; ++x) {
        const double nx = (cx - x) / rx;
        columnTerm_[x - xa] = nx * nx;
    }
    double* bins = hist.data.data();
    for (int y = ya; y <= yb; ++y) {
        const uchar* p0 = planes[0].ptr<uchar>(y);
        const uchar* p1 = planes[1].ptr<uchar>(y);
        const uchar* p2 = planes[2].ptr<uchar>(y);
        const double ny = (cy - y) / ry;
        const double ny2 = ny * ny;
        for (int x = xa; x <= xb; ++x) {
            const double d2 = columnTerm_[x - xa] + ny2;
            if (d2 > 1)
                continue;
            const int bin = hist.binIndex(p0[x], p1[x], p2[x]);
            if (bin >= 0)
                bins[bin] += kKernel * (1 - d2);
        }
    }
    hist.normalize();
}

void ColorTracker::extractBackgroundHistogram(int x1, int y1, int x2, int y2, Histogram& hist)
{
    const long long dx = (static_cast<long long>(x2) - x1) / 2;
    const long long dy = (static_cast<long long>(y2) - y1) / 2;
    const int cols = planes[0].cols, rows = planes[0].rows;
    const int xa = static_cast<int>(std::max(0LL, x1 - dx));
    const int xb = static_cast<int>(std::min<long long>(cols, x2 + dx + 1));
    const int ya = static_cast<int>(std::max(0LL, y1 - dy));
    const int yb = static_cast<int>(std::min<long long>(rows, y2 + dy + 1));

    hist.clear();
    if (!hist.prepareInsert())
        return;
    double* bins = hist.data.data();
    auto collect = [&hist, bins](const uchar* p0, const uchar* p1, const uchar* p2, int from, int to) {
        for (int x = from; x < to; ++x) {
            const int bin = hist.binIndex(p0[x], p1[x], p2[x]);
            if (bin >= 0)
                bins[bin] += 1.0;
        }
    };
    for (int y = ya; y < yb; ++y) {
        const uchar* p0 = planes[0].ptr<uchar>(y);
        const uchar* p1 = planes[1].ptr<uchar>(y);
        const uchar* p2 = planes[2].ptr<uchar>(y);
        if (y < y1 || y > y2) {
            collect(p0, p1, p2, xa, xb);
        } else {
            // Rows through the box: only the columns left and right of it.
            collect(p0, p1, p2, xa, std::min(x1, xb));
            collect(p0, p1, p2, static_cast<int>(std::max<long long>(xa, x2 + 1LL)), xb);
        }
    }
    hist.normalize();
}

void ColorTracker::learnModels(int x1, int y1, int x2, int y2, bool resetBackground, bool updateForeground,
                               double weight)
{
    if (updateForeground) {
        extractForegroundHistogram(x1, y1, x2, y2, scratchHist);
        // A tracker that never had a target model takes this one whole.
        if (fgModel.data.empty())
            fgModel = scratchHist;
        else
            fgModel.addExpHist(weight, scratchHist);
        refWidth = x2 - x1;
        refHeight = y2 - y1;
    }
    if (resetBackground) {
        extractBackgroundHistogram(x1, y1, x2, y2, bgModel);
        Histogram weights = bgModel;
        weights.transformToWeights();
        scratchHist.multiplyByWeights(&weights);
    }
}

void ColorTracker::init(const cv::Mat& image, const BBox& box)
{
    bbox = box;
    bbox.convertToAxisAlignBBox(true);
    preprocessImage(image);
    scratchHist = Histogram(kBins, kRange);
    fgModel = Histogram(kBins, kRange);
    bgModel = Histogram(kBins, kRange);
    refWidth = refHeight = 0;

    int x1, y1, x2, y2;
    if (histogramBounds(bbox, planes[0], x1, y1, x2, y2))
        learnModels(x1, y1, x2, y2, true, true, 1.0);
}

void ColorTracker::setTrackerPosition(const BBox& box, bool resetBackground, bool updateForeground, double weight)
{
    bbox = box;
    bbox.convertToAxisAlignBBox(true);
    int x1, y1, x2, y2;
    if (histogramBounds(bbox, planes[0], x1, y1, x2, y2))
        learnModels(x1, y1, x2, y2, resetBackground, updateForeground, weight);
}

void ColorTracker::weighBins(double rhoF, double rhoB)
{
    binWeights_.resize(candidate_.data.size());
    for (size_t i = 0; i < binWeights_.size(); ++i) {
        const double pi = candidate_.data[i];
        if (!(pi > 0)) {
            // sqrt(q / 0) has no finite value whatever q and the background
            // are, so the pull is NaN and an iteration that meets such a
            // colour fails its weight-sum test.
            binWeights_[i] = {std::numeric_limits<double>::quiet_NaN(), false};
            continue;
        }
        const double wf = std::sqrt(fgModel.data[i] / pi), wb = std::sqrt(bgModel.data[i] / pi);
        double w = wf / rhoF - wb / rhoB;
        if (w < 0)
            w = 0;
        binWeights_[i] = {w, wb > wf};
    }
}

void ColorTracker::fillColumns(int xlo, int xhi, float cx, double ha, double a0)
{
    columns_.resize(xhi - xlo);
    for (int x = xlo; x < xhi; ++x) {
        const double nx = (cx - x) / ha;
        const float fx = x - cx;
        const double rx = fx / a0;
        columns_[x - xlo] = {nx * nx, fx, rx * rx};
    }
}

cv::Point ColorTracker::histMeanShiftIsotropicScale(double x1, double y1, double x2, double y2, double* scale,
                                                    int* iterations)
{
    const int cols = planes[0].cols, rows = planes[0].rows;
    const double a0 = 0.5 * (x2 - x1), b0 = 0.5 * (y2 - y1);
    const double startX = x1 + a0, startY = y1 + b0;
    // The relative radii divide by a0 and b0, and the bins of both models are
    // read at every pixel: without them there is nothing to search.
    const bool searchable = hasModels() && a0 > 0 && b0 > 0 && std::abs(startX) < kFar && std::abs(startY) < kFar;
    float cx = searchable ? static_cast<float>(startX) : 0.0f;
    float cy = searchable ? static_cast<float>(startY) : 0.0f;
    double s = 1, ex = 5, ey = 5, a = a0, b = b0;
    int count = searchable ? 15 : 0;

    for (int k = 1; searchable && k <= 15; ++k) {
        const double ha = a + ex, hb = b + ey;
        const int xlo = std::max(0, toInt(cx - ha)), xhi = std::min(cols - 1, toInt(cx + ha));
        const int ylo = std::max(0, toInt(cy - hb)), yhi = std::min(rows - 1, toInt(cy + hb));
        extractForegroundHistogram(xlo, ylo, xhi, yhi, candidate_);
        const double rhoF = candidate_.computeSimilarity(&fgModel);
        const double rhoB = candidate_.computeSimilarity(&bgModel);

        // The loop is empty whenever the window has no area, so the candidate
        // holds this window's colours whenever it is read. The pixel weights
        // depend on the colour only, so they are worked out once per bin.
        double sg = 0, sx = 0, sy = 0, sr = 0, sk = 0, sBeta = 0, sq = 0;
        if (xhi > xlo && yhi > ylo) {
            weighBins(rhoF, rhoB);
            fillColumns(xlo, xhi, cx, ha, a0);
        }
        for (int y = ylo; y < yhi; ++y) {
            const uchar* p0 = planes[0].ptr<uchar>(y);
            const uchar* p1 = planes[1].ptr<uchar>(y);
            const uchar* p2 = planes[2].ptr<uchar>(y);
            const double ny = (cy - y) / hb;
            const double ny2 = ny * ny;
            const float fy = y - cy;
            const double ry = fy / b0;
            const double ry2 = ry * ry;
            for (int x = xlo; x < xhi; ++x) {
                const Column& col = columns_[x - xlo];
                const double d2 = col.nx2 + ny2;
                if (d2 > 1)
                    continue;
                const int bin = candidate_.binIndex(p0[x], p1[x], p2[x]);
                const BinWeight& bw = binWeights_[bin];
                const double r2 = col.rx2 + ry2;
                // A colour without pull adds +-0 to each sum, which changes
                // none (a sum of these is never -0), unless its radius is
                // infinite and 0 * inf makes NaN.
                if (bw.w != 0 || !(r2 < std::numeric_limits<double>::infinity())) {
                    const double g = bw.w * kKernel;
                    sg += g;
                    sx += g * col.fx;
                    sy += g * fy;
                    sr += g * std::sqrt(r2);
                    sk += g * (1 - d2);
                }
                if (bw.background)
                    sBeta += candidate_.data[bin];
                sq += fgModel.data[bin];
            }
        }

        const float nx = static_cast<float>(cx + sx / sg), ny = static_cast<float>(cy + sy / sg);
        const double cb = limit(0.5 - sBeta / sq, 0.05);
        const double cs = limit(-std::log(s), 0.1);
        const float mx = nx - cx, my = ny - cy;
        if (mx * mx + my * my < 0.1) {
            count = k - 1;
            break;
        }
        if (!(std::isfinite(sg) && sg > 0)) {
            // Nothing to follow (for instance a window beside the image):
            // look wider once, otherwise wait out the iterations.
            if (k == 1) {
                ex *= 3;
                ey *= 3;
            }
            continue;
        }
        s = 0.7 * s + 0.3 * (cs + cb + (1 - sk / sg) * s + (sr / sg) / s);
        cx = nx;
        cy = ny;
        if (ex > 5) {
            ex /= 3;
            ey /= 3;
        }
        a = a0 * s;
        b = b0 * s;
    }

    if (scale)
        *scale = s;
    if (iterations)
        *iterations = count;
    if (!searchable)
        return {toInt(startX), toInt(startY)};
    return {toInt(cx), toInt(cy)};
}

void ColorTracker::track(const cv::Mat& image, double x1, double y1, double x2, double y2)
{
    // The previous frame keeps its buffers; the oldest ones take the new frame.
    std::swap(planes, prevPlanes);
    preprocessImage(image);

    const double w0 = x2 - x1, h0 = y2 - y1;
    if (!hasModels() || !std::isfinite(x1) || !std::isfinite(y1) || !(w0 > 0) || !(h0 > 0) || !std::isfinite(w0) ||
        !std::isfinite(h0)) {
        confidence = 0;
        return;
    }

    double s = 1;
    int it = 0;
    const cv::Point c = histMeanShiftIsotropicScale(x1, y1, x2, y2, &s, &it);
    double width = 0.3 * w0 * s + 0.7 * w0;
    double height = 0.3 * h0 * s + 0.7 * h0;

    if (std::abs(std::log(s)) > 0.05) {
        // A true scale change is undone by searching backwards on the
        // previous frame; otherwise damp it towards the reference size.
        double sb = 1;
        std::swap(planes, prevPlanes);
        histMeanShiftIsotropicScale(c.x - width / 2, c.y - height / 2, c.x + width / 2, c.y + height / 2, &sb);
        std::swap(planes, prevPlanes);
        if (std::abs(std::log(s * sb)) > 0.1) {
            const double alpha = 0.1 * refWidth / static_cast<float>(w0);
            width = alpha * refWidth + 0.1 * s * w0 + (0.9 - alpha) * w0;
            height = alpha * refHeight + 0.1 * s * h0 + (0.9 - alpha) * h0;
        }
    }

    const double hw = 0.5 * width, hh = 0.5 * height;
    const int wx1 = std::max(0, toInt(c.x - hw)), wy1 = std::max(0, toInt(c.y - hh));
    const int wx2 = std::min(planes[0].cols - 1, toInt(c.x + hw)), wy2 = std::min(planes[0].rows - 1, toInt(c.y + hh));
    bbox.tl = {static_cast<float>(c.x - hw), static_cast<float>(c.y - hh)};
    bbox.tr = {static_cast<float>(c.x + hw), static_cast<float>(c.y - hh)};
    bbox.bl = {static_cast<float>(c.x - hw), static_cast<float>(c.y + hh)};
    bbox.br = {static_cast<float>(c.x + hw), static_cast<float>(c.y + hh)};

    // A window without area has no colours to judge or learn from.
    if (wx2 <= wx1 || wy2 <= wy1) {
        confidence = 0;
        return;
    }
    extractForegroundHistogram(wx1, wy1, wx2, wy2, frameFg_);
    extractBackgroundHistogram(wx1, wy1, wx2, wy2, frameBg_);

    confidence = (1 - bgModel.computeSimilarity(&frameFg_)) * (1 - std::max(it - 3, 0) / 15.0);
    if (confidence < 0.1)
        confidence = 0;
    fgModel.addExpHist(0.02, frameFg_);
    bgModel.addExpHist(0.02, frameBg_);
}
