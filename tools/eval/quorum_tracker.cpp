// The built-in Quorum of the tools: a thin adapter over quorum::Tracker, the
// same public API the server and applications use.
#include "tools/eval/trackers.h"

#ifdef QUORUM_HAS_CORE

#include <iostream>

#include "quorum/tracker.h"

namespace {

// Its diagnostics go to std::cout, which the runner sends away from the
// user's terminal while it runs.
class QuorumTracker : public Tracker {
public:
    explicit QuorumTracker(const std::string& configFile) : tracker_(options(configFile)) {}

    void init(const cv::Mat& image, const std::string&, const Polygon& region, bool) override
    {
        tracker_.init(image, region);
    }

    Polygon track(const cv::Mat& image, const std::string&) override
    {
        const quorum::Result result = tracker_.update(image);
        if (!result.found)
            return {};
        return Polygon(result.polygon.begin(), result.polygon.end());
    }

private:
    static quorum::Tracker::Options options(const std::string& configFile)
    {
        quorum::Tracker::Options o;
        o.configFile = configFile;
        o.diagnostics = &std::cout;
        return o;
    }

    quorum::Tracker tracker_;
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
