// The summary table and summary.csv.
#include "tools/eval/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tools/eval/files.h"

namespace fs = std::filesystem;

namespace {

// Decides whether the start column appears. It looks at all rows, so header and cells agree even
// when only some rows name a start.
bool has_starts(const std::vector<SummaryRow>& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const SummaryRow& r) { return !r.start.empty(); });
}

// The scored columns of a row; "-" without a ground truth.
std::vector<std::string> cells(const SummaryRow& r, bool withStart, bool supervised)
{
    const Score& s = r.score;
    std::vector<std::string> line = {r.sequence, r.tracker};
    if (withStart)
        line.push_back(r.start);
    line.push_back(std::to_string(r.frames));
    // The number of columns between frames and fps: overlap, failures, AUC and prec@20, plus
    // accuracy and fail/100 when supervised.
    const size_t scored = supervised ? 6 : 4;
    if (r.failed) {
        // "failed" takes the overlap column, and the dashes fill the remaining scored columns and
        // fps, so the row keeps its full length.
        line.push_back("failed");
        line.insert(line.end(), scored, "-");
        return line;
    }
    if (!r.hasTruth) {
        line.insert(line.end(), scored, "-");
    } else {
        line.insert(line.end(), {format_fixed(s.meanOverlap, 3), std::to_string(s.failures), format_fixed(s.auc, 3),
                                 format_fixed(s.precision20, 3)});
        if (supervised)
            line.insert(line.end(), {format_fixed(s.accuracy, 3), format_fixed(s.robustness, 2)});
    }
    line.push_back(format_fixed(s.fps(), 1));
    return line;
}

// One row for each sequence and tracker, then, for two or more sequences, an "all" row per
// tracker. The results passed in must share one start, since the "all" rows take theirs from the
// first.
std::vector<SummaryRow> rows_of_start(const std::vector<const SequenceResult*>& results)
{
    std::vector<SummaryRow> rows;
    for (const SequenceResult* seq : results)
        for (size_t t = 0; t < seq->trackers.size(); ++t)
            rows.push_back({seq->name, seq->trackers[t].name, seq->start, t, seq->frames, seq->hasTruth,
                            seq->trackers[t].score, seq->trackers[t].failed()});
    if (results.size() < 2)
        return rows;
    // Trackers are matched by position, so every result must hold the same trackers in the same
    // order as the first.
    const size_t trackers = results.front()->trackers.size();
    for (size_t t = 0; t < trackers; ++t) {
        ScoreInput pooled;
        SummaryRow all{"all", results.front()->trackers[t].name, results.front()->start, t, 0, false, {}};
        for (const SequenceResult* seq : results) {
            all.frames += seq->frames;
            // One failed sequence marks the tracker's whole "all" row as failed.
            all.failed = all.failed || seq->trackers[t].failed();
            // Without a ground truth there is nothing to score, but the calls and time still count
            // towards the pooled speed.
            if (!seq->hasTruth) {
                pooled.calls += seq->trackers[t].scoreInput.calls;
                pooled.seconds += seq->trackers[t].scoreInput.seconds;
                continue;
            }
            all.hasTruth = true;
            pooled += seq->trackers[t].scoreInput;
        }
        // Scores the pooled input once instead of averaging the scores of the sequences.
        all.score = make_score(pooled);
        rows.push_back(all);
    }
    return rows;
}

}  // namespace

std::string format_fixed(double v, int decimals)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

// The first line is the header and sets the number of columns: the table must not be empty and no
// line may be longer than it. The first `names` columns are left-aligned, the others
// right-aligned.
std::string format_columns(const std::vector<std::vector<std::string>>& table, size_t names)
{
    std::vector<size_t> width(table[0].size(), 0);
    for (const auto& line : table)
        for (size_t c = 0; c < line.size(); ++c)
            width[c] = std::max(width[c], line[c].size());

    std::ostringstream out;
    for (size_t i = 0; i < table.size(); ++i) {
        // A blank line separates groups with different first cells. Starting at i > 1 avoids one
        // between the header and the first row.
        if (i > 1 && table[i][0] != table[i - 1][0])
            out << '\n';
        for (size_t c = 0; c < table[i].size(); ++c) {
            const std::string& cell = table[i][c];
            const std::string pad(width[c] - cell.size(), ' ');
            out << (c ? "  " : "") << (c < names ? cell + pad : pad + cell);
        }
        out << '\n';
    }
    return out.str();
}


