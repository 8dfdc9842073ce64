#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

// A box as four corners (x right, y down, pixels); it may be rotated or
// sheared. The all-zero box means "no box".
struct BBox {
    cv::Point_<float> tl;
    cv::Point_<float> tr;
    cv::Point_<float> bl;
    cv::Point_<float> br;

    // Only tl and br are looked at; a NaN coordinate makes the box not null.
    bool isNull() const { return tl.x == 0 && tl.y == 0 && br.x == 0 && br.y == 0; }

    // Moves every coordinate towards `other`: weight 1 copies it, 0 keeps this.
    void averageWithBBox(const BBox& other, double weight)
    {
        auto blend = [weight](float mine, float theirs) {
            return static_cast<float>(weight * theirs) + static_cast<float>((1.0 - weight) * mine);
        };
        cv::Point_<float>* mine[4] = {&tl, &tr, &bl, &br};
        const cv::Point_<float>* theirs[4] = {&other.tl, &other.tr, &other.bl, &other.br};
        for (int i = 0; i < 4; ++i) {
            mine[i]->x = blend(mine[i]->x, theirs[i]->x);
            mine[i]->y = blend(mine[i]->y, theirs[i]->y);
        }
    }

    // Replaces the box by its bounding rectangle. With `shrink`, a rotated box
    // is shrunk about its centre so the rectangle does not grow by the
    // corners a rotation sweeps out (factor 1 upright, 0.8 at 45 degrees).
    void convertToAxisAlignBBox(bool shrink)
    {
        if (tl.x == bl.x && tl.y == tr.y && tr.x == br.x && bl.y == br.y)
            return;

        float dx, dy;
        if (tl.y <= bl.y) {
            dx = bl.x - tl.x;
            dy = bl.y - tl.y;
        } else {
            dx = tl.x - bl.x;
            dy = tl.y - bl.y;
        }
        const double length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
        const float cosine = static_cast<float>(dx / length);
        const double angle = std::acos(static_cast<double>(cosine));

        const float minX = std::min(std::min(tl.x, tr.x), std::min(bl.x, br.x));
        const float maxX = std::max(std::max(tl.x, tr.x), std::max(bl.x, br.x));
        const float minY = std::min(std::min(tl.y, tr.y), std::min(bl.y, br.y));
        const float maxY = std::max(std::max(tl.y, tr.y), std::max(bl.y, br.y));
        tl = {minX, minY};
        tr = {maxX, minY};
        bl = {minX, maxY};
        br = {maxX, maxY};
        if (!shrink)
            return;

        // The degree conversion uses 3.14 (as a float), not pi.
        const double degrees = angle * 180.0 / static_cast<double>(3.14f);
        double s = 1.0 - std::abs(degrees - 90.0) * 0.004444444444444444;
        if (s < 0.8)
            s = (0.8 - s) + 0.8;

        const cv::Point_<float> centre(static_cast<float>((tl.x + tr.x + bl.x + br.x) * 0.25),
                                       static_cast<float>((tl.y + tr.y + bl.y + br.y) * 0.25));
        for (cv::Point_<float>* p : {&tl, &tr, &bl, &br}) {
            const float ox = p->x - centre.x;
            const float oy = p->y - centre.y;
            const double w = 1.0;
            p->x = centre.x + static_cast<float>((s * ox) / w);
            p->y = centre.y + static_cast<float>((s * oy) / w);
        }
    }

    // Strictly inside the outline tl, bl, br, tr: points on an edge are not.
    bool contains(const cv::Point_<float>& p) const
    {
        const cv::Point_<float> outline[5] = {tl, bl, br, tr, tl};
        for (int i = 0; i < 4; ++i) {
            const cv::Point_<float>& a = outline[i];
            const cv::Point_<float>& b = outline[i + 1];
            const float v = a.x * b.y + b.x * p.y + p.x * a.y - a.y * b.x - b.y * p.x - p.y * a.x;
            if (!(v < 0))
                return false;
        }
        return true;
    }

