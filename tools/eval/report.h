#pragma once

#include <string>
#include <vector>

#include "tools/eval/runner.h"

// One line of the summary: a tracker on a sequence, or on all of them pooled.
struct SummaryRow {
    std::string sequence;  // "all" for the pooled rows
    std::string tracker;
    size_t colour = 0;     // the tracker's index in the run
    int frames = 0;
    bool hasTruth = false;
    Score score;
};

// Per sequence and tracker, then (with more than one sequence) per tracker
// over every sequence with a ground truth, frames pooled.
std::vector<SummaryRow> summary_rows(const std::vector<SequenceResult>& results);

// False when the file cannot be written.
bool write_summary_csv(const std::string& path, const std::vector<SummaryRow>& rows);

// The table printed at the end of a run.
std::string format_table(const std::vector<SummaryRow>& rows);
