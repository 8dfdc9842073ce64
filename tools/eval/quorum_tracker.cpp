#include "tools/eval/trackers.h"

#ifdef QUORUM_HAS_CORE

#include "src/core.h"
#include "src/properties.h"
#include "src/region.h"

namespace {

// Quorum in this process. Its diagnostics go to std::cout, which the runner
// sends away from the user's terminal while it runs.
class QuorumTracker : public Tracker {
public:
    explicit QuorumTracker(const std::string& configFile)
    {
        if (!configFile.empty())
            properties_ = Properties(configFile);
    }

    void init(const cv::Mat& image, const std::string&, const Polygon& region, bool) override
    {
        BBox box = polygon_to_bbox(region);
        // Core keeps no state between sequences, so a restart is a new Core.
        core_ = std::make_unique<Core>();
        image_ = image;
        core_->init(image_, box, properties_);
    }

    Polygon track(const cv::Mat& image, const std::string&) override
    {
        image_ = image;
        BBox box = core_->track(image_);
        if (box.isNull())
            return {};
        const std::vector<cv::Point_<float>> points = bbox2votpolygon(box);
        return Polygon(points.begin(), points.end());
    }

private:
    Properties properties_;
    std::unique_ptr<Core> core_;
    cv::Mat image_;  // Core takes a non-const frame; this header shares the caller's pixels
};

}  // namespace

bool have_quorum() { return true; }

std::unique_ptr<Tracker> make_quorum(const std::string& configFile)
{
    return std::make_unique<QuorumTracker>(configFile);
}

#else

#include <stdexcept>

bool have_quorum() { return false; }

std::unique_ptr<Tracker> make_quorum(const std::string&)
{
    throw std::logic_error("this build has no Quorum core");
}

#endif
