#include "src/region.h"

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

std::vector<cv::Point_<float>> bbox2votpolygon(const BBox& box)
{
    return {box.tl, box.tr, box.br, box.bl};
}
