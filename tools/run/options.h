#pragma once

#include <string>
#include <vector>

#include "tools/eval/polygon.h"
#include "tools/eval/starts.h"
#include "tools/eval/trackers.h"

// The command line of quorum-run.
struct RunCommand {
    std::vector<std::string> inputs;  // sequence folders and video files
    std::vector<TrackerChoice> trackers;
    std::string config;               // --config: the built-in Quorum's configuration file
    bool quorumMissing = false;       // the default tracker was wanted but is not built in
    Polygon box;                      // --box
    std::string groundtruth;          // --groundtruth FILE
    bool supervised = false;          // --reset
    std::vector<Start> starts;        // --sre, --tre, --starts; empty: one plain start
    std::string outputDir = "results";
    int jobs = 1;
    int shard = 1, shards = 1;        // --shard I/N
    bool video = true;
    bool explain = false;             // --explain
    bool quiet = false;
    bool help = false;
};

// Throws InputError for an unknown option, a missing or bad value, an
// unknown peer name or a command that would run no tracker.
RunCommand parse_run_command(int argc, char** argv);

const char* run_usage();
