#pragma once

#include <string>
#include <vector>

#include "tools/eval/plot.h"
#include "tools/eval/runner.h"

// One line of the summary: a tracker on a sequence, or on all of them pooled.
struct SummaryRow {
    std::string sequence;  // "all" for the pooled rows
    std::string tracker;
    std::string start;     // "" for the plain run
    size_t colour = 0;     // the tracker's index in the run
    int frames = 0;
    bool hasTruth = false;
    Score score;
};

// For each start in order of first appearance: per sequence and tracker, then
// (with more than one sequence) per tracker over every sequence with a
// ground truth, frames pooled.
std::vector<SummaryRow> summary_rows(const std::vector<SequenceResult>& results);

// False when the file cannot be written. A `start` column follows `tracker`
// when the rows come from named starts.
bool write_summary_csv(const std::string& path, const std::vector<SummaryRow>& rows);

// The table printed at the end of a run.
std::string format_table(const std::vector<SummaryRow>& rows);

// A tracker's AUC over the starts of a run, on one sequence or ("all") on
// the pooled sequences of each start.
struct StartSpread {
    std::string sequence;
    std::string tracker;
    size_t colour = 0;
    int starts = 0;
    double mean = 0, sd = 0;  // sd: the population standard deviation over the starts
    double min = 0, max = 0;
};

// From the scored rows of summary_rows, per sequence and tracker in their order.
std::vector<StartSpread> start_spreads(const std::vector<SummaryRow>& rows);

// starts.csv: sequence,tracker,starts,auc_mean,auc_sd,auc_min,auc_max.
bool write_starts_csv(const std::string& path, const std::vector<StartSpread>& spreads);

std::string format_starts_table(const std::vector<StartSpread>& spreads);

// One success curve per tracker, frames pooled over every result with a
// ground truth (every sequence and every start).
std::vector<PlotCurve> pooled_curves(const std::vector<SequenceResult>& results);
