// The segmentation's histograms: extraction and back-projection.
#include "src/segmentation/segment.h"
#include <cmath>

namespace {

// A histogram with bins, and at least numDims channels, all 8-bit and of
// channels[0]'s size, as the row walks assume.
void checkChannels(const std::vector<cv::Mat>& channels, int numDims, int numCells)
{
    // A default-constructed histogram has no cells and is stopped here. Extra channels are
    // allowed, since binOf reads only the first numDims.
    CV_Assert(numCells > 0 && !channels.empty() && static_cast<int>(channels.size()) >= numDims);
    // Equal sizes matter because the loops take their limits from channels[0] and index the other
    // channels with the same x and y.
    for (const cv::Mat& c : channels)
        CV_Assert(c.type() == CV_8UC1 && c.size() == channels[0].size());
}

// Row pointers of every channel at row y.
void channelRows(const std::vector<cv::Mat>& channels, int y, std::vector<const unsigned char*>& rows)
{
    // The caller reuses one vector for all rows, so the resize does real work only on the first.
    rows.resize(channels.size());
    for (size_t j = 0; j < channels.size(); ++j)
        rows[j] = channels[j].ptr<unsigned char>(y);
}

} // namespace

Segment::Histogram::Histogram() : numBins(0), numDims(0), numCells(0) {}

// One cell per combination of bins: 16 bins in 3 dimensions give 4096 cells. data is sized from
// the member numCells, so the class must declare numCells before data.
Segment::Histogram::Histogram(int numDims, int numBins)
    : numBins(numBins), numDims(numDims), numCells(static_cast<int>(std::pow(numBins, numDims))),
      data(numCells, 0.0), multipliers(numDims)
{
    // Place values with the first channel most significant: for 16 bins and 3 dimensions they are
    // 256, 16 and 1.
    for (int j = 0; j < numDims; ++j)
        multipliers[j] = static_cast<int>(std::pow(numBins, numDims - 1 - j));
}

int Segment::Histogram::binOf(const unsigned char* const* rows, int x) const
{
    // The factor is numBins / 256, so the largest pixel value stays in range: with 16 bins, 255
    // gives 15.94 and so bin 15.
    const double binFactor = numBins * 0.00390625;
    int id = 0;
    // With 16 bins, the pixel (255, 128, 0) falls in bins 15, 8 and 0, giving 15 * 256 + 8 * 16 +
    // 0 = 3968.
    for (int j = 0; j < numDims; ++j)
        id += multipliers[j] * std::floor(rows[j][x] * binFactor);
    return id;
}

// Adds a weight per pixel, then divides by the sum of the weights added. The bins are not cleared
// first, so they sum to 1 only if they started at zero, as after construction.
void Segment::Histogram::extractForegroundHistogram(std::vector<cv::Mat>& channels, cv::Mat weights,
                                                    bool useWeights, int x1, int y1, int x2, int y2)
{
    checkChannels(channels, numDims, numCells);
    CV_Assert(!useWeights || (weights.type() == CV_64FC1 && weights.size() == channels[0].size()));
    // Epanechnikov kernel of the rectangle; its centre weight is 2 / 3.14.
    const double cx = x1 + (x2 - x1) * 0.5;
    const double cy = y1 + (y2 - y1) * 0.5;
    // The + 1 keeps the divisor above zero for a box one pixel wide, where x2 equals x1. For a
    // width of 20 the divisor is 10 * 1.4142 + 1 = 15.142.
    const double ax = 1.0 / ((x2 - x1) * 0.5 * 1.4142 + 1);
    const double ay = 1.0 / ((y2 - y1) * 0.5 * 1.4142 + 1);

    // Pixels outside the image cannot be read; the rest are counted as given.
    const int xs = std::max(x1, 0), xe = std::min(x2, channels[0].cols - 1);
    // The limits are inclusive here: column x2 and row y2 belong to the box.
    const int ys = std::max(y1, 0), ye = std::min(y2, channels[0].rows - 1);

    std::vector<const unsigned char*> rows;
    double total = 0.0;
    for (int y = ys; y <= ye; ++y) {
        channelRows(channels, y, rows);
        const double* weightRow = useWeights ? weights.ptr<double>(y) : nullptr;
        const double dy2 = ((cy - y) * ay) * ((cy - y) * ay);
        for (int x = xs; x <= xe; ++x) {
            double weight;
            if (useWeights) {
                weight = weightRow[x];
            } else {
                const double d2 = ((cx - x) * ax) * ((cx - x) * ax) + dy2;
                // Beyond the kernel's radius the formula would turn negative, so the weight is
                // held at 0.
                weight = d2 <= 1.0 ? (1.0 - d2) * 0.6369426751592356 : 0.0;
            }
            data[binOf(rows.data(), x)] += weight;
            total += weight;
        }
    }
    // Nothing added: keep the bins rather than turn them into 0 / 0.
    if (total == 0.0)
        return;
    const double scale = 1.0 / total;
    for (double& v : data)
        v *= scale;
}

// Counts the pixels of the outer box that lie outside the inner one, each with weight 1. The outer
// box excludes its right and bottom limits while the inner one includes them: outer 0 to 30 and
// inner 10 to 20 give 900 - 121 = 779 pixels.
void Segment::Histogram::extractBackGroundHistogram(std::vector<cv::Mat>& channels, int x1, int y1, int x2, int y2,
                                                    int ox1, int oy1, int ox2, int oy2)
{
    checkChannels(channels, numDims, numCells);
    const int xs = std::max(ox1, 0), xe = std::min(ox2, channels[0].cols);
    const int ys = std::max(oy1, 0), ye = std::min(oy2, channels[0].rows);

    std::vector<const unsigned char*> rows;
    double count = 0.0;
    for (int y = ys; y < ye; ++y) {
        channelRows(channels, y, rows);
        const bool rowCrossesBox = y >= y1 && y <= y2;
        for (int x = xs; x < xe; ++x) {
            if (rowCrossesBox && x >= x1 && x <= x2)
                continue;
            data[binOf(rows.data(), x)] += 1.0;
            count += 1.0;
        }
    }
    // An empty ring leaves the bins as they were instead of 0 / 0.
    if (count == 0.0)
        return;
    const double scale = 1.0 / count;
    for (double& v : data)
        v *= scale;
}

cv::Mat Segment::Histogram::backProject(std::vector<cv::Mat>& channels)
{
    checkChannels(channels, numDims, numCells);
    // Created without initial values; the loops below write every pixel.
    cv::Mat out(channels[0].size(), CV_64F);
    std::vector<const unsigned char*> rows;
    for (int y = 0; y < out.rows; ++y) {
        channelRows(channels, y, rows);
        double* o = out.ptr<double>(y);
        for (int x = 0; x < out.cols; ++x)
            o[x] = data[binOf(rows.data(), x)];
    }
    return out;
}
