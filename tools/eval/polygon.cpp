// Polygon geometry for scoring: areas, bounds and exact overlaps.
#include "tools/eval/polygon.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>


namespace {

// Shoelace formula. With y pointing down, the sign is positive for vertices clockwise on screen,
// the order rect_polygon gives: a 2 by 3 rectangle at the origin sums to 12 and returns 6.
double signed_area(const Polygon& p)
{
    double sum = 0;
    for (size_t i = 0, n = p.size(); i < n; ++i) {
        const cv::Point2d& a = p[i];
        const cv::Point2d& b = p[(i + 1) % n];
        sum += a.x * b.y - a.y * b.x;
    }
    return 0.5 * sum;
}

// Positive when b lies on the inner side of the edge from o to a of a positively oriented polygon,
// zero when it lies on the edge's line.
double cross(const cv::Point2d& o, const cv::Point2d& a, const cv::Point2d& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Sutherland-Hodgman: keeps the part of `subject` on the inner side of every
// edge of `clip` (convex, positive signed area).
Polygon clip_polygon(const Polygon& subject, const Polygon& clip)
{
    Polygon out = subject;
    Polygon in;
    for (size_t e = 0, m = clip.size(); e < m && !out.empty(); ++e) {
        const cv::Point2d& c0 = clip[e];
        const cv::Point2d& c1 = clip[(e + 1) % m];
        // The result of the previous edge becomes the input for this one; swapping reuses both
        // buffers.
        in.swap(out);
        out.clear();
        for (size_t i = 0, n = in.size(); i < n; ++i) {
            const cv::Point2d& p = in[i];
            const cv::Point2d& q = in[(i + 1) % n];
            const double dp = cross(c0, c1, p);
            const double dq = cross(c0, c1, q);
            if (dp >= 0)
                out.push_back(p);
            if ((dp >= 0) != (dq >= 0)) {
                // The edge p-q crosses the clip line. Here one of dp and dq is negative and the
                // other is not, so the divisor cannot be zero: dp = 3 and dq = -1 give t = 0.75.
                const double t = dp / (dp - dq);
                out.push_back(p + t * (q - p));
            }
        }
    }
    return out;
}

Polygon convex_hull(const Polygon& p)
{
    // cv::convexHull takes integer or single-precision points only, hence the detour through
    // float.
    std::vector<cv::Point2f> pts(p.begin(), p.end());
    std::vector<cv::Point2f> hull;
    cv::convexHull(pts, hull);
    return Polygon(hull.begin(), hull.end());
}

Polygon positively_oriented(Polygon p)
{
    if (signed_area(p) < 0)
        std::reverse(p.begin(), p.end());
    return p;
}

}  // namespace

Polygon rect_polygon(double x, double y, double w, double h)
{
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

double polygon_area(const Polygon& p) { return std::abs(signed_area(p)); }

cv::Point2d polygon_centre(const Polygon& p)
{
    cv::Point2d sum(0, 0);
    for (const cv::Point2d& v : p)
        sum += v;
    return p.empty() ? sum : sum * (1.0 / static_cast<double>(p.size()));
}

cv::Rect2d polygon_bounds(const Polygon& p)
{
    if (p.empty())
        return {};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const cv::Point2d& v : p) {
        x0 = std::min(x0, v.x);
        x1 = std::max(x1, v.x);
        y0 = std::min(y0, v.y);
        y1 = std::max(y1, v.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

bool polygon_convex(const Polygon& p)
{
    const size_t n = p.size();
    if (n < 3)
        return false;
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const double c = cross(p[i], p[(i + 1) % n], p[(i + 2) % n]);
        // Collinear or repeated vertices give no turn and are ignored. If there is no turn at all,
        // sign stays 0 and the polygon counts as not convex.
        if (c == 0)
            continue;
        const int s = c > 0 ? 1 : -1;
        if (sign != 0 && s != sign)
            return false;
        sign = s;
    }
    return sign != 0;
}

double polygon_overlap(const Polygon& a, const Polygon& b)
{
    const double areaA = polygon_area(a);
    const double areaB = polygon_area(b);
    // Written as !(area > 0) so that a NaN area is rejected too.
    if (a.size() < 3 || b.size() < 3 || !(areaA > 0) || !(areaB > 0))
        return 0;
    const Polygon* subject = &a;
    Polygon clip;
    if (polygon_convex(b)) {
        clip = positively_oriented(b);
    } else if (polygon_convex(a)) {
        clip = positively_oriented(a);
        // Intersection is symmetric, so the roles can be swapped to get a convex clip region.
        subject = &b;
    } else {
        clip = positively_oriented(convex_hull(b));
    }
    const double inter = polygon_area(clip_polygon(*subject, clip));
    // Two areas of 4 sharing 2 give 2 / (4 + 4 - 2) = 0.333.
    const double iou = inter / (areaA + areaB - inter);
    return std::clamp(iou, 0.0, 1.0);
}
