// quorum-run: runs Quorum and other trackers on sequences or videos, scores
// them and writes regions, times, a summary, success and precision plots and
// videos; keeps what an earlier run of the same settings completed.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/eval/files.h"
#include "tools/eval/report.h"
#include "tools/eval/results.h"
#include "tools/eval/runner.h"
#include "tools/run/options.h"

namespace fs = std::filesystem;

namespace {

// Progress on standard error: a bar redrawn in place on a terminal, else a
// line every few seconds (logs of batch jobs) with the sequences in work.
class Progress {
public:
    // A total of 0 becomes 1, because the percentages divide by it; this happens when every result
    // was kept from an earlier run.
    Progress(int total, bool shown, bool terminal) : total_(std::max(1, total)), shown_(shown), terminal_(terminal) {}

    // Worker threads call begin, step and end with the same label. A label must be in work only
    // once at a time, because step counts up every entry that matches.
    void begin(const std::string& item)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_.emplace_back(item, 0);
    }
    // The item must have been begun before: erase needs an entry to be found.
    void end(const std::string& item)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_.erase(std::find_if(current_.begin(), current_.end(), [&](const auto& c) { return c.first == item; }));
    }
    // Counts the frame under the lock and draws while still holding it, so two workers cannot mix
    // their output or their view of the last percentage.
    void step(const std::string& item)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int done = ++done_;
        for (auto& c : current_)
            if (c.first == item)
                ++c.second;
        if (!shown_)
            return;
        if (terminal_)
            draw_bar(done);
        else
            maybe_print_line(done);
    }
    // Takes no lock, so call it after the workers have joined. It blanks the bar with 60 spaces
    // and returns to the start of the line; when no bar was drawn, lastPercent_ is still -1 and
    // nothing is printed.
    void finish()
    {
        if (shown_ && terminal_ && lastPercent_ >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    void draw_bar(int done)
    {
        // The total is an estimate, so more frames than expected may arrive; the cap keeps the bar
        // within its width.
        const int percent = std::min(100, done * 100 / total_);
        // Redraws when the whole percentage changes, not on every frame.
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        // The bar is 30 cells wide, as long as both strings below, which the precision cuts. At 40
        // percent, 12 marks and 18 spaces are printed.
        const int filled = percent * 30 / 100;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %d frames", filled, "##############################", 30 - filled,
                     "                              ", percent, done);
        std::fflush(stderr);
    }
    void maybe_print_line(int done)
    {
        const auto now = std::chrono::steady_clock::now();
        // Time since the last printed line, or since construction for the first one, so a run
        // shorter than five seconds prints none. The rate covers that stretch only: 150 frames in
        // 6 seconds give 25.0 fps.
        const double since = std::chrono::duration<double>(now - lastLine_).count();
        if (since < kLineSeconds)
            return;
        std::string work;
        for (const auto& [item, frame] : current_)
            work += (work.empty() ? "" : ", ") + item + " frame " + std::to_string(frame);
        std::fprintf(stderr, "quorum-run: %d/%d frames (%d%%), %.1f fps; %s\n", done, total_,
                     std::min(100, done * 100 / total_), (done - linesDone_) / since, work.c_str());
        std::fflush(stderr);
        lastLine_ = now;
        linesDone_ = done;
    }

    static constexpr double kLineSeconds = 5;
    int total_;
    bool shown_, terminal_;
    std::mutex mutex_;
    int done_ = 0;
    int lastPercent_ = -1;
    std::vector<std::pair<std::string, int>> current_;  // item in work, frames done
    std::chrono::steady_clock::time_point lastLine_ = std::chrono::steady_clock::now();
    int linesDone_ = 0;
};

// Exit code 2 is for a run stopped before any tracking; main uses 1 when it went on but a result
// or an output file failed.
int fail(const std::string& message)
{
    std::cerr << "quorum-run: " << message << std::endl;
    return 2;
}

// The sequences of shard `shard` of `shards`: sorted by name, the k-th
// (from 0) belongs to shard k mod N + 1. Indices into `sequences`.
std::vector<size_t> shard_of(const std::vector<Sequence>& sequences, int shard, int shards)
{
    std::vector<size_t> order(sequences.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting by name makes the split independent of the order of the inputs, so machines that
    // list them differently still agree. Names are unique by then, as main has checked. With five
    // sequences in two shards, shard 1 takes places 0, 2 and 4 and shard 2 takes 1 and 3.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sequences[a].name < sequences[b].name; });
    std::vector<size_t> mine;
    for (size_t k = 0; k < order.size(); ++k)
        if (static_cast<int>(k % shards) + 1 == shard)
            mine.push_back(order[k]);
    // Back to the order of the command line, in which the items are then built and reported.
    std::sort(mine.begin(), mine.end());
    return mine;
}

// True when `dir` holds a tracker's results of some run.
bool holds_results(const fs::path& dir)
{
    std::error_code ec;
    // A missing folder sets ec at once, so the loop is skipped and the answer is no. Links are
    // passed over: is_regular_file follows them, hence the extra test.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".scores" && it->is_regular_file(ec) && !it->is_symlink(ec))
            return true;
    return false;
}

// The folder's run record: written when new, compared when present. Returns
// an error message when the folder holds results of other settings.
std::string claim_folder(const std::string& out, const RunRecord& record)
{
    const fs::path file = fs::path(out) / "run.txt";
    bool present = false;
    const std::string text = read_file(file.string(), &present);
    if (!present) {
        // Without a record, old scores could come from any settings, so the folder is claimed only
        // when it holds none.
        if (holds_results(out))
            return out + " holds results of a run without a record of its settings; choose another --out or "
                         "remove them";
        write_file(file.string(), record.text());
        return "";
    }
    const std::optional<RunRecord> there = RunRecord::parse(text);
    if (!there)
        return file.string() + " is not a run record; choose another --out or remove it";
    const std::vector<std::string> differences = record_differences(record, *there, "here", "there");
    if (differences.empty())
        return "";
    std::string message = out + " holds results of another run; choose another --out or remove them. They differ in";
    for (const std::string& d : differences)
        message += "\n  " + d;
    return message;
}

}  // namespace

