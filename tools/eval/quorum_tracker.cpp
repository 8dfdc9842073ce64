// The built-in Quorum of the tools: a thin adapter over quorum::Tracker, the
// same public API the server and applications use.
#include "tools/eval/trackers.h"

#ifdef QUORUM_HAS_CORE

#include <fstream>

#include "quorum/tracker.h"

namespace {

// Its diagnostics go to a log of its own, so sequences run side by side do
// not interleave theirs and the user's terminal stays readable.
class QuorumTracker : public Tracker {
public:
    QuorumTracker(const std::string& configFile, const std::string& logPath)
        : log_(logPath), tracker_(options(configFile, &log_))
    {
    }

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
    static quorum::Tracker::Options options(const std::string& configFile, std::ostream* log)
    {
        quorum::Tracker::Options o;
        o.configFile = configFile;
        o.diagnostics = log;
        return o;
    }

    std::ofstream log_;  // before the tracker, which writes to it until it is gone
    quorum::Tracker tracker_;
};

}  // namespace

bool have_quorum() { return true; }

std::unique_ptr<Tracker> make_quorum(const std::string& configFile, const std::string& logPath)
{
    return std::make_unique<QuorumTracker>(configFile, logPath);
}

#else

#include <stdexcept>

bool have_quorum() { return false; }

std::unique_ptr<Tracker> make_quorum(const std::string&, const std::string&)
{
    throw std::logic_error("this build has no Quorum core");
}

#endif
