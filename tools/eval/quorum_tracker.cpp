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

    void init(const cv::Mat& image, const std::string&, const Polygon& region) override
    {
        BBox box;
        if (region.size() == 4) {
            std::vector<cv::Point_<float>> points(region.begin(), region.end());
            box = votpolygon2bbox(points);
        } else {
            const cv::Rect2d r = polygon_bounds(region);
            box.tl = cv::Point2f(r.x, r.y);
            box.tr = cv::Point2f(r.x + r.width, r.y);
            box.bl = cv::Point2f(r.x, r.y + r.height);
            box.br = cv::Point2f(r.x + r.width, r.y + r.height);
        }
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

    bool explain(FrameExplanation& out) const override
    {
        if (!core_ || core_->boxes.size() != 4)
            return false;
        auto polygon = [](const BBox& box) {
            if (box.isNull())
                return Polygon();
            const std::vector<cv::Point_<float>> points = bbox2votpolygon(box);
            return Polygon(points.begin(), points.end());
        };
        out.detection = polygon(core_->boxes[0]);
        for (int k = 0; k < 3; ++k) {
            out.trackers[k] = polygon(core_->boxes[k + 1]);
            out.marginals[k] = core_->hmm.marginalProb[k];
        }
        out.output = polygon(core_->lastOutput);
        out.decision = core_->explanation;
        // The core numbers the HMM's mask with the first tracker highest.
        out.hmmState = 0;
        for (int k = 0; k < 3; ++k)
            out.hmmState |= ((core_->hmm.currentState >> (2 - k)) & 1) << k;
        return true;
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
