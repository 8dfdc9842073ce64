// Reading VOT's per-frame attribute files of a sequence folder.
#include "tools/eval/attributes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tools/eval/files.h"
#include "tools/eval/report.h"
#include "tools/eval/sequence.h"

namespace fs = std::filesystem;

namespace {

// Turns the 0/1 files of a sequence folder into flag vectors, then uses them to pick out the
// scored frames that go into one score per attribute and tracker. read_attribute_tags collects the
// flags of one folder, and attribute_scores joins them to the results by sequence name. Its rows
// then feed both the CSV file and the printed table. Reading and scoring both loop over
// attribute_names, so a name added there is looked for and scored without further changes.
std::vector<bool> read_tags(const std::string& path)
{
    bool ok = false;
    std::istringstream in(read_file(path, &ok));
    // The flag decides, not the text: a readable but empty file is valid and gives no flags.
    if (!ok)
        throw InputError("cannot read " + path);
    std::vector<bool> flags;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // All whitespace goes, so "1\r" from a file with Windows line ends reads as "1". A blank
        // line becomes "" and is refused below, because skipping it would shift every later flag
        // by one frame.
        line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }),
                   line.end());
        if (line != "0" && line != "1")
            throw InputError(path + ":" + std::to_string(number) + ": expected 0 or 1, found '" + line + "'");
        flags.push_back(line == "1");
    }
    return flags;
}

}  // namespace

const std::vector<std::string>& attribute_names()
{
    static const std::vector<std::string> names = {"occlusion", "camera_motion", "illum_change", "motion_change",
                                                   "size_change"};
    return names;
}

AttributeTags read_attribute_tags(const std::string& sequenceDir)
{
    AttributeTags tags;
    for (const std::string& name : attribute_names())
        for (const char* extension : {".tag", ".label"}) {
            const fs::path file = fs::path(sequenceDir) / (name + extension);
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) {
                // The key is added only when a file exists. That keeps "not annotated" (no key)
                // apart from "never shown" (a vector of zeros).
                tags[name] = read_tags(file.string());
                break;
            }
        }
    return tags;
}

std::vector<AttributeScore> attribute_scores(const std::vector<SequenceResult>& results,
                                             const std::map<std::string, AttributeTags>& tags)
{
    std::vector<AttributeScore> scores;
    if (results.empty())
        return scores;
    for (const std::string& attribute : attribute_names()) {
        const size_t first = scores.size();
        // The first result sets the tracker list and seq.trackers[t] below is indexed by the same
        // position, so every result must hold the same trackers in the same order.
        for (size_t t = 0; t < results.front().trackers.size(); ++t) {
            AttributeScore a;
            a.attribute = attribute;
            a.tracker = results.front().trackers[t].name;
            a.colour = t;
            std::vector<std::string> counted;
            for (const SequenceResult& seq : results) {
                const auto seqTags = tags.find(seq.name);
                // Without tags or ground truth a result adds nothing to the row, not even a
                // failure.
                if (seqTags == tags.end() || !seq.hasTruth)
                    continue;
                const auto flags = seqTags->second.find(attribute);
                if (flags == seqTags->second.end())
                    continue;
                const TrackerResult& r = seq.trackers[t];
                const bool flagged = std::find(flags->second.begin(), flags->second.end(), true) != flags->second.end();
                // A failure counts only where the sequence flags at least one frame; a tag file of
                // all zeros leaves the row unaffected.
                if (flagged && r.failed())
                    a.failed = true;
                const ScoreInput& in = r.scoreInput;
                bool any = false;
                for (size_t i = 0; i < in.overlaps.size(); ++i) {
                    const int f = in.frameIndex[i];
                    // frameIndex counts from 0, so frame f belongs to line f + 1 of the tag file.
                    // Frames past the end of a short file count as unflagged: with 6 lines, frame
                    // 5 is looked up and frame 9 is skipped.
                    if (f < 0 || f >= static_cast<int>(flags->second.size()) || !flags->second[f])
                        continue;
                    a.pooled.overlaps.push_back(in.overlaps[i]);
                    a.pooled.centreErrors.push_back(in.centreErrors[i]);
                    any = true;
                }
                // One sequence can appear once per start. Its frames are pooled each time, but its
                // name is counted once, so two starts of one sequence give sequences = 1.
                if (any && std::find(counted.begin(), counted.end(), seq.name) == counted.end())
                    counted.push_back(seq.name);
            }
            a.sequences = static_cast<int>(counted.size());
            a.score = make_score(a.pooled);
            scores.push_back(a);
        }
        // An attribute no sequence shows says nothing.
        const bool shown = std::any_of(scores.begin() + first, scores.end(),
                                       [](const AttributeScore& a) { return a.score.scoredFrames > 0 || a.failed; });
        // `first` is where this attribute's rows begin, so shrinking to it drops just those. One
        // tracker with a frame or a failure keeps the rows of all trackers.
        if (!shown)
            scores.resize(first);
    }
    return scores;
}

void write_attributes_csv(const std::string& path, const std::vector<AttributeScore>& scores)
{
    std::ostringstream out;
    out << "attribute,tracker,sequences,frames,mean_overlap,auc,precision_20px,status\n";
    for (const AttributeScore& a : scores) {
        out << a.attribute << ',' << a.tracker << ',' << a.sequences << ',';
        // The four empty fields stand for frames, overlap, AUC and precision, which keeps the
        // status in the eighth column.
        if (a.failed)
            out << ",,,,failed\n";
        else
            out << a.score.scoredFrames << ',' << format_fixed(a.score.meanOverlap, 4) << ',' << format_fixed(a.score.auc, 4) << ','
                << format_fixed(a.score.precision20, 4) << ",ok\n";
    }
    write_file(path, out.str());
}

std::string format_attributes_table(const std::vector<AttributeScore>& scores)
{
    std::vector<std::vector<std::string>> table = {
        {"attribute", "tracker", "sequences", "frames", "overlap", "AUC", "prec@20"}};
    for (const AttributeScore& a : scores)
        if (a.failed)
            table.push_back({a.attribute, a.tracker, std::to_string(a.sequences), "-", "failed", "-", "-"});
        else
            table.push_back({a.attribute, a.tracker, std::to_string(a.sequences), std::to_string(a.score.scoredFrames),
                             format_fixed(a.score.meanOverlap, 3), format_fixed(a.score.auc, 3), format_fixed(a.score.precision20, 3)});
    return format_columns(table, 2);
}
