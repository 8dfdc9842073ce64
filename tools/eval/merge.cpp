// Reading several quorum-run result folders back as one run.
#include "tools/eval/merge.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tools/eval/files.h"

namespace fs = std::filesystem;

namespace {

// Rebuilds one run from several result folders. merge_runs first checks that each run.txt agrees
// with the first one, because the starts and trackers of that record then drive the lookup in all
// folders. It next gathers the sequences, sorts them, and picks one stored result per sequence,
// start and tracker. Gaps are filled with placeholders, so each SequenceResult lists the same
// trackers in the same order, as attribute_scores needs.
RunRecord read_record(const std::string& dir)
{
    bool ok = false;
    const std::string file = (fs::path(dir) / "run.txt").string();
    const std::string text = read_file(file, &ok);
    if (!ok)
        throw InputError(dir + " is not a quorum-run result folder (it has no run.txt)");
    const std::optional<RunRecord> record = RunRecord::parse(text);
    if (!record)
        throw InputError(file + " is not a run record");
    return *record;
}

std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> words;
    std::istringstream in(list);
    for (std::string w; std::getline(in, w, ',');)
        words.push_back(w);
    return words;
}

}  // namespace

MergedRun merge_runs(const std::vector<std::string>& dirs)
{
    if (dirs.empty())
        throw InputError("no result folder given");
    MergedRun merged;
    merged.record = read_record(dirs.front());
    // Comparing each folder with the first is enough, and the error lists all differences of the
    // first folder that disagrees.
    for (size_t d = 1; d < dirs.size(); ++d) {
        const std::vector<std::string> differences =
            record_differences(merged.record, read_record(dirs[d]), "in " + dirs.front(), "in " + dirs[d]);
        if (!differences.empty()) {
            std::string message = "the folders hold results of different settings, which are not merged:";
            for (const std::string& x : differences)
                message += "\n  " + x;
            throw InputError(message);
        }
    }

    // The sequences of every folder, in their command-line order.
    struct Found {
        std::string name;
        SequenceRecord record;
    };
    std::vector<Found> sequences;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
            const std::optional<SequenceRecord> r = read_sequence_record(e.path().string());
            const std::string name = e.path().filename().string();
            // A sequence found in several folders keeps the record and path of the first. Entries
            // without a sequence record are passed over.
            if (!r || std::any_of(sequences.begin(), sequences.end(), [&](const Found& f) { return f.name == name; }))
                continue;
            sequences.push_back({name, *r});
            merged.paths[name] = r->path;
        }
    }
    // Directory iteration has no fixed order, so the stored index restores it. Separate runs can
    // repeat an index; the name then decides, which keeps the result the same each time.
    std::sort(sequences.begin(), sequences.end(), [](const Found& a, const Found& b) {
        return a.record.index != b.record.index ? a.record.index < b.record.index : a.name < b.name;
    });

    std::vector<std::string> starts = split(merged.record.value("starts"));
    const std::vector<std::string> trackers = merged.record.trackers();
    for (const Found& seq : sequences)
        for (const std::string& startName : starts) {
            // A plain run has no subfolder of its own: the empty name makes the lookup below use
            // the sequence folder itself.
            const std::string start = startName == "plain" ? "" : startName;
            SequenceResult r;
            r.name = seq.name;
            r.start = start;
            const std::string label = seq.name + (start.empty() ? "" : "/" + start);
            for (const std::string& tracker : trackers) {
                std::optional<StoredResult> best;
                for (const std::string& dir : dirs) {
                    std::optional<StoredResult> s =
                        read_tracker_result((fs::path(dir) / seq.name / start).string(), tracker);
                    // A failed result is kept only until a successful one turns up, and a
                    // successful one is never replaced. If the first folder failed and the next
                    // two succeeded, the second is taken; if all failed, the first stays.
                    if (s && (!best || (best->tracker.failed() && !s->tracker.failed())))
                        best = std::move(s);
                }
                if (!best) {
                    // The gap is both listed for the caller and filled with an entry carrying an
                    // error, so the tracker keeps its position in the list.
                    merged.missing.push_back(label + ": " + tracker);
                    TrackerResult none;
                    none.name = tracker;
                    none.error = "no complete result";
                    r.trackers.push_back(none);
                    continue;
                }
                // Read before the tracker is moved out of `best`. Each tracker found overwrites
                // these, so the last one found sets them; if none is found, the defaults stay.
                r.frames = best->frames;
                r.hasTruth = best->hasTruth;
                r.trackers.push_back(std::move(best->tracker));
            }
            merged.results.push_back(std::move(r));
        }
    return merged;
}
