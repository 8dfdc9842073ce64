// Selects the FREAK pairs from the bits of training descriptors.
#include "tools/freak_pairs/select.h"
#include <algorithm>
#include <cmath>
#include <numeric>

// Ranks the columns by how evenly they split between 0 and 1, then greedily keeps those weakly
// correlated with the ones already kept. Means, deviations and covariances are computed once, so a
// retry with a higher threshold only rereads them.
std::vector<int> selectPairs(const cv::Mat& bits, int count, double& threshold) {
    CV_Assert(bits.type() == CV_8U && bits.rows > 0 && count <= bits.cols);
    const int pairs = bits.cols;
    const double n = bits.rows;
    cv::Mat columns;
    bits.convertTo(columns, CV_64F);
    std::vector<double> mean(pairs), deviation(pairs);
    for (int p = 0; p < pairs; ++p) {
        cv::Scalar m, s;
        cv::meanStdDev(columns.col(p), m, s);
        mean[p] = m[0];
        deviation[p] = s[0];
    }
    std::vector<int> ranking(pairs);
    std::iota(ranking.begin(), ranking.end(), 0);
    std::stable_sort(ranking.begin(), ranking.end(), [&](int a, int b) {
        return std::fabs(mean[a] - 0.5) < std::fabs(mean[b] - 0.5);
    });
    // Pearson correlation of every two columns, from the centred columns.
    cv::Mat centred = columns.clone();
    for (int p = 0; p < pairs; ++p) centred.col(p) -= mean[p];
    // Dividing by n matches meanStdDev, which also divides by n, so a varying column's correlation
    // with itself is 1.
    const cv::Mat covariance = centred.t() * centred / n;
    auto correlation = [&](int a, int b) {
        // A constant column carries no information: treat it as fully correlated.
        if (deviation[a] == 0 || deviation[b] == 0) return 1.0;
        return covariance.at<double>(a, b) / (deviation[a] * deviation[b]);
    };
    // Each threshold starts from an empty list; past 1 every column passes, so the search ends for
    // a count from 1 to bits.cols.
    for (threshold = 0.7;; threshold += 0.05) {
        std::vector<int> accepted;
        for (int p : ranking) {
            double worst = 0;
            for (int q : accepted) worst = std::max(worst, std::fabs(correlation(p, q)));
            if (worst < threshold) accepted.push_back(p);
            if (static_cast<int>(accepted.size()) == count) return accepted;
        }
    }
}
