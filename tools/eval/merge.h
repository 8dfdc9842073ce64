#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/eval/results.h"

// Result folders of quorum-run (shards, machines, earlier runs of the same
// settings) read back as one run.
struct MergedRun {
    RunRecord record;
    std::vector<SequenceResult> results;         // sequences in command-line order, then starts, as one run lists them
    std::map<std::string, std::string> paths;    // sequence name -> where it was read
    std::vector<std::string> missing;            // "sequence[/start]: tracker" without a complete result
};

// Throws InputError for a folder without a run record, or records that
// differ (naming each setting and the folders). A result present in several
// folders is taken from the first that has it complete; one complete in none
// is missing and shows as failed.
MergedRun merge_runs(const std::vector<std::string>& dirs);
