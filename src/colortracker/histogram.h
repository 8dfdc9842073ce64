#pragma once

#include <cstddef>
#include <vector>

// Joint histogram of three-channel colours, binsPerDim bins per channel; the
// first channel varies slowest in the bin index. Samples carry weights and the
// bins are normalised to sum 1 after every insertion.
class Histogram {
public:
    std::vector<double> data;  // empty until the first insertion, then binsPerDim^3 bins
    int binsPerDim;
    int valueRange;          // channel values lie in 0 .. valueRange - 1
    int binWidth = 0;        // values per bin; 0 until the first insertion
    float invBinWidth = 0;   // 1 / binWidth; 0 until the first insertion

    Histogram(int bins, int range);

    // Adds one sample per entry of `first` onto the existing bins, then
    // normalises. The weight is weights[i] when `weights` is as long as
    // `first`, else 1. Triples outside the histogram's value range are skipped.
    void insertValues(const std::vector<int>& first, const std::vector<int>& second,
                      const std::vector<int>& third, const std::vector<double>& weights);
    // The first half of insertValues, for callers that add each sample's
    // weight to data[binIndex(...)] themselves and then normalise: sizes the
    // bins and fixes their width. False when this histogram takes no samples
    // (insertValues then changes nothing).
    bool prepareInsert();
    // Divides by the sum of the bins when that sum is positive.
    void normalize();
    // Zeroes the bins; their number stays.
    void clear();

    // Index of the bin of (a, b, c), or -1 for a triple outside the range.
    int binIndex(int a, int b, int c) const
    {
        if ((a | b | c) < 0)
            return -1;
        int ia, ib, ic;
        if (binShift_ >= 0) {
            ia = a >> binShift_;
            ib = b >> binShift_;
            ic = c >> binShift_;
        } else {
            ia = static_cast<int>(a * invBinWidth);
            ib = static_cast<int>(b * invBinWidth);
            ic = static_cast<int>(c * invBinWidth);
        }
        if (ia >= binsPerDim || ib >= binsPerDim || ic >= binsPerDim)
            return -1;
        return (ia * binsPerDim + ib) * binsPerDim + ic;
    }
    // Value of the bin of (a, b, c); 0 when there is no such bin yet.
    double getValue(int a, int b, int c) const
    {
        const int i = binIndex(a, b, c);
        return i >= 0 && static_cast<std::size_t>(i) < data.size() ? data[i] : 0.0;
    }

    // Bhattacharyya coefficient; bins missing from either side count as 0.
    double computeSimilarity(const Histogram* other) const;
    // this = (1 - alpha) * this + alpha * other, only for equal, non-zero sizes.
    void addExpHist(double alpha, const Histogram& other);
    // Smallest non-zero bin, but at most 1.
    double getMin() const;
    // Each positive bin b becomes min(1, x / b), every other bin 1.
    void transformByWeight(double x);
    void transformToWeights();
    // Multiplies bin by bin (bins without a weight keep their value), then
    // normalises.
    void multiplyByWeights(const Histogram* weights);

private:
    // log2 of a power-of-two binWidth, else -1. Multiplying by the exact
    // inverse of a power of two and truncating is the same shift.
    int binShift_ = -1;
};