// Groups the results by start, in order of first appearance, so each start gets its own "all"
// rows. When no start is named, all results share the empty string and form one group.
std::vector<SummaryRow> summary_rows(const std::vector<SequenceResult>& results)
{
    std::vector<std::string> starts;
    for (const SequenceResult& seq : results)
        if (std::find(starts.begin(), starts.end(), seq.start) == starts.end())
            starts.push_back(seq.start);
    std::vector<SummaryRow> rows;
    for (const std::string& start : starts) {
        std::vector<const SequenceResult*> group;
        for (const SequenceResult& seq : results)
            if (seq.start == start)
                group.push_back(&seq);
        const std::vector<SummaryRow> more = rows_of_start(group);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

void write_summary_csv(const std::string& path, const std::vector<SummaryRow>& rows, bool supervised)
{
    const bool withStart = has_starts(rows);
    std::ostringstream out;
    out << "sequence,tracker," << (withStart ? "start," : "")
        << "frames,scored_frames,mean_overlap,failures,auc,precision_20px,"
        << (supervised ? "accuracy,accuracy_frames,robustness," : "") << "fps,status\n";
    for (const SummaryRow& r : rows) {
        const Score& s = r.score;
        out << r.sequence << ',' << r.tracker << ',';
        if (withStart)
            out << r.start << ',';
        out << r.frames << ',';
        if (r.failed) {
            // The commas stand for the empty fields from scored_frames to fps, six or, with the
            // three supervised columns, nine, so that "failed" lands under status.
            out << std::string(supervised ? 9 : 6, ',') << "failed\n";
            continue;
        }
        out << s.scoredFrames << ',';
        if (r.hasTruth) {
            out << format_fixed(s.meanOverlap, 4) << ',' << s.failures << ',' << format_fixed(s.auc, 4) << ','
                << format_fixed(s.precision20, 4);
            if (supervised)
                out << ',' << format_fixed(s.accuracy, 4) << ',' << s.accuracyFrames << ',' << format_fixed(s.robustness, 4);
        } else {
            // Leaves the scored fields empty: four need three commas and seven need six, as the
            // comma before fps follows below. Change these strings together with the header.
            out << (supervised ? ",,,,,," : ",,,");
        }
        out << ',' << format_fixed(s.fps(), 2) << ",ok\n";
    }
    write_file(path, out.str());
}

std::string format_table(const std::vector<SummaryRow>& rows, bool supervised)
{
    const bool withStart = has_starts(rows);
    std::vector<std::vector<std::string>> table = {{"sequence", "tracker"}};
    if (withStart)
        table[0].push_back("start");
    // The order must match the one in which cells() fills a row.
    table[0].insert(table[0].end(), {"frames", "overlap", "failures", "AUC", "prec@20"});
    if (supervised)
        table[0].insert(table[0].end(), {"accuracy", "fail/100"});
    table[0].push_back("fps");
    for (const SummaryRow& r : rows)
        table.push_back(cells(r, withStart, supervised));
    return format_columns(table, withStart ? 3 : 2);
}

// Gathers the AUCs of each sequence and tracker over all starts, the "all" rows included, then
// reduces them to mean, deviation and range. aucs runs parallel to spreads: the same index means
// the same pair.
std::vector<StartSpread> start_spreads(const std::vector<SummaryRow>& rows)
{
    std::vector<StartSpread> spreads;
    std::vector<std::vector<double>> aucs;
    for (const SummaryRow& r : rows) {
        if (!r.hasTruth)
            continue;
        auto it = std::find_if(spreads.begin(), spreads.end(), [&](const StartSpread& s) {
            return s.sequence == r.sequence && s.tracker == r.tracker;
        });
        if (it == spreads.end()) {
            spreads.push_back({r.sequence, r.tracker, r.colour});
            aucs.emplace_back();
            // The insertion may have moved the vector's storage, so the iterator is taken afresh.
            it = spreads.end() - 1;
        }
        // A failed start adds no AUC but marks the pair as failed, even when its other starts
        // succeeded.
        if (r.failed)
            it->failed = true;
        else
            aucs[it - spreads.begin()].push_back(r.score.auc);
    }
    for (size_t i = 0; i < spreads.size(); ++i) {
        const std::vector<double>& a = aucs[i];
        StartSpread& s = spreads[i];
        // Counts only the starts that gave an AUC. If none did, the statistics are left alone,
        // which avoids dividing by zero.
        s.starts = static_cast<int>(a.size());
        if (a.empty())
            continue;
        double sum = 0, squares = 0;
        for (double v : a)
            sum += v;
        s.mean = sum / s.starts;
        for (double v : a)
            squares += (v - s.mean) * (v - s.mean);
        // Divides by the number of starts, not by one less: AUCs 0.5 and 0.7 give mean 0.6 and
        // deviation 0.1, and a single start gives 0.
        s.sd = std::sqrt(squares / s.starts);
        s.min = *std::min_element(a.begin(), a.end());
        s.max = *std::max_element(a.begin(), a.end());
    }
    return spreads;
}

void write_starts_csv(const std::string& path, const std::vector<StartSpread>& spreads)
{
    std::ostringstream out;
    out << "sequence,tracker,starts,auc_mean,auc_sd,auc_min,auc_max,status\n";
    for (const StartSpread& s : spreads) {
        out << s.sequence << ',' << s.tracker << ',' << s.starts << ',';
        // Four empty AUC fields keep the status in its column; the starts field still shows how
        // many succeeded.
        if (s.failed)
            out << ",,,,failed\n";
        else
            out << format_fixed(s.mean, 4) << ',' << format_fixed(s.sd, 4) << ',' << format_fixed(s.min, 4) << ',' << format_fixed(s.max, 4)
                << ",ok\n";
    }
    write_file(path, out.str());
}

std::string format_starts_table(const std::vector<StartSpread>& spreads)
{
    std::vector<std::vector<std::string>> table = {
        {"sequence", "tracker", "starts", "AUC mean", "sd", "min", "max"}};
    for (const StartSpread& s : spreads)
        if (s.failed)
            table.push_back({s.sequence, s.tracker, std::to_string(s.starts), "failed", "-", "-", "-"});
        else
            table.push_back({s.sequence, s.tracker, std::to_string(s.starts), format_fixed(s.mean, 3), format_fixed(s.sd, 3),
                             format_fixed(s.min, 3), format_fixed(s.max, 3)});
    return format_columns(table, 2);
}

// Builds one curve per tracker from its pooled input over the sequences with a ground truth. A
// tracker that failed on one of those gets no curve, as it would be compared on fewer frames.
std::vector<PlotCurve> pooled_curves(const std::vector<SequenceResult>& results, bool precision)
{
    std::vector<PlotCurve> curves;
    if (results.empty())
        return curves;
    for (size_t t = 0; t < results.front().trackers.size(); ++t) {
        ScoreInput pooled;
        bool scored = false, failed = false;
        for (const SequenceResult& seq : results)
            if (seq.hasTruth) {
                pooled += seq.trackers[t].scoreInput;
                scored = true;
                failed = failed || seq.trackers[t].failed();
            }
        if (!scored || failed)
            continue;
        const Score score = make_score(pooled);
        const std::string& name = results.front().trackers[t].name;
        // The colour is the tracker's index t, not the curve's position, so leaving out a tracker
        // does not recolour the others.
        if (precision)
            curves.push_back({name, precision_curve(pooled.centreErrors), score.precision20, t});
        else
            curves.push_back({name, std::vector<double>(score.success.begin(), score.success.end()), score.auc, t});
    }
    return curves;
}

ReportFiles write_report(const std::string& dir, const std::vector<SequenceResult>& results, bool supervised)
{
    ReportFiles files;
    const fs::path d(dir);
    const std::vector<SummaryRow> rows = summary_rows(results);
    // Runs one write and records its path only on success. An exception becomes an entry in
    // errors, so one unwritable file does not stop the rest of the report.
    auto attempt = [&](std::string& path, const fs::path& file, auto write) {
        try {
            write(file.string());
            path = file.string();
        } catch (const std::exception& e) {
            files.errors.push_back(e.what());
        }
    };
    attempt(files.summary, d / "summary.csv", [&](const std::string& p) { write_summary_csv(p, rows, supervised); });

    const bool namedStarts = has_starts(rows);
    std::vector<StartSpread> spreads;
    if (namedStarts) {
        spreads = start_spreads(rows);
        attempt(files.starts, d / "starts.csv", [&](const std::string& p) { write_starts_csv(p, spreads); });
    }
    // With named starts the printed table shows the spread over them; the rows of each start are
    // then found in summary.csv.
    files.table = namedStarts ? format_starts_table(spreads) : format_table(rows, supervised);

    // Distinct names are needed because a sequence occurs once for each of its starts: 12 results
    // from 3 sequences with 4 starts each are titled "3 sequences, 4 starts".
    std::vector<std::string> sequences, starts;
    for (const SequenceResult& r : results) {
        if (std::find(sequences.begin(), sequences.end(), r.name) == sequences.end())
            sequences.push_back(r.name);
        if (std::find(starts.begin(), starts.end(), r.start) == starts.end())
            starts.push_back(r.start);
    }
    std::string what = sequences.size() == 1 ? sequences.front() : std::to_string(sequences.size()) + " sequences";
    if (namedStarts)
        what += ", " + std::to_string(starts.size()) + " starts";
    if (supervised)
        what += " (with resets)";
    const std::vector<PlotCurve> success = pooled_curves(results, false);
    // pooled_curves drops the same trackers for both plots, so an empty success list means there
    // is no precision plot to draw either.
    if (!success.empty()) {
        attempt(files.success, d / "success.png",
                [&](const std::string& p) { write_plot(p, success, success_axes("Success plot, " + what)); });
        attempt(files.precision, d / "precision.png", [&](const std::string& p) {
            write_plot(p, pooled_curves(results, true), precision_axes("Precision plot, " + what));
        });
    }
    return files;
}
