// The built-in Quorum of the tools: a thin adapter over quorum::Tracker, the
// same public API the server and applications use.
#include "tools/eval/trackers.h"

#ifdef QUORUM_HAS_CORE

#include <fstream>

#include "quorum/tracker.h"

namespace {

// The explanation is copied case by case; both records keep the same order.
static_assert(static_cast<int>(FrameExplanation::Detection::Skipped) ==
                  static_cast<int>(quorum::Explanation::Detection::Skipped) &&
              static_cast<int>(FrameExplanation::Detection::Accepted) ==
                  static_cast<int>(quorum::Explanation::Detection::Accepted) &&
              static_cast<int>(FrameExplanation::Source::Previous) ==
                  static_cast<int>(quorum::Explanation::Source::Previous) &&
              static_cast<int>(FrameExplanation::Source::Trackers) ==
                  static_cast<int>(quorum::Explanation::Source::Trackers));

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
        output_ = result.found ? Polygon(result.polygon.begin(), result.polygon.end()) : Polygon();
        return output_;
    }

    bool explain(FrameExplanation& out) const override
    {
        const quorum::Explanation e = tracker_.explanation();
        auto polygon = [](const quorum::Result& r) {
            return r.found ? Polygon(r.polygon.begin(), r.polygon.end()) : Polygon();
        };
        for (int k = 0; k < 3; ++k)
            out.trackers[k] = polygon(e.trackers[k]);
        out.detection = polygon(e.detection);
        out.output = output_;
        out.detectionUse = static_cast<FrameExplanation::Detection>(e.detectionUse);
        out.source = static_cast<FrameExplanation::Source>(e.source);
        out.chosen = e.chosen;
        out.hmmState = e.hmmState;
        out.marginals = e.marginals;
        return true;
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
    Polygon output_;  // the last update's answer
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