    // Intersection over union of the two (convex) quadrilaterals. With
    // `imageQuadrantOnly`, edge crossings left of or above the image are
    // dropped, as the first release did (boxes across those borders then
    // overlap too little); it is kept only to reproduce that release.
    double overlapGeneral(const BBox& other, bool imageQuadrantOnly = false) const
    {
        // On the stack: it runs several times a frame. Each point set has a
        // slot more than its points for polygonAreaIn to close it.
        const Outline mine = outline();
        const Outline theirs = other.outline();
        cv::Point_<float> cut[4 * (2 + 4) + 1];
        size_t n = 0;
        for (int i = 0; i < 4; ++i) {
            if (other.contains(mine[i]))
                cut[n++] = mine[i];
            if (contains(theirs[i]))
                cut[n++] = theirs[i];
            for (int j = 0; j < 4; ++j) {
                cv::Point_<float> p;
                if (crossing(mine[i], mine[i + 1], theirs[j], theirs[j + 1], imageQuadrantOnly, p))
                    cut[n++] = p;
            }
        }
        Outline a = mine, b = theirs;
        const double inter = polygonAreaIn(cut, n);
        return inter / (polygonAreaIn(a.data(), 4) + polygonAreaIn(b.data(), 4) - inter);
    }

    // Shoelace area after ordering the vertices by decreasing angle about
    // their centroid; sorts `pts` in place and appends its first point.
    static double polygonArea(std::vector<cv::Point_<float>>& pts)
    {
        const size_t n = pts.size();
        pts.emplace_back();
        const double area = polygonAreaIn(pts.data(), n);
        // Only a sorted outline is closed (NaN means a vertex was not finite).
        if (n < 3 || std::isnan(area))
            pts.pop_back();
        return area;
    }

    // The same for the n points at pts, with room for one more: sorts them
    // and closes the outline at pts[n], both unless n < 3 or a vertex is not
    // finite.
    static double polygonAreaIn(cv::Point_<float>* pts, size_t n)
    {
        if (n < 3)
            return 0.0;
        float sx = 0, sy = 0;
        for (size_t k = 0; k < n; ++k) {
            const cv::Point_<float>& p = pts[k];
            // A NaN vertex has no angle; sorting it would be undefined.
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return std::numeric_limits<double>::quiet_NaN();
            sx += p.x;
            sy += p.y;
        }
        const float inv = 1.0f / static_cast<float>(n);
        const cv::Point_<float> c(sx * inv, sy * inv);
        std::sort(pts, pts + n, [c](const cv::Point_<float>& a, const cv::Point_<float>& b) {
            const float ax = a.x - c.x, ay = a.y - c.y, bx = b.x - c.x, by = b.y - c.y;
            const double angA = std::atan2(static_cast<double>(ay), static_cast<double>(ax));
            const double angB = std::atan2(static_cast<double>(by), static_cast<double>(bx));
            if (angA != angB)
                return angA > angB;
            return ax > bx;
        });
        pts[n] = pts[0];
        double sum = 0;
        for (size_t k = 0; k < n; ++k)
            sum += pts[k].x * pts[k + 1].y - pts[k].y * pts[k + 1].x;
        return std::abs(sum) * 0.5;
    }

private:
    using Outline = std::array<cv::Point_<float>, 5>;
    // Closed outline tl, bl, br, tr, tl.
    Outline outline() const { return {tl, bl, br, tr, tl}; }

    // Crossing of the lines through p1p2 and p3p4, kept only when it lies on
    // both segments (0.01 tolerance); parallel lines have none. With
    // `imageQuadrantOnly`, also only when it is not left of or above the image.
    static bool crossing(const cv::Point_<float>& p1, const cv::Point_<float>& p2, const cv::Point_<float>& p3,
                         const cv::Point_<float>& p4, bool imageQuadrantOnly, cv::Point_<float>& out)
    {
        const float x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
        const float x3 = p3.x, y3 = p3.y, x4 = p4.x, y4 = p4.y;
        const float den = (y1 - y2) * (x4 - x3) - (x2 - x1) * (y3 - y4);
        if (den == 0)
            return false;
        const float a = y4 * x3 - x4 * y3;
        const float b = x1 * y2 - y1 * x2;
        const float x = ((x2 - x1) * a - (x4 - x3) * b) / den;
        const float y = ((y3 - y4) * b - a * (y1 - y2)) / den;
        const float tol = 0.01f;
        auto within = [tol](float v, float e1, float e2) {
            return v >= std::min(e1, e2) - tol && v <= std::max(e1, e2) + tol;
        };
        if (imageQuadrantOnly && !(x >= 0 && y >= 0))
            return false;
        if (within(x, x1, x2) && within(x, x3, x4) && within(y, y1, y2) && within(y, y3, y4)) {
            out = {x, y};
            return true;
        }
        return false;
    }

};
