#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

// Brute-force nearest neighbours of binary descriptors under the Hamming
// distance, with the results of cv::BFMatcher(cv::NORM_HAMMING) but without
// its per-pair trace region and CPU-dispatch check.

// Distance kernels: any CPU, the POPCNT instruction, AVX2 (rows of a multiple
// of 32 bytes; other widths use POPCNT).
enum class HammingKernel { plain, popcnt, avx2 };

// Whether this CPU runs the kernel; the best one it runs.
bool hammingKernelAvailable(HammingKernel kernel);
HammingKernel bestHammingKernel();

// For each query row (CV_8U, the train's width), the nearest train row; of
// equally near rows the first. matches[i] is (i, row, image 0, distance).
// No matches when either set is empty.
void matchHamming(const cv::Mat& query, const cv::Mat& train, std::vector<cv::DMatch>& matches);
// The same with a given (available) kernel.
void matchHamming(const cv::Mat& query, const cv::Mat& train, std::vector<cv::DMatch>& matches,
                  HammingKernel kernel);

// A cv::BFMatcher(NORM_HAMMING, false) whose single-neighbour searches without
// masks over one train set go through matchHamming; everything else is the
// base class's.
class HammingMatcher : public cv::BFMatcher {
public:
    HammingMatcher() : cv::BFMatcher(cv::NORM_HAMMING, false) {}
    cv::Ptr<cv::DescriptorMatcher> clone(bool emptyTrainData = false) const override;

protected:
    void knnMatchImpl(cv::InputArray queryDescriptors, std::vector<std::vector<cv::DMatch>>& matches, int k,
                      cv::InputArrayOfArrays masks = cv::noArray(), bool compactResult = false) override;
};
