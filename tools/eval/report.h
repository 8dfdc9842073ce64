#pragma once

#include <string>
#include <vector>

#include "tools/eval/plot.h"
#include "tools/eval/runner.h"

// v with that many decimals.
std::string format_fixed(double v, int decimals);

// A table as text: columns padded to their widest cell, the first `names`
// columns to the left and numbers to the right, a blank line where the first
// column changes. table[0] is the header.
std::string format_columns(const std::vector<std::vector<std::string>>& table, size_t names);

// One line of the summary: a tracker on a sequence, or on all of them pooled.
struct SummaryRow {
    std::string sequence;  // "all" for the pooled rows
    std::string tracker;
    std::string start;     // "" for the plain run
    size_t colour = 0;     // the tracker's index in the run
    int frames = 0;
    bool hasTruth = false;
    Score score;
    bool failed = false;   // the tracker could not run the sequence (or, pooled, one of them): no score
};

// For each start in order of first appearance: per sequence and tracker, then
// (with more than one sequence) per tracker over every sequence with a
// ground truth, frames pooled.
std::vector<SummaryRow> summary_rows(const std::vector<SequenceResult>& results);

// summary.csv. A `start` column follows `tracker` when the rows come from
// named starts; `supervised` adds the VOT accuracy, its frame count and the
// robustness; the last column, `status`, is "ok" or "failed" (a failed row
// has no scores). Throws InputError when the file cannot be written.
void write_summary_csv(const std::string& path, const std::vector<SummaryRow>& rows, bool supervised);

// The table printed at the end of a run.
std::string format_table(const std::vector<SummaryRow>& rows, bool supervised);

// A tracker's AUC over the starts of a run, on one sequence or ("all") on
// the pooled sequences of each start.
struct StartSpread {
    std::string sequence;
    std::string tracker;
    size_t colour = 0;
    int starts = 0;           // of those with a score
    bool failed = false;      // some start has no score
    double mean = 0, sd = 0;  // sd: the population standard deviation over the starts
    double min = 0, max = 0;
};

// From the rows with a ground truth, per sequence and tracker in their order.
std::vector<StartSpread> start_spreads(const std::vector<SummaryRow>& rows);

// starts.csv: sequence,tracker,starts,auc_mean,auc_sd,auc_min,auc_max;
// throws InputError.
void write_starts_csv(const std::string& path, const std::vector<StartSpread>& spreads);

std::string format_starts_table(const std::vector<StartSpread>& spreads);

// One success curve (or precision curve) per tracker, frames pooled over
// every result with a ground truth (every sequence and every start); none
// for a tracker that failed on any of them.
std::vector<PlotCurve> pooled_curves(const std::vector<SequenceResult>& results, bool precision);

// What a run (or a merge of runs) leaves in its folder: summary.csv,
// starts.csv with named starts, success.png and precision.png. Paths of the
// files written; a file that could not be written is named in `errors`.
struct ReportFiles {
    std::string summary, starts, success, precision;
    std::vector<std::string> errors;
    std::string table;  // what the run prints
};
ReportFiles write_report(const std::string& dir, const std::vector<SequenceResult>& results, bool supervised);
