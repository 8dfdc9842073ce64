#pragma once

#include <opencv2/core.hpp>

#include "src/bbox.h"

// Small decision rules of the detector.

// Number of first-frame descriptors sampled for one model descriptor's
// distance statistics, out of n.
int distanceSampleSize(int n);

// Detection threshold, an integer 0 ... 10, from the model sizes of the sets.
double modelMinInliers(int n0, int n1, int n2);

// Weight of a correspondence of a set whose model has `rows` rows, set 0's
// having `rows0`: larger models than set 0's count at most half less.
double setWeight(int rows, int rows0);

// True when d lies more than about 3.03 deviations from the model
// descriptor's mean distance (a zero deviation accepts every d but the mean).
// `closerOnly` accepts only distances below the mean: a match much farther
// than the descriptor's typical distance is no evidence of the target.
bool isDistinctive(double d, double mean, double deviation, bool closerOnly = false);

// 1 for a box whose left edge leans at most 20 degrees, else the lean / 10.
float tiltPenalty(const BBox& box);
