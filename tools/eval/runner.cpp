#include "tools/eval/runner.h"
#include "tools/eval/rand_turn.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "src/region.h"
#include "tools/eval/overlay.h"

namespace fs = std::filesystem;

namespace {

struct Active {
    std::unique_ptr<Tracker> tracker;
    Protocol protocol;
    TrackerResult result;
    std::unique_ptr<RandTurn> rand;
    bool started = false;  // the start's box has been used
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string region_line(const Polygon& region, Protocol::Outcome outcome)
{
    switch (outcome) {
    case Protocol::Outcome::Initialised:
        return "1";
    case Protocol::Outcome::Failed:
        return "2";
    case Protocol::Outcome::Skipped:
        return "0";
    case Protocol::Outcome::Tracked:
        break;
    }
    if (region.empty())
        return "0";
    std::string line;
    char number[32];
    for (const cv::Point2d& p : region) {
        std::snprintf(number, sizeof number, "%s%.4f,%.4f", line.empty() ? "" : ",", p.x, p.y);
        line += number;
    }
    return line;
}

void write_results(const fs::path& dir, const TrackerResult& r)
{
    std::ofstream regions(dir / (r.name + ".txt"));
    std::ofstream times(dir / (r.name + "_time.txt"));
    char number[32];
    for (size_t i = 0; i < r.regions.size(); ++i) {
        regions << region_line(r.regions[i], r.outcomes[i]) << '\n';
        std::snprintf(number, sizeof number, "%.6f", r.seconds[i]);
        times << number << '\n';
    }
    if (!regions || !times)
        throw InputError("cannot write the results in " + dir.string());
}

// One call into a tracker, timed (not counting its wait for its turn); an
// exception leaves no region and is kept.
template <typename Call>
bool timed_call(Active& a, double& seconds, Call call)
{
    bool ok = true;
    a.rand->run([&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            call();
        } catch (const std::exception& e) {
            if (a.result.error.empty())
                a.result.error = e.what();
            ok = false;
        }
        seconds = seconds_since(start);
    });
    return ok;
}

}  // namespace

SequenceResult run_sequence(const Sequence& sequence, const std::vector<TrackerChoice>& choices,
                            const RunOptions& options, const std::function<void()>& progress)
{
    const fs::path dir = fs::path(options.outputDir) / sequence.name / options.start.name;
    fs::create_directories(dir);
    const int length = sequence.hasTruth() ? static_cast<int>(sequence.truth.size()) : sequence.estimatedFrames;
    const int firstFrame = start_frame(options.start, length);

    std::vector<Active> active;
    for (const TrackerChoice& choice : choices) {
        Active a{make_tracker(choice, dir.string()), Protocol(options.supervised, firstFrame), TrackerResult(),
                 std::make_unique<RandTurn>()};
        a.result.name = choice.name;
        active.push_back(std::move(a));
    }

    std::unique_ptr<OverlayVideo> video;
    std::vector<std::string> names;
    for (const TrackerChoice& choice : choices)
        names.push_back(choice.name);

    FrameReader reader(sequence);
    cv::Mat frame;
    std::vector<Polygon> shown(active.size());
    std::vector<Protocol::Step> steps(active.size());
    int index = 0;
    for (;; ++index) {
        const bool truthHere = index < static_cast<int>(sequence.truth.size());
        const Polygon* truth = truthHere ? &sequence.truth[index] : nullptr;
        const Polygon* initRegion = index == 0 && !options.initialRegion.empty() ? &options.initialRegion : truth;
        const bool canInit = initRegion && !initRegion->empty();
        const bool initRectangle = initRegion == &options.initialRegion ||
                                   (truthHere && index < static_cast<int>(sequence.truthRectangle.size()) &&
                                    sequence.truthRectangle[index]);
        // Frames before a later start are not decoded unless a video shows them.
        bool needed = options.video;
        for (size_t t = 0; t < active.size(); ++t) {
            steps[t] = active[t].protocol.step(index, canInit);
            needed = needed || steps[t] != Protocol::Step::Skip;
        }
        if (!(needed ? reader.read(frame) : reader.skip()))
            break;

        for (size_t t = 0; t < active.size(); ++t) {
            Active& a = active[t];
            Polygon region;
            double seconds = 0;
            Protocol::Outcome outcome = Protocol::Outcome::Skipped;
            switch (steps[t]) {
            case Protocol::Step::Skip:
                break;
            case Protocol::Step::Init:
                region = a.started ? *initRegion : perturb(*initRegion, options.start);
                // The first box meets the server's rules before any tracker sees it.
                if (!a.started)
                    if (const std::string why = initialBoxError(polygon2bbox(region), frame.size()); !why.empty())
                        throw InputError(sequence.path + ": " + why);
                a.started = true;
                outcome = Protocol::Outcome::Initialised;
                ++a.result.scoreInput.calls;
                if (!timed_call(a, seconds, [&] { a.tracker->init(frame, reader.path(), region, initRectangle); })) {
                    a.protocol.initFailed(index);
                    region.clear();
                    outcome = Protocol::Outcome::Skipped;
                }
                break;
            case Protocol::Step::Track: {
                ++a.result.scoreInput.calls;
                timed_call(a, seconds, [&] { region = a.tracker->track(frame, reader.path()); });
                const bool scored = truth && !truth->empty();
                const double overlap = scored ? polygon_overlap(region, *truth) : std::nan("");
                outcome = a.protocol.tracked(index, overlap);
                if (scored) {
                    a.result.scoreInput.overlaps.push_back(overlap);
                    a.result.scoreInput.centreErrors.push_back(centre_error(region, *truth));
                }
                break;
            }
            }
            a.result.scoreInput.seconds += seconds;
            a.result.regions.push_back(region);
            a.result.outcomes.push_back(outcome);
            a.result.seconds.push_back(seconds);
            shown[t] = region;
        }

        if (options.video) {
            if (!video)
                video = std::make_unique<OverlayVideo>((dir / "overlay.mp4").string(), frame.size(), sequence.fps,
                                                       names, sequence.hasTruth());
            video->write(frame, index, truth ? *truth : Polygon(), shown);
        }
        if (progress)
            progress();
    }
    if (index == 0)
        throw InputError(sequence.path + ": no frame could be decoded");

    SequenceResult result;
    result.name = sequence.name;
    result.start = options.start.name;
    result.frames = index;
    result.hasTruth = sequence.hasTruth();
    if (video)
        result.videoPath = video->path();
    for (Active& a : active) {
        a.result.scoreInput.failures = a.protocol.failures();
        a.result.score = make_score(a.result.scoreInput);
        write_results(dir, a.result);
        result.trackers.push_back(std::move(a.result));
    }
    return result;
}
