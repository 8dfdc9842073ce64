#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/eval/runner.h"

// The files of a run's folder, as the runner writes them and as resume and
// quorum-report read them back:
//   run.txt                       what produced the folder (RunRecord)
//   <sequence>/sequence.txt       where the sequence was read and its place on the command line
//   <sequence>[/<start>]/<tracker>.txt, _time.txt, _otb.txt, .scores

// Writes a tracker's regions (VOT), times, boxes (OTB: x,y,w,h, "nan,nan,nan,nan"
// where there is none) and last its scores: a .scores file means the others
// are complete. Throws InputError naming the file that could not be written.
void write_tracker_files(const std::string& dir, const SequenceResult& sequence, const TrackerResult& tracker);

// A tracker's scores as written; nullopt when the file is missing or not a
// complete scores file. A failed result comes back with its error.
struct StoredResult {
    int frames = 0;
    bool hasTruth = false;
    TrackerResult tracker;  // name, scoreInput, score and error; no per-frame regions
};
std::optional<StoredResult> read_tracker_result(const std::string& dir, const std::string& tracker);

// <dir>/sequence.txt: the sequence's folder or video and its index among the inputs.
void write_sequence_record(const std::string& dir, const std::string& path, size_t index);
struct SequenceRecord {
    std::string path;
    size_t index = 0;
};
std::optional<SequenceRecord> read_sequence_record(const std::string& dir);

// What produced a run's results, as ordered "key value" lines: the format,
// the protocol, the starts, the first box and each tracker with its command
// and version. Results are only merged with results of an equal record.
struct RunRecord {
    std::vector<std::pair<std::string, std::string>> entries;

    std::string text() const;
    static std::optional<RunRecord> parse(const std::string& text);
    std::string value(const std::string& key) const;  // "" when absent
    std::vector<std::string> trackers() const;         // the names, in the run's order
};

RunRecord make_run_record(const RunOptions& options, const std::vector<Start>& starts,
                          const std::vector<TrackerChoice>& trackers);

// "key: A here, B there" for every key whose values differ; empty when equal.
std::vector<std::string> record_differences(const RunRecord& here, const RunRecord& there,
                                            const std::string& hereName, const std::string& thereName);
