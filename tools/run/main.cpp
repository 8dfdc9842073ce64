// quorum-run: runs Quorum and other trackers on sequences or videos, scores
// them and writes regions, times, a summary, a success plot and videos.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/run/options.h"
#include "tools/eval/plot.h"
#include "tools/eval/report.h"
#include "tools/eval/runner.h"

namespace fs = std::filesystem;

namespace {

// Quorum reports on std::cout; while the trackers run that goes to a log file,
// so the runner's own output stays readable.
class CoutToFile {
public:
    explicit CoutToFile(const std::string& path) : file_(path), saved_(std::cout.rdbuf())
    {
        std::cout.flush();
        std::cout.rdbuf(file_.rdbuf());
    }
    ~CoutToFile()
    {
        std::cout.flush();
        std::cout.rdbuf(saved_);
    }

private:
    std::ofstream file_;
    std::streambuf* saved_;
};

// A one-line bar on standard error, redrawn when the percentage moves.
class Progress {
public:
    Progress(int total, bool shown) : total_(std::max(1, total)), shown_(shown) {}
    void step()
    {
        const int done = ++done_;
        if (!shown_)
            return;
        const int percent = std::min(100, done * 100 / total_);
        std::lock_guard<std::mutex> lock(mutex_);
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        const int filled = percent * 30 / 100;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %d frames", filled, "##############################", 30 - filled,
                     "                              ", percent, done);
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown_ && lastPercent_ >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    int total_;
    bool shown_;
    std::atomic<int> done_{0};
    std::mutex mutex_;
    int lastPercent_ = -1;
};

int fail(const std::string& message)
{
    std::cerr << "quorum-run: " << message << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    RunCommand cmd;
    std::vector<Sequence> sequences;
    try {
        cmd = parse_run_command(argc, argv);
        if (cmd.help) {
            std::cout << run_usage();
            return 0;
        }
        for (const std::string& input : cmd.inputs) {
            sequences.push_back(load_sequence(input));
            const Sequence& s = sequences.back();
            if (cmd.box.empty() && !s.hasTruth())
                throw InputError(input + (s.video ? " is a video" : " has no groundtruth.txt") +
                                 ": give the first frame's target with --box x,y,w,h");
            if (cmd.box.empty() && s.truth.front().empty())
                throw InputError(input + ": the ground truth has no target in the first frame; give --box x,y,w,h");
            if (cmd.supervised && !s.hasTruth())
                throw InputError("--reset needs a ground truth, and " + input + " has none");
            if (std::any_of(cmd.starts.begin(), cmd.starts.end(), [](const Start& k) { return k.segment >= 0; }) &&
                !s.hasTruth())
                throw InputError("the TRE starts need a ground truth, and " + input + " has none");
        }
        for (size_t i = 0; i < sequences.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (sequences[i].name == sequences[j].name)
                    throw InputError("two inputs are both named '" + sequences[i].name + "'");
        fs::create_directories(cmd.outputDir);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (cmd.quorumMissing && !cmd.quiet)
        std::cerr << "quorum-run: this build has no Quorum core, so only the peers run "
                     "(build every subsystem, or give --trax 'CMD')"
                  << std::endl;

    RunOptions options;
    options.supervised = cmd.supervised;
    options.initialRegion = cmd.box;
    options.outputDir = cmd.outputDir;
    options.video = cmd.video;
    const std::vector<Start> starts = cmd.starts.empty() ? std::vector<Start>{Start()} : cmd.starts;
    struct Item {
        size_t sequence;
        size_t start;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < sequences.size(); ++i)
        for (size_t k = 0; k < starts.size(); ++k)
            items.push_back({i, k});

    const bool quorumRuns = std::any_of(cmd.trackers.begin(), cmd.trackers.end(),
                                        [](const TrackerChoice& t) { return t.kind == TrackerChoice::Kind::Quorum; });
    int total = 0;
    for (const Sequence& s : sequences)
        total += s.estimatedFrames * static_cast<int>(starts.size());
    Progress progress(total, !cmd.quiet && isatty(STDERR_FILENO));

    std::vector<SequenceResult> results(items.size());
    std::vector<std::string> errors(items.size());
    {
        std::optional<CoutToFile> log;
        if (quorumRuns)
            log.emplace((fs::path(cmd.outputDir) / "quorum.log").string());
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i; (i = next++) < items.size();) {
                try {
                    RunOptions o = options;
                    o.start = starts[items[i].start];
                    results[i] = run_sequence(sequences[items[i].sequence], cmd.trackers, o, [&] { progress.step(); });
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            }
        };
        std::vector<std::thread> pool;
        for (int k = 1; k < std::min<int>(cmd.jobs, static_cast<int>(items.size())); ++k)
            pool.emplace_back(worker);
        worker();
        for (std::thread& t : pool)
            t.join();
    }
    progress.finish();

    int status = 0;
    std::vector<SequenceResult> done;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!errors[i].empty()) {
            std::cerr << "quorum-run: " << errors[i] << std::endl;
            status = 1;
            continue;
        }
        for (const TrackerResult& t : results[i].trackers)
            if (!t.error.empty())
                std::cerr << "quorum-run: " << t.name << " on " << results[i].name << ": " << t.error << std::endl;
        done.push_back(std::move(results[i]));
    }
    if (done.empty())
        return status;

