// The detector's numeric rules: sample sizes, inlier bounds and set weights.
#include "src/detector/rules.h"

#include <algorithm>
#include <cmath>

int distanceSampleSize(int n)
{
    return n < 1010 ? std::min(n, 100) : n / 10;
}

double modelMinInliers(int n0, int n1, int n2)
{
    // "rows / n0 > 1.5" without dividing: an empty set 0 makes every
    // non-empty set count as larger.
    double w = 1.0;
    double best = n0;
    for (int n : {n1, n2}) {
        if (n > 1.5 * n0)
            w = 0.3;
        best = std::max(best, n * w);
    }
    best = 0.1 * best;
    return best > 10 ? 10.0 : std::floor(best);
}

double setWeight(int rows, int rows0)
{
    if (rows0 == 0)
        return rows > 0 ? 0.5 : 1.0; // an infinite ratio, or none at all
    const double u = static_cast<double>(rows) / rows0;
    return u > 1 ? std::max(1.0 / u, 0.5) : 1.0;
}

bool isDistinctive(double d, double mean, double deviation, bool closerOnly)
{
    if (closerOnly && !(d < mean))
        return false;
    if (deviation == 0.0)
        return d != mean;
    const double diff = d - mean;
    return 1.0 - std::exp(-(diff * diff) / (2.0 * deviation * deviation)) > 0.99;
}

float tiltPenalty(const BBox& box)
{
    // Left edge, oriented towards larger y.
    const cv::Point2f edge = box.tl.y > box.bl.y ? box.tl - box.bl : box.bl - box.tl;
    const double length = std::sqrt(static_cast<double>(edge.x) * edge.x + static_cast<double>(edge.y) * edge.y);
    if (!(length > 0))
        return 1.0f;
    // Degrees with 3.14 for pi, so an upright edge reads 90.0456.
    const float angle = static_cast<float>(std::acos(static_cast<double>(static_cast<float>(edge.x / length))) * 180.0 /
                                           static_cast<double>(3.14f));
    const float deviation = std::abs(angle - 90.0f);
    return deviation > 20 ? deviation / 10 : 1.0f;
}