int main(int argc, char** argv)
{
    RunCommand cmd;
    std::vector<Sequence> sequences;
    // The input checks come before the output folder is made, so a refused command line leaves
    // nothing on disk.
    try {
        cmd = parse_run_command(argc, argv);
        if (cmd.help) {
            std::cout << run_usage();
            return 0;
        }
        const bool tre = std::any_of(cmd.starts.begin(), cmd.starts.end(), [](const Start& k) { return k.segment >= 0; });
        for (const std::string& input : cmd.inputs) {
            sequences.push_back(load_sequence(input, cmd.groundtruth));
            const Sequence& s = sequences.back();
            if (cmd.box.empty() && !s.hasTruth())
                throw InputError(input + (s.video ? " is a video" : " has no groundtruth.txt") +
                                 ": give the first frame's target with --box x,y,w,h (or --groundtruth FILE)");
            if (cmd.box.empty() && s.truth.front().empty())
                throw InputError(input + ": the ground truth has no target in the first frame; give --box x,y,w,h");
            if (cmd.supervised && !s.hasTruth())
                throw InputError("--reset needs a ground truth, and " + input + " has none");
            if (tre && !s.hasTruth())
                throw InputError("the TRE starts need a ground truth, and " + input + " has none");
        }
        // The name becomes a folder under the output folder and part of the item label, so two
        // sequences of one name would share both.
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
    options.explain = cmd.explain;
    // No starts chosen means one default start with an empty name, which adds no part to the
    // label.
    const std::vector<Start> starts = cmd.starts.empty() ? std::vector<Start>{Start()} : cmd.starts;
    try {
        RunRecord record = make_run_record(options, starts, cmd.trackers);
        // The digest puts the file's contents into the record, so an edited ground truth under the
        // same path counts as another setting.
        if (!cmd.groundtruth.empty())
            record.entries.emplace_back("groundtruth", cmd.groundtruth + " (fnv1a " + file_digest(cmd.groundtruth) + ")");
        // Must come before the loop below, which reads stored results and relies on their being of
        // the same settings.
        const std::string refusal = claim_folder(cmd.outputDir, record);
        if (!refusal.empty())
            return fail(refusal);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // One item per sequence of this shard and start; each tracker's result is
    // kept when an earlier run of the same settings completed it.
    struct Item {
        size_t sequence;
        // Points into starts, which stays unchanged until main returns.
        const Start* start;
        std::string label;                   // sequence[/start]
        // Kept trackers are absent here; the rest stay in the order of cmd.trackers.
        std::vector<TrackerChoice> toRun;
        std::vector<std::optional<StoredResult>> kept;  // per tracker of the run
        SequenceResult result;
    };
    std::vector<Item> items;
    int total = 0;
    const bool sharded = cmd.shards > 1;
    for (size_t i : shard_of(sequences, cmd.shard, cmd.shards)) {
        const fs::path seqDir = fs::path(cmd.outputDir) / sequences[i].name;
        try {
            fs::create_directories(seqDir);
            write_sequence_record(seqDir.string(), sequences[i].path, i);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        for (const Start& start : starts) {
            Item item{i, &start, sequences[i].name + (start.name.empty() ? "" : "/" + start.name), {}, {}, {}};
            const std::string dir = (seqDir / start.name).string();
            for (const TrackerChoice& t : cmd.trackers) {
                std::optional<StoredResult> stored = read_tracker_result(dir, t.name);
                // A stored failure is dropped, so the tracker gets another try.
                if (stored && stored->tracker.failed())
                    stored.reset();
                if (!stored)
                    item.toRun.push_back(t);
                // Pushed for every tracker, empty or not, so kept[t] belongs to cmd.trackers[t].
                item.kept.push_back(std::move(stored));
            }
            if (item.toRun.size() < cmd.trackers.size() && !cmd.quiet) {
                std::string names;
                for (size_t t = 0; t < cmd.trackers.size(); ++t)
                    if (item.kept[t])
                        names += (names.empty() ? "" : ", ") + cmd.trackers[t].name;
                std::cerr << "quorum-run: " << item.label << ": kept the complete results of " << names
                          << (item.toRun.empty() ? " (nothing to run)" : "") << std::endl;
            }
            // Counts a sequence once per start, however many trackers run, and not at all when
            // nothing is left to do.
            if (!item.toRun.empty())
                total += sequences[i].estimatedFrames;
            items.push_back(std::move(item));
        }
    }

    const bool quorumRuns = std::any_of(cmd.trackers.begin(), cmd.trackers.end(),
                                        [](const TrackerChoice& t) { return t.kind == TrackerChoice::Kind::Quorum; });
    Progress progress(total, !cmd.quiet, isatty(STDERR_FILENO));
    {
        // The counter hands each item to exactly one worker, and a worker writes only to that
        // item's result. The items vector must not grow or shrink while the threads run.
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i; (i = next++) < items.size();) {
                Item& item = items[i];
                if (item.toRun.empty())
                    continue;
                // A copy per item, because the start differs and other workers read options at the
                // same time.
                RunOptions o = options;
                o.start = *item.start;
                const Sequence& sequence = sequences[item.sequence];
                progress.begin(item.label);
                item.result = run_sequence(sequence, item.toRun, o, [&] { progress.step(item.label); });
                progress.end(item.label);
            }
        };
        std::vector<std::thread> pool;
        // The main thread works too, so the pool gets one thread fewer: -j 4 with 3 items starts
        // 2.
        for (int k = 1; k < std::min<int>(cmd.jobs, static_cast<int>(items.size())); ++k)
            pool.emplace_back(worker);
        worker();
        for (std::thread& t : pool)
            t.join();
    }
    progress.finish();

    // Every tracker's result in the run's order, whether kept or new.
    int status = 0;
    std::vector<SequenceResult> done;
    for (Item& item : items) {
        SequenceResult r = std::move(item.result);
        r.name = sequences[item.sequence].name;
        r.start = item.start->name;
        std::vector<TrackerResult> fresh = std::move(r.trackers);
        r.trackers.clear();
        // f walks through the new results while t walks through all trackers. With three trackers
        // and the second kept, the order is fresh[0], kept[1], fresh[1]. This needs run_sequence
        // to return one result per entry of toRun, in that order.
        size_t f = 0;
        for (size_t t = 0; t < cmd.trackers.size(); ++t) {
            if (item.kept[t]) {
                // An item with nothing to run has a default result, so the frame count and the
                // truth flag come from the stored one.
                r.frames = item.kept[t]->frames;
                r.hasTruth = item.kept[t]->hasTruth;
                r.trackers.push_back(std::move(item.kept[t]->tracker));
            } else {
                r.trackers.push_back(std::move(fresh[f++]));
            }
            const TrackerResult& tr = r.trackers.back();
            if (tr.failed()) {
                std::cerr << "quorum-run: " << tr.name << " on " << item.label << ": " << tr.error << std::endl;
                status = 1;
            }
        }
        if (!r.videoError.empty()) {
            std::cerr << "quorum-run: " << item.label << ": " << r.videoError << std::endl;
            status = 1;
        }
        done.push_back(std::move(r));
    }
    // A shard can be empty, as shard 3 of 3 is with two sequences; there is nothing to report
    // then.
    if (done.empty())
        return status;

    if (sharded) {
        // Each shard sees part of the run: the merged report is quorum-report's.
        if (!cmd.quiet)
            std::cout << format_table(summary_rows(done), cmd.supervised) << '\n'
                      << "shard " << cmd.shard << "/" << cmd.shards << " done; merge the shards with: quorum-report "
                      << cmd.outputDir << std::endl;
        return status;
    }
    const ReportFiles files = write_report(cmd.outputDir, done, cmd.supervised);
    for (const std::string& e : files.errors) {
        std::cerr << "quorum-run: " << e << std::endl;
        status = 1;
    }

    if (cmd.quiet)
        return status;
    std::cout << files.table << '\n';
    if (!files.summary.empty())
        std::cout << "summary:   " << files.summary << '\n';
    if (!files.starts.empty())
        std::cout << "starts:    " << files.starts << " (the AUC over the starts)\n";
    if (!files.success.empty())
        std::cout << "plots:     " << files.success << ", " << files.precision << '\n';
    for (const SequenceResult& r : done)
        if (!r.videoPath.empty())
            std::cout << "video:     " << r.videoPath << '\n';
    // The placeholders stand for folder names; the start level is shown only when starts were
    // chosen.
    const fs::path where = cmd.starts.empty() ? fs::path("<sequence>") : fs::path("<sequence>") / "<start>";
    if (quorumRuns)
        std::cout << "log:       " << (fs::path(cmd.outputDir) / where / "quorum.log").string()
                  << " (Quorum's diagnostics)\n";
    std::cout << "regions:   " << (fs::path(cmd.outputDir) / where / "<tracker>.txt").string()
              << " (VOT), <tracker>_otb.txt (OTB)" << std::endl;
    return status;
}