    const std::vector<SummaryRow> rows = summary_rows(done);
    const std::string csv = (fs::path(cmd.outputDir) / "summary.csv").string();
    if (!write_summary_csv(csv, rows)) {
        std::cerr << "quorum-run: cannot write " << csv << std::endl;
        status = 1;
    }

    std::vector<StartSpread> spreads;
    std::string startsCsv;
    if (!cmd.starts.empty()) {
        spreads = start_spreads(rows);
        startsCsv = (fs::path(cmd.outputDir) / "starts.csv").string();
        if (!write_starts_csv(startsCsv, spreads)) {
            std::cerr << "quorum-run: cannot write " << startsCsv << std::endl;
            status = 1;
        }
    }

    std::string plot;
    const std::vector<PlotCurve> curves = pooled_curves(done);
    if (!curves.empty()) {
        plot = (fs::path(cmd.outputDir) / "success.png").string();
        const size_t shownSequences = done.size() / starts.size();
        std::string title = "Success plot, " +
                            (shownSequences > 1 ? std::to_string(shownSequences) + " sequences" : done.front().name);
        if (!cmd.starts.empty())
            title += ", " + std::to_string(starts.size()) + " starts";
        if (cmd.supervised)
            title += " (with resets)";
        if (!write_success_plot(plot, curves, title)) {
            std::cerr << "quorum-run: cannot write " << plot << std::endl;
            plot.clear();
            status = 1;
        }
    }

    if (cmd.quiet)
        return status;
    if (cmd.starts.empty())
        std::cout << format_table(rows) << '\n';
    else
        std::cout << format_starts_table(spreads) << '\n';
    std::cout << "summary: " << csv << '\n';
    if (!startsCsv.empty())
        std::cout << "starts:  " << startsCsv << " (the AUC over the starts)\n";
    if (!plot.empty())
        std::cout << "plot:    " << plot << '\n';
    for (const SequenceResult& r : done)
        if (!r.videoPath.empty())
            std::cout << "video:   " << r.videoPath << '\n';
    if (quorumRuns)
        std::cout << "log:     " << (fs::path(cmd.outputDir) / "quorum.log").string() << " (Quorum's diagnostics)\n";
    const fs::path regions = cmd.starts.empty() ? fs::path("<sequence>") : fs::path("<sequence>") / "<start>";
    std::cout << "regions: " << (fs::path(cmd.outputDir) / regions / "<tracker>.txt").string() << std::endl;
    return status;
}
