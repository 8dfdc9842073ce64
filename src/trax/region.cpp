// TraX regions: their text form and their OpenCV conversions.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "src/trax/wire.h"

namespace trax {

namespace {

// Converts regions between their text form, the Region type and OpenCV's points and rectangles.
// parse_region reads a comma-separated list of numbers and picks the kind of region from an
// optional prefix and their count; format_region writes the numbers back through append_number,
// with four decimals each. Where a polygon has to become a rectangle, both format_region and
// region_to_rect use bounds().
void append_number(std::string& out, double value)
{
    // Non-finite coordinates would break clients; -0 is written as 0.
    if (!std::isfinite(value) || value == 0)
        value = 0;
    char text[400];  // enough for any finite double in fixed notation
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    out.append(text, result.ptr);
}

// Converting a double outside the range of int is undefined behaviour, so the value is clamped
// first and NaN becomes 0. The cast cuts toward zero: -7.9 gives -7, and 3e9 gives 2147483647.
int truncated(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::max(-2147483648.0, std::min(2147483647.0, value)));
}

// The region text as a reason shows it: quoted, long ones cut.
std::string shown(const std::string& text)
{
    return '"' + (text.size() > 64 ? text.substr(0, 64) + "..." : text) + '"';
}

}  // namespace

Region Region::rectangle(double x, double y, double width, double height)
{
    Region r;
    r.type = TRAX_REGION_RECTANGLE;
    r.rect = {x, y, width, height};
    return r;
}

Region Region::polygon(std::vector<cv::Point2d> points)
{
    Region r;
    r.type = TRAX_REGION_POLYGON;
    r.points = std::move(points);
    return r;
}

Region Region::special(int code)
{
    Region r;
    r.type = TRAX_REGION_SPECIAL;
    r.code = code;
    return r;
}

// Only polygons have points to give; a rectangle yields an empty vector, not its corners.
std::vector<cv::Point_<float>> region_to_points(const Region& region)
{
    std::vector<cv::Point_<float>> points;
    if (region.type == TRAX_REGION_POLYGON) {
        for (const cv::Point2d& p : region.points)
            points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    return points;
}

// Each of the four values is truncated by itself. A polygon (1.5,2) (10.9,2) (5,8.7) has bounds
// 1.5, 2, 9.4, 6.7 and gives 1, 2, 9, 6. Special and empty regions give an all-zero rectangle.
cv::Rect region_to_rect(const Region& region)
{
    cv::Rect_<double> r;
    if (region.type == TRAX_REGION_RECTANGLE)
        r = region.rect;
    else if (region.type == TRAX_REGION_POLYGON)
        r = wire::bounds(region.points);
    return {truncated(r.x), truncated(r.y), truncated(r.width), truncated(r.height)};
}

Region points_to_region(const std::vector<cv::Point_<float>>& points)
{
    std::vector<cv::Point2d> vertices;
    for (const cv::Point_<float>& p : points)
        vertices.emplace_back(p.x, p.y);
    return Region::polygon(std::move(vertices));
}

namespace wire {

// Width and height are differences of the extremes, so a single point has size zero.
cv::Rect_<double> bounds(const std::vector<cv::Point2d>& points)
{
    if (points.empty())
        return {};
    double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const cv::Point2d& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

// Returns an empty string on success and otherwise the reason; `region` is assigned only on
// success.
std::string parse_region(const std::string& text, Region& region)
{
    std::string body = text;
    int wanted = TRAX_REGION_EMPTY;
    if (text.rfind("mask:", 0) == 0)
        return "mask regions are not supported";
    if (text.rfind("rect:", 0) == 0) {
        wanted = TRAX_REGION_RECTANGLE;
        body = text.substr(5);
    } else if (text.rfind("poly:", 0) == 0) {
        wanted = TRAX_REGION_POLYGON;
        body = text.substr(5);
    }
    if (body.empty())
        return "region is empty";

    std::vector<double> v;
    bool hasNaN = false;
    // An empty token, as in "1,,2" or after a trailing comma, fails as a non-number.
    for (std::size_t begin = 0;;) {
        const std::size_t comma = body.find(',', begin);
        const std::string token = body.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        double value = 0;
        if (!parse_number(token, value))
            return "region " + shown(text) + " has a non-number " + shown(token);
        // NaN is let through here because it marks a special region, while infinity is an error in
        // any position.
        if (std::isnan(value))
            hasNaN = true;
        else if (!std::isfinite(value))
            return "region " + shown(text) + " has an infinite coordinate";
        v.push_back(value);
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }

    const std::size_t n = v.size();
    // "nan,nan,nan,-3" gives code 3. If the count is not four, or the fourth number is itself NaN,
    // the code is 0.
    if (hasNaN) {
        // Legacy form: three NaNs and the negated code.
        region = Region::special(n == 4 && !std::isnan(v[3]) ? truncated(-v[3]) : 0);
        return "";
    }
    // Four numbers are a rectangle unless "poly:" came first, and eight are a polygon of four
    // vertices unless "rect:" did. A single number is a special code, but only without a prefix.
    const bool isRectangle = n == 4 && wanted != TRAX_REGION_POLYGON;
    const bool isPolygon = n >= 6 && n % 2 == 0 && wanted != TRAX_REGION_RECTANGLE;
    if (n == 1 && wanted == TRAX_REGION_EMPTY) {
        region = Region::special(truncated(v[0]));
    } else if (isRectangle) {
        region = Region::rectangle(v[0], v[1], v[2], v[3]);
    } else if (isPolygon) {
        std::vector<cv::Point2d> points;
        for (std::size_t k = 0; k < n; k += 2)
            points.emplace_back(v[k], v[k + 1]);
        region = Region::polygon(std::move(points));
    } else {
        return "region " + shown(text) + " has " + std::to_string(n) +
               " numbers (a rectangle has 4, a polygon an even count of at least 6)";
    }
    return "";
}

std::string format_region(const Region& region)
{
    std::vector<double> values;
    if (region.type == TRAX_REGION_POLYGON && region.points.size() >= 3) {
        for (const cv::Point2d& p : region.points) {
            values.push_back(p.x);
            values.push_back(p.y);
        }
    } else {
        // Fewer than three vertices would read back as another kind of region.
        const cv::Rect_<double> r = region.type == TRAX_REGION_RECTANGLE ? region.rect
                                    : region.type == TRAX_REGION_POLYGON ? bounds(region.points)
                                                                          : cv::Rect_<double>();
        // A special or empty region has no coordinates of its own and is written as four zeros.
        values = {r.x, r.y, r.width, r.height};
    }
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ',';
        append_number(text, values[i]);
    }
    return text;
}

}  // namespace wire

}  // namespace trax
