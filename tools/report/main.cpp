// quorum-report: merges result folders of quorum-run (shards, machines,
// earlier runs of the same settings) into the summary, table and plots one
// run writes, and scores the trackers per VOT attribute.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/eval/attributes.h"
#include "tools/eval/merge.h"
#include "tools/eval/plot.h"
#include "tools/eval/report.h"

namespace fs = std::filesystem;

namespace {

// Combines the result folders given on the command line and writes one report from them. main
// reads the options, lets merge_runs gather the folders into one MergedRun, prints what is missing
// or failed, and passes the results to write_report; with --by-attribute it then scores the same
// results by attribute and plots them. Bad options, a failed merge and unreadable tags end through
// fail with exit code 2, while problems with single results or output files set the status to 1
// and the work goes on. Errors go to standard error, the report text to standard output.
const char* usage()
{
    return "usage: quorum-report [options] DIR...\n"
           "Merges quorum-run result folders (shards, machines, earlier runs of the same\n"
           "settings) into one summary.csv, table, success and precision plot, as one\n"
           "run of all of them writes.\n"
           "\n"
           "  DIR             a folder quorum-run wrote (-o); several are merged\n"
           "  -o, --out DIR   where the report goes (default: the only DIR; needed for several)\n"
           "  --by-attribute  also score each tracker over the frames of each VOT\n"
           "                  attribute (occlusion, camera_motion, illum_change,\n"
           "                  motion_change, size_change: the sequences' .tag files)\n"
           "  --sequences DIR where the sequences are now, if they moved since the run\n"
           "                  (DIR/<sequence name>)\n"
           "  --quiet         print only errors\n"
           "  --help          this text\n";
}

int fail(const std::string& message)
{
    std::cerr << "quorum-report: " << message << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> dirs;
    std::string out, sequencesRoot;
    bool byAttribute = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as a
        // folder. At the end of the line it gives an empty string, which the callers below reject,
        // as they do an explicit empty argument.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--help" || arg == "-h") {
            std::cout << usage();
            return 0;
        } else if (arg == "-o" || arg == "--out") {
            out = value();
            if (out.empty())
                return fail(arg + " needs a folder");
        } else if (arg == "--sequences") {
            sequencesRoot = value();
            if (sequencesRoot.empty())
                return fail(arg + " needs a folder");
        } else if (arg == "--by-attribute") {
            byAttribute = true;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option " + arg + " (see --help)");
        } else {
            // A lone - also lands here, since an option needs a second character.
            dirs.push_back(arg);
        }
    }
    if (dirs.empty())
        return fail("no result folder given (see --help)");
    if (out.empty() && dirs.size() > 1)
        return fail("several folders are merged: say where the report goes with -o DIR");
    if (out.empty())
        out = dirs.front();

    MergedRun merged;
    try {
        // Merging comes before the folder is made, so folders that cannot be merged leave no empty
        // output behind.
        merged = merge_runs(dirs);
        fs::create_directories(out);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (merged.results.empty())
        return fail("no results in " + dirs.front());

    int status = 0;
    for (const std::string& m : merged.missing) {
        std::cerr << "quorum-report: " << m << ": no complete result" << std::endl;
        status = 1;
    }
    // The error text skipped here is the one the loop above prints, which keeps a missing result
    // from being reported twice.
    for (const SequenceResult& r : merged.results)
        for (const TrackerResult& t : r.trackers)
            if (t.failed() && t.error != "no complete result") {
                std::cerr << "quorum-report: " << t.name << " on " << r.name << (r.start.empty() ? "" : "/" + r.start)
                          << " failed: " << t.error << std::endl;
                status = 1;
            }

    // Taken from the merged run's record, not from an option, so the report follows the protocol
    // the runs were made with.
    const bool supervised = merged.record.value("protocol") == "supervised";
    const ReportFiles files = write_report(out, merged.results, supervised);
    for (const std::string& e : files.errors) {
        std::cerr << "quorum-report: " << e << std::endl;
        status = 1;
    }

    std::vector<AttributeScore> attributes;
    std::vector<std::string> attributePlots;
    std::string attributesCsv;
    if (byAttribute) {
        std::map<std::string, AttributeTags> tags;
        try {
            // Tags are keyed by sequence name. With --sequences /data, the tags of a sequence
            // named ball are read from /data/ball; without it, from the path kept in the merged
            // results.
            for (const auto& [name, path] : merged.paths)
                tags[name] = read_attribute_tags(sequencesRoot.empty() ? path : (fs::path(sequencesRoot) / name).string());
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        attributes = attribute_scores(merged.results, tags);
        // Not fatal: the ordinary report is still printed, but the exit code tells.
        if (attributes.empty()) {
            std::cerr << "quorum-report: no sequence of these results has attribute tags" << std::endl;
            status = 1;
        }
        // From here on a failure costs only attribute files: write_report has already run, so its
        // table and paths are still printed.
        try {
            attributesCsv = (fs::path(out) / "attributes.csv").string();
            write_attributes_csv(attributesCsv, attributes);
            for (const std::string& attribute : attribute_names()) {
                std::vector<PlotCurve> curves;
                int frames = 0;
                for (const AttributeScore& a : attributes)
                    if (a.attribute == attribute && !a.failed) {
                        curves.push_back({a.tracker, std::vector<double>(a.score.success.begin(), a.score.success.end()),
                                          a.score.auc, a.colour});
                        frames = a.score.scoredFrames;
                    }
                // An attribute on which no tracker has a usable score gets no plot.
                if (curves.empty())
                    continue;
                const std::string plot = (fs::path(out) / ("success_" + attribute + ".png")).string();
                write_plot(plot, curves,
                           success_axes("Success plot, " + attribute + " (" + std::to_string(frames) + " frames)"));
                attributePlots.push_back(plot);
            }
        } catch (const std::exception& e) {
            std::cerr << "quorum-report: " << e.what() << std::endl;
            status = 1;
        }
    }

    // Quiet drops the tables and paths only; the errors are already on standard error and in the
    // status.
    if (quiet)
        return status;
    std::cout << files.table << '\n';
    if (!attributes.empty())
        std::cout << format_attributes_table(attributes) << '\n';
    if (!files.summary.empty())
        std::cout << "summary:    " << files.summary << '\n';
    if (!files.starts.empty())
        std::cout << "starts:     " << files.starts << " (the AUC over the starts)\n";
    if (!files.success.empty())
        std::cout << "plots:      " << files.success << ", " << files.precision << '\n';
    if (!attributesCsv.empty())
        std::cout << "attributes: " << attributesCsv << '\n';
    for (const std::string& p : attributePlots)
        std::cout << "            " << p << '\n';
    return status;
}
