// Runs the chosen trackers over one sequence and writes their results.
#include "tools/eval/runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "src/region.h"
#include "tools/eval/explain.h"
#include "tools/eval/files.h"
#include "tools/eval/overlay.h"
#include "tools/eval/results.h"

namespace fs = std::filesystem;

namespace {

// Drives the chosen trackers through one sequence and collects their regions, times, outcomes and
// scoring inputs; an Active is one tracker's state during that pass. For each frame run_sequence
// first settles every tracker's step, then reads or skips the frame once, carries out the steps
// and adds the frame to the overlay. A non-empty result.error switches a tracker off: from the
// next frame on it gets only Skip steps, whether the error came from its construction, a call or
// its first box. After the last frame the results are scored and written, tracker by tracker.
struct Active {
    // Null when make_tracker threw. The error set at that moment keeps the steps at Skip, so the
    // pointer is not used.
    std::unique_ptr<Tracker> tracker;
    Protocol protocol;
    TrackerResult result;
    bool started = false;  // the start's box has been used
    int lastInit = 0;      // frame of the last initialisation
    std::vector<ExplainedFrame> explained{};  // per frame, with --explain
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // A steady clock does not jump when the system time is changed, so a duration cannot come out
    // negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string size_text(const cv::Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The explanation's table and timeline, each under a temporary name until
// complete, as the other result files.
void write_explanation(const fs::path& dir, const std::string& tracker, const std::string& sequence,
                       const std::vector<ExplainedFrame>& frames)
{
    const std::string csv = (dir / (tracker + "_explain.csv")).string();
    const std::string png = (dir / (tracker + "_timeline.png")).string();
    // A failed clean-up must not hide the InputError that names the file, so its code is dropped.
    // The table is committed before the timeline is begun, so it stays when the timeline fails.
    std::error_code ignored;
    if (!write_explanation_csv(temporary_path(csv), frames)) {
        fs::remove(temporary_path(csv), ignored);
        throw InputError("cannot write " + csv);
    }
    commit_file(temporary_path(csv), csv);
    if (!write_timeline(temporary_path(png), frames, tracker + " on " + sequence)) {
        fs::remove(temporary_path(png), ignored);
        throw InputError("cannot write " + png);
    }
    commit_file(temporary_path(png), png);
}

// One call into a tracker, timed. An
// exception ends the tracker's run on this sequence: it is kept as the
// tracker's error and the tracker is not called again.
template <typename Call>
bool timed_call(Active& a, double& seconds, Call call)
{
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    try {
        call();
    } catch (const std::exception& e) {
        // The first error is kept, since later ones may only follow from it.
        if (a.result.error.empty())
            a.result.error = e.what();
        ok = false;
    }
    // Taken after a throw as well, so a failing call still adds its time to the tracker's total.
    seconds = seconds_since(start);
    return ok;
}

// A fault of the sequence itself (a frame that cannot be read, or of another
// size) ends every tracker's run on it.
void fail_all(std::vector<Active>& active, const std::string& why)
{
    for (Active& a : active)
        if (a.result.error.empty())
            a.result.error = why;
}

}  // namespace

SequenceResult run_sequence(const Sequence& sequence, const std::vector<TrackerChoice>& choices,
                            const RunOptions& options, const std::function<void()>& progress)
{
    // The plain run's empty start name adds no folder level, so its files go straight into the
    // sequence's folder.
    const fs::path dir = fs::path(options.outputDir) / sequence.name / options.start.name;
    fs::create_directories(dir);
    remove_stale_temporaries(dir.string());
    const int length = sequence.hasTruth() ? static_cast<int>(sequence.truth.size()) : sequence.estimatedFrames;
    const int firstFrame = start_frame(options.start, length);

    SequenceResult result;
    result.name = sequence.name;
    result.start = options.start.name;
    result.hasTruth = sequence.hasTruth();

    std::vector<Active> active;
    for (const TrackerChoice& choice : choices) {
        Active a{nullptr, Protocol(options.supervised, firstFrame), TrackerResult()};
        a.result.name = choice.name;
        // A tracker that cannot be made does not stop the others. It is still added to `active`,
        // which keeps the indices of choices, names, steps and shown in line.
        try {
            a.tracker = make_tracker(choice, dir.string());
        } catch (const std::exception& e) {
            a.result.error = e.what();
        }
        active.push_back(std::move(a));
    }

    // Opened at the first frame to be drawn, because the frame size is not known before that.
    std::unique_ptr<OverlayVideo> video;
    const std::string videoPath = (dir / "overlay.mp4").string();
    std::vector<std::string> names;
    for (const TrackerChoice& choice : choices)
        names.push_back(choice.name);

    FrameReader reader(sequence);
    cv::Mat frame;
    cv::Size firstSize;
    std::vector<Polygon> shown(active.size());
    std::vector<Protocol::Step> steps(active.size());
    int index = 0;
    // Each break comes before the increment, so after the loop index is the number of frames
    // processed; a frame that failed to read or had the wrong size is not counted.
    for (;; ++index) {
        const bool truthHere = index < static_cast<int>(sequence.truth.size());
        const Polygon* truth = truthHere ? &sequence.truth[index] : nullptr;
        // The --box region stands in for the ground truth on frame 0 only; on later frames the
        // truth is used, and the pointer is null past its end.
        const Polygon* initRegion = index == 0 && !options.initialRegion.empty() ? &options.initialRegion : truth;
        const bool canInit = initRegion && !initRegion->empty();
        // Comparing addresses tells which source was picked: a --box region counts as a rectangle,
        // while a truth region does so only if the sequence marks it as one.
        const bool initRectangle = initRegion == &options.initialRegion ||
                                   (truthHere && index < static_cast<int>(sequence.truthRectangle.size()) &&
                                    sequence.truthRectangle[index]);
        // Frames before a later start are not decoded unless a video shows them.
        bool needed = options.video;
        for (size_t t = 0; t < active.size(); ++t) {
            // The steps of all trackers are fixed before reading, since a single one that is not
            // Skip means the frame must be decoded. With no video and every tracker failed or
            // waiting, the frame is merely skipped but still counted.
            steps[t] = active[t].result.error.empty() ? active[t].protocol.step(index, canInit) : Protocol::Step::Skip;
            needed = needed || steps[t] != Protocol::Step::Skip;
        }
        try {
            if (!(needed ? reader.read(frame) : reader.skip()))
                break;
        } catch (const InputError& e) {
            fail_all(active, e.what());
            break;
        }
        // The reference is the first frame decoded, which need not be frame 0. Messages count from
        // 1, so index 11 is reported as "frame 12".
        if (needed && firstSize.empty())
            firstSize = frame.size();
        if (needed && frame.size() != firstSize) {
            fail_all(active, "frame " + std::to_string(index + 1) + " is " + size_text(frame.size()) +
                                 " but the sequence began at " + size_text(firstSize));
            break;
        }

        for (size_t t = 0; t < active.size(); ++t) {
            Active& a = active[t];
            Polygon region;
            double seconds = 0;
            // Stays Skipped for a Skip step, a refused first box or a call that threw.
            Protocol::Outcome outcome = Protocol::Outcome::Skipped;
            std::optional<FrameExplanation> explanation;
            switch (steps[t]) {
            case Protocol::Step::Skip:
                break;
            case Protocol::Step::Init:
                // Only the first box is perturbed; a later initialisation takes the truth as it
                // is. The dereference needs a protocol that returns Init only when canInit was
                // true.
                region = a.started ? *initRegion : perturb(*initRegion, options.start);
                // The first box meets the server's rules before any tracker sees it;
                // one that does not is this tracker's error on the sequence.
                if (!a.started)
                    if (const std::string why = initialBoxError(polygon2bbox(region), frame.size()); !why.empty()) {
                        a.result.error = sequence.path + ": " + why;
                        region.clear();
                        // Leaves the switch and not the loop, so the bookkeeping below still adds
                        // an entry for this frame. No call is counted, because the tracker was
                        // never reached.
                        break;
                    }
                a.started = true;
                a.lastInit = index;
                outcome = Protocol::Outcome::Initialised;
                ++a.result.scoreInput.calls;
                // init is given the perturbed region. If it throws, the region is cleared so that
                // neither the files nor the video show a box for this frame.
                if (!timed_call(a, seconds, [&] { a.tracker->init(frame, reader.path(), region, initRectangle); })) {
                    region.clear();
                    outcome = Protocol::Outcome::Skipped;
                }
                break;
            case Protocol::Step::Track: {
                ++a.result.scoreInput.calls;
                // After a throw the region is still empty, the protocol hears nothing of the frame
                // and no overlap is recorded.
                if (!timed_call(a, seconds, [&] { region = a.tracker->track(frame, reader.path()); }))
                    break;
                // Asked for outside timed_call, so the cost of explaining does not count towards
                // the tracker's speed.
                if (options.explain) {
                    FrameExplanation e;
                    if (a.tracker->explain(e))
                        explanation = e;
                }
                // A truth entry can exist and be empty. Such a frame passes NaN to the protocol as
                // its overlap and adds nothing to the scoring lists.
                const bool scored = truth && !truth->empty();
                const double overlap = scored ? polygon_overlap(region, *truth) : std::nan("");
                outcome = a.protocol.tracked(index, overlap);
                if (scored) {
                    ScoreInput& s = a.result.scoreInput;
                    // The four lists grow together, and write_tracker_files indexes them all by
                    // the size of overlaps. With the last initialisation at frame 10, frame 13
                    // stores a sinceInit of 3.
                    s.overlaps.push_back(overlap);
                    s.centreErrors.push_back(centre_error(region, *truth));
                    s.frameIndex.push_back(index);
                    s.sinceInit.push_back(index - a.lastInit);
                }
                break;
            }
            }
            a.result.scoreInput.seconds += seconds;
            a.result.regions.push_back(region);
            a.result.outcomes.push_back(outcome);
            a.result.seconds.push_back(seconds);
            shown[t] = region;
            // An entry is added even without an explanation, so that back() in the video step
            // below is this frame's.
            if (options.explain)
                a.explained.push_back({explanation, truth ? *truth : Polygon()});
        }

        // The first video error ends the video only: the writer is dropped, no new one is opened,
        // and the trackers run on.
        if (options.video && result.videoError.empty()) {
            try {
                if (!video)
                    video = std::make_unique<OverlayVideo>(temporary_path(videoPath), frame.size(), sequence.fps,
                                                           names, sequence.hasTruth());
                const FrameExplanation* explained = nullptr;
                // Picks the first tracker, in the order chosen, with an explanation for this
                // frame. The pointer leads into that tracker's vector and holds only until the
                // next push_back, so it is used at once.
                for (size_t t = 0; t < active.size() && !explained; ++t)
                    if (options.explain && active[t].explained.back().explanation)
                        explained = &*active[t].explained.back().explanation;
                video->write(frame, index, truth ? *truth : Polygon(), shown, explained);
            } catch (const std::exception& e) {
                result.videoError = e.what();
                video.reset();
            }
        }
        if (progress)
            progress();
    }
    // If reading the very first frame threw, fail_all has already stored that message and this one
    // does not replace it.
    if (index == 0)
        fail_all(active, sequence.path + ": no frame could be decoded");
    result.frames = index;

    if (video) {
        // The path is copied first because the reset destroys the object that holds it; the file
        // must be closed before it gets its final name.
        const std::string written = video->path();
        video.reset();  // closes the file
        try {
            commit_file(written, videoPath);
            result.videoPath = videoPath;
        } catch (const std::exception& e) {
            result.videoError = e.what();
        }
    }
    for (Active& a : active) {
        // Frames after a fault have no region: the files keep one line per frame.
        a.result.regions.resize(index);
        a.result.outcomes.resize(index, Protocol::Outcome::Skipped);
        a.result.seconds.resize(index, 0);
        a.result.scoreInput.failures = a.protocol.failures();
        a.result.scoreInput.frames = index;
        a.result.score = make_score(a.result.scoreInput);
        try {
            // The scores file takes its frame count and truth flag from `result`, so both must be
            // set by now.
            write_tracker_files(dir.string(), result, a.result);
            if (std::any_of(a.explained.begin(), a.explained.end(),
                            [](const ExplainedFrame& f) { return f.explanation; }))
                write_explanation(dir, a.result.name, sequence.name, a.explained);
        } catch (const std::exception& e) {
            // A failed write makes the tracker failed, unless it already has an error; the
            // remaining trackers are still written.
            if (a.result.error.empty())
                a.result.error = e.what();
        }
        result.trackers.push_back(std::move(a.result));
    }
    return result;
}
