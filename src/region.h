#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"

// Labels the corners of a four-point polygon by height, then by x within the
// top and bottom pairs. Sorts `points` in place.
BBox votpolygon2bbox(std::vector<cv::Point_<float>>& points);

// The box of the rectangle x, y, width, height, each truncated toward zero
// first as the server has always read a rectangle region. Worked in double,
// so no sum of coordinates overflows.
BBox rect2bbox(const cv::Rect2d& rect);

// The box a region starts a tracker from, shared by the server, the tools and
// the library: four vertices are labelled by votpolygon2bbox, any other
// count gives the box of their bounding rectangle (rect2bbox).
BBox polygon2bbox(const std::vector<cv::Point2d>& vertices);

// The corners clockwise on screen from the top-left: tl, tr, br, bl.
std::vector<cv::Point_<float>> bbox2votpolygon(const BBox& box);

// The rules an initial box and its image must meet.
constexpr int kMinImageSide = 16;      // pixels, in each direction
constexpr int kMaxRegionToImage = 2;   // the region's width and height at most this many times the image's

// Why an initial box cannot describe a target in an image of this size, or
// "" if it can: non-finite coordinates, a negative width or height, less than
// one pixel of area, no overlap with the image, a region more than
// kMaxRegionToImage times as wide or high as the image, or an image smaller
// than kMinImageSide in either direction. Shared by every path that starts a
// tracker.
std::string initialBoxError(const BBox& box, cv::Size image);
