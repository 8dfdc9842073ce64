// The colour tracker's weighted three-channel histogram and its similarity.
#include "src/colortracker/histogram.h"

#include <algorithm>
#include <cmath>

// Accumulates weighted colour samples into joint bins and rescales them to sum 1, so that
// histograms of different areas compare directly. The bins stay empty until prepareInsert sizes
// them and fixes the width that binIndex divides by, so it must run before a bin is written.
// Similarity, blending and weighting then work bin by bin on the stored values, whatever the
// colours were.
Histogram::Histogram(int bins, int range) : binsPerDim(bins), valueRange(range) {}

bool Histogram::prepareInsert()
{
    // Fewer values than bins per channel would give a bin width of 0.
    if (binsPerDim <= 0 || valueRange < binsPerDim)
        return false;
    const size_t bins = static_cast<size_t>(binsPerDim) * binsPerDim * binsPerDim;
    // Growing keeps the bins already filled, so repeated insertions accumulate unless the caller
    // clears first.
    if (data.size() < bins)
        data.resize(bins, 0.0);
    binWidth = valueRange / binsPerDim;
    invBinWidth = 1.0f / static_cast<float>(binWidth);
    binShift_ = -1;
    // 256 values in 16 bins give width 16 and shift 4. With 10 bins the width is 25, the shift
    // stays -1 and binIndex multiplies instead; value 255 then lands on index 10 and is rejected.
    for (int shift = 0; shift < 31 && (1 << shift) <= binWidth; ++shift)
        if ((1 << shift) == binWidth)
            binShift_ = shift;
    return true;
}

void Histogram::insertValues(const std::vector<int>& first, const std::vector<int>& second,
                             const std::vector<int>& third, const std::vector<double>& weights)
{
    if (!prepareInsert())
        return;
    const size_t n = std::min(first.size(), std::min(second.size(), third.size()));
    const bool weighted = weights.size() == first.size();
    for (size_t i = 0; i < n; ++i) {
        const int bin = binIndex(first[i], second[i], third[i]);
        if (bin >= 0)
            data[bin] += weighted ? weights[i] : 1.0;
    }
    normalize();
}

void Histogram::normalize()
{
    double sum = 0;
    for (double v : data)
        sum += v;
    // Written negated so that a NaN sum also leaves the bins alone.
    if (!(sum > 0))
        return;
    for (double& v : data)
        v /= sum;
}

void Histogram::clear() { std::fill(data.begin(), data.end(), 0.0); }

double Histogram::computeSimilarity(const Histogram* other) const
{
    const size_t n = std::min(data.size(), other->data.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += std::sqrt(data[i] * other->data[i]);
    return sum;
}

void Histogram::addExpHist(double alpha, const Histogram& other)
{
    if (data.empty() || data.size() != other.data.size())
        return;
    // If both sides sum to 1, so does the blend, hence no normalize here.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (1 - alpha) * data[i] + alpha * other.data[i];
}

double Histogram::getMin() const
{
    double minimum = 1;
    for (double v : data)
        if (v != 0 && v < minimum)
            minimum = v;
    return minimum;
}

void Histogram::transformByWeight(double x)
{
    for (double& v : data)
        v = v > 0 ? std::min(1.0, x / v) : 1.0;
}

// Bins 0.1 and 0.4 become weights 1 and 0.25: the rarest colour present keeps full weight, as do
// empty bins.
void Histogram::transformToWeights() { transformByWeight(getMin()); }

void Histogram::multiplyByWeights(const Histogram* weights)
{
    const size_t n = std::min(data.size(), weights->data.size());
    for (size_t i = 0; i < n; ++i)
        data[i] *= weights->data[i];
    normalize();
}
