// Conversions between regions (polygons, rectangles) and the tracker's box,
// and the check of an initial box.
#include "src/region.h"

#include <algorithm>
#include <cmath>
#include <string>

BBox votpolygon2bbox(std::vector<cv::Point_<float>>& points)
{
    // Insertion sort by y alone, so points of equal y keep their order.
    for (size_t i = 1; i < points.size(); ++i) {
        const cv::Point_<float> p = points[i];
        size_t j = i;
        while (j > 0 && p.y < points[j - 1].y) {
            points[j] = points[j - 1];
            --j;
        }
        points[j] = p;
    }

    BBox box;
    if (points[1].x > points[0].x) {
        box.tl = points[0];
        box.tr = points[1];
    } else {
        box.tl = points[1];
        box.tr = points[0];
    }
    if (points[3].x > points[2].x) {
        box.br = points[3];
        box.bl = points[2];
    } else {
        box.br = points[2];
        box.bl = points[3];
    }
    return box;
}

BBox rect2bbox(const cv::Rect2d& rect)
{
    const double x = std::trunc(rect.x), y = std::trunc(rect.y);
    const double right = x + std::trunc(rect.width), bottom = y + std::trunc(rect.height);
    BBox box;
    box.tl = {static_cast<float>(x), static_cast<float>(y)};
    box.tr = {static_cast<float>(right), static_cast<float>(y)};
    box.bl = {static_cast<float>(x), static_cast<float>(bottom)};
    box.br = {static_cast<float>(right), static_cast<float>(bottom)};
    return box;
}

BBox polygon2bbox(const std::vector<cv::Point2d>& vertices)
{
    if (vertices.size() == 4) {
        std::vector<cv::Point_<float>> points;
        for (const cv::Point2d& p : vertices)
            points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        return votpolygon2bbox(points);
    }
    if (vertices.empty())
        return rect2bbox({});
    double minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;
    for (const cv::Point2d& p : vertices) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return rect2bbox({minX, minY, maxX - minX, maxY - minY});
}

std::vector<cv::Point_<float>> bbox2votpolygon(const BBox& box)
{
    return {box.tl, box.tr, box.br, box.bl};
}

std::string initialBoxError(const BBox& box, cv::Size image)
{
    // Below this the keypoint pyramid and the filters have nothing to work on.
    if (image.width < kMinImageSide || image.height < kMinImageSide)
        return "image " + std::to_string(image.width) + "x" + std::to_string(image.height) +
               " is too small to track in (at least " + std::to_string(kMinImageSide) + "x" +
               std::to_string(kMinImageSide) + " pixels)";
    const cv::Point_<float> corners[4] = {box.tl, box.tr, box.bl, box.br};
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return "initial region has non-finite coordinates";
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // A rectangle given with a negative width or height arrives with its
    // corners swapped; polygons are labelled so that this never happens.
    if (box.tr.x < box.tl.x || box.br.x < box.bl.x || box.bl.y < box.tl.y || box.br.y < box.tr.y)
        return "initial region has a negative width or height";
    // Collinear corners span an extent yet enclose nothing.
    std::vector<cv::Point_<float>> outline = {box.tl, box.bl, box.br, box.tr};
    if (!(maxX - minX >= 1) || !(maxY - minY >= 1) || !(BBox::polygonArea(outline) >= 1))
        return "initial region has no area";
    if (maxX <= 0 || maxY <= 0 || minX >= image.width || minY >= image.height)
        return "initial region lies outside the image";
    // The trackers' windows and histograms grow with the region, so one far
    // larger than the frame costs memory and time the frame cannot repay.
    // Compared in double: the extents of huge coordinates do not fit an int.
    if (static_cast<double>(maxX) - minX > kMaxRegionToImage * image.width ||
        static_cast<double>(maxY) - minY > kMaxRegionToImage * image.height)
        return "initial region is more than " + std::to_string(kMaxRegionToImage) +
               " times as wide or as high as the image";
    return "";
}
