// OpenCV's trackers as peers of the runner.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "tools/eval/trackers.h"

namespace {

// The pixel rectangle under a region, kept inside the image.
cv::Rect pixel_rect(const Polygon& region, const cv::Size& size)
{
    // Rounds outwards, so the pixel rectangle covers the whole region: x = 10.3 with width 5.2
    // spans 10.3 to 15.5 and becomes 10 to 16, six pixels wide.
    const cv::Rect2d b = polygon_bounds(region);
    const int x0 = static_cast<int>(std::floor(b.x));
    const int y0 = static_cast<int>(std::floor(b.y));
    const int x1 = static_cast<int>(std::ceil(b.x + b.width));
    const int y1 = static_cast<int>(std::ceil(b.y + b.height));
    // The intersection is an empty rectangle when the two do not meet, so a region wholly outside
    // the image, or an empty polygon with its zero bounds, fails the size check below.
    const cv::Rect r = cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(cv::Point(0, 0), size);
    if (r.width < 2 || r.height < 2)
        throw std::runtime_error("the initial region lies outside the image");
    return r;
}

// The trackers of OpenCV's main tracking interface.
class ModernPeer : public Tracker {
public:
    using Factory = cv::Ptr<cv::Tracker> (*)();
    explicit ModernPeer(Factory factory) : factory_(factory) {}

    void init(const cv::Mat& image, const std::string&, const Polygon& region, bool) override
    {
        // A new tracker for each initialisation, so nothing learnt before a reset carries over.
        // Until the first init the pointer is null, so track() must come after it.
        tracker_ = factory_();
        tracker_->init(image, pixel_rect(region, image.size()));
    }

    Polygon track(const cv::Mat& image, const std::string&) override
    {
        cv::Rect r;
        // On false the rectangle holds no usable answer; the empty polygon reports "no region".
        if (!tracker_->update(image, r))
            return {};
        return rect_polygon(r.x, r.y, r.width, r.height);
    }

private:
    Factory factory_;
    cv::Ptr<cv::Tracker> tracker_;
};

// The older trackers that live on in cv::legacy.
class LegacyPeer : public Tracker {
public:
    using Factory = cv::Ptr<cv::legacy::Tracker> (*)();
    explicit LegacyPeer(Factory factory) : factory_(factory) {}

    void init(const cv::Mat& image, const std::string&, const Polygon& region, bool) override
    {
        tracker_ = factory_();
        // The legacy init reports refusal by its return value, where the main interface returns
        // nothing, so it is turned into an exception here. The region is still rounded to whole
        // pixels first, although this interface takes doubles.
        if (!tracker_->init(image, cv::Rect2d(pixel_rect(region, image.size()))))
            throw std::runtime_error("initialisation failed");
    }

    Polygon track(const cv::Mat& image, const std::string&) override
    {
        cv::Rect2d r;
        if (!tracker_->update(image, r))
            return {};
        return rect_polygon(r.x, r.y, r.width, r.height);
    }

private:
    Factory factory_;
    cv::Ptr<cv::legacy::Tracker> tracker_;
};

// Each create() returns a pointer to its own class and has a defaulted parameter. The wrapper
// hides both, so every instance has the one signature that Factory expects.
template <typename T>
cv::Ptr<cv::Tracker> create_modern()
{
    return T::create();
}

template <typename T>
cv::Ptr<cv::legacy::Tracker> create_legacy()
{
    return T::create();
}

}  // namespace

const std::vector<std::string>& peer_names()
{
    static const std::vector<std::string> names = {"csrt", "kcf", "mil", "mosse", "medianflow", "tld", "boosting"};
    return names;
}

// Keep the names in step with peer_names(): one listed there without a branch here ends in the
// exception.
std::unique_ptr<Tracker> make_peer(const std::string& name)
{
    if (name == "csrt")
        return std::make_unique<ModernPeer>(create_modern<cv::TrackerCSRT>);
    if (name == "kcf")
        return std::make_unique<ModernPeer>(create_modern<cv::TrackerKCF>);
    if (name == "mil")
        return std::make_unique<ModernPeer>(create_modern<cv::TrackerMIL>);
    if (name == "mosse")
        return std::make_unique<LegacyPeer>(create_legacy<cv::legacy::TrackerMOSSE>);
    if (name == "medianflow")
        return std::make_unique<LegacyPeer>(create_legacy<cv::legacy::TrackerMedianFlow>);
    if (name == "tld")
        return std::make_unique<LegacyPeer>(create_legacy<cv::legacy::TrackerTLD>);
    if (name == "boosting")
        return std::make_unique<LegacyPeer>(create_legacy<cv::legacy::TrackerBoosting>);
    throw std::invalid_argument("unknown peer " + name);
}
