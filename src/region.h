#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"

// Labels the corners of a four-point polygon by height, then by x within the
// top and bottom pairs. Sorts `points` in place.
BBox votpolygon2bbox(std::vector<cv::Point_<float>>& points);

// The corners clockwise on screen from the top-left: tl, tr, br, bl.
std::vector<cv::Point_<float>> bbox2votpolygon(const BBox& box);
