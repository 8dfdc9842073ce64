#pragma once

#include <vector>

#include <opencv2/core.hpp>

// A region as the vertices of a polygon (x right, y down, pixels); pixel
// (i, j) covers the unit square from (i, j) to (i + 1, j + 1). An empty
// polygon means "no region".
using Polygon = std::vector<cv::Point2d>;

// The rectangle x, y, w, h as a polygon, clockwise on screen from top-left.
Polygon rect_polygon(double x, double y, double w, double h);

// Absolute area.
double polygon_area(const Polygon& p);

// Mean of the vertices (the centre of a rectangle or parallelogram).
cv::Point2d polygon_centre(const Polygon& p);

// Smallest axis-aligned rectangle holding every vertex.
cv::Rect2d polygon_bounds(const Polygon& p);

bool polygon_convex(const Polygon& p);

// Intersection over union, exact for any coordinates (negative ones too).
// One of the two polygons is the clip region and must be convex: when neither
// is, the convex hull of the second stands in for it. 0 for an empty or
// degenerate polygon.
double polygon_overlap(const Polygon& a, const Polygon& b);
