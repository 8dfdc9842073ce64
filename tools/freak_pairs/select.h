#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Picks FREAK comparison pairs from training bits (one row per keypoint, one
// CV_8U column of 0/1 per candidate pair): candidates ranked by |mean - 0.5|
// ascending (stable, ties by index), accepted while their largest absolute
// Pearson correlation with the accepted ones stays below a threshold that starts
// at 0.7 and rises by 0.05 until `count` are found. Returns the accepted indices
// in acceptance order, and the threshold that gave them.
std::vector<int> selectPairs(const cv::Mat& bits, int count, double& threshold);
