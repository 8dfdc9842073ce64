#include "tools/eval/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string fixed(double v, int decimals)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

bool has_starts(const std::vector<SummaryRow>& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const SummaryRow& r) { return !r.start.empty(); });
}

// The scored columns of a row; "-" without a ground truth.
std::vector<std::string> cells(const SummaryRow& r, bool withStart)
{
    const Score& s = r.score;
    std::vector<std::string> line = {r.sequence, r.tracker};
    if (withStart)
        line.push_back(r.start);
    line.push_back(std::to_string(r.frames));
    if (!r.hasTruth)
        line.insert(line.end(), {"-", "-", "-", "-"});
    else
        line.insert(line.end(), {fixed(s.meanOverlap, 3), std::to_string(s.failures), fixed(s.auc, 3),
                                 fixed(s.precision20, 3)});
    line.push_back(fixed(s.fps(), 1));
    return line;
}

// Columns padded to their widest cell; the first `names` columns to the left,
// numbers to the right, a blank line where the first column changes.
std::string format_columns(const std::vector<std::vector<std::string>>& table, size_t names)
{
    std::vector<size_t> width(table[0].size(), 0);
    for (const auto& line : table)
        for (size_t c = 0; c < line.size(); ++c)
            width[c] = std::max(width[c], line[c].size());

    std::ostringstream out;
    for (size_t i = 0; i < table.size(); ++i) {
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

std::vector<SummaryRow> rows_of_start(const std::vector<const SequenceResult*>& results)
{
    std::vector<SummaryRow> rows;
    for (const SequenceResult* seq : results)
        for (size_t t = 0; t < seq->trackers.size(); ++t)
            rows.push_back({seq->name, seq->trackers[t].name, seq->start, t, seq->frames, seq->hasTruth,
                            seq->trackers[t].score});
    if (results.size() < 2)
        return rows;
    const size_t trackers = results.front()->trackers.size();
    for (size_t t = 0; t < trackers; ++t) {
        ScoreInput pooled;
        SummaryRow all{"all", results.front()->trackers[t].name, results.front()->start, t, 0, false, {}};
        for (const SequenceResult* seq : results) {
            all.frames += seq->frames;
            if (!seq->hasTruth) {
                pooled.calls += seq->trackers[t].scoreInput.calls;
                pooled.seconds += seq->trackers[t].scoreInput.seconds;
                continue;
            }
            all.hasTruth = true;
            pooled += seq->trackers[t].scoreInput;
        }
        all.score = make_score(pooled);
        rows.push_back(all);
    }
    return rows;
}

}  // namespace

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

bool write_summary_csv(const std::string& path, const std::vector<SummaryRow>& rows)
{
    const bool withStart = has_starts(rows);
    std::ofstream out(path);
    out << "sequence,tracker," << (withStart ? "start," : "")
        << "frames,scored_frames,mean_overlap,failures,auc,precision_20px,fps\n";
    for (const SummaryRow& r : rows) {
        const Score& s = r.score;
        out << r.sequence << ',' << r.tracker << ',';
        if (withStart)
            out << r.start << ',';
        out << r.frames << ',' << s.scoredFrames << ',';
        if (r.hasTruth)
            out << fixed(s.meanOverlap, 4) << ',' << s.failures << ',' << fixed(s.auc, 4) << ','
                << fixed(s.precision20, 4);
        else
            out << ",,,";
        out << ',' << fixed(s.fps(), 2) << '\n';
    }
    return static_cast<bool>(out);
}

std::string format_table(const std::vector<SummaryRow>& rows)
{
    const bool withStart = has_starts(rows);
    std::vector<std::vector<std::string>> table = {{"sequence", "tracker"}};
    if (withStart)
        table[0].push_back("start");
    table[0].insert(table[0].end(), {"frames", "overlap", "failures", "AUC", "prec@20", "fps"});
    for (const SummaryRow& r : rows)
        table.push_back(cells(r, withStart));
    return format_columns(table, withStart ? 3 : 2);
}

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
            it = spreads.end() - 1;
        }
        aucs[it - spreads.begin()].push_back(r.score.auc);
    }
    for (size_t i = 0; i < spreads.size(); ++i) {
        const std::vector<double>& a = aucs[i];
        StartSpread& s = spreads[i];
        s.starts = static_cast<int>(a.size());
        double sum = 0, squares = 0;
        for (double v : a)
            sum += v;
        s.mean = sum / s.starts;
        for (double v : a)
            squares += (v - s.mean) * (v - s.mean);
        s.sd = std::sqrt(squares / s.starts);
        s.min = *std::min_element(a.begin(), a.end());
        s.max = *std::max_element(a.begin(), a.end());
    }
    return spreads;
}

bool write_starts_csv(const std::string& path, const std::vector<StartSpread>& spreads)
{
    std::ofstream out(path);
    out << "sequence,tracker,starts,auc_mean,auc_sd,auc_min,auc_max\n";
    for (const StartSpread& s : spreads)
        out << s.sequence << ',' << s.tracker << ',' << s.starts << ',' << fixed(s.mean, 4) << ',' << fixed(s.sd, 4)
            << ',' << fixed(s.min, 4) << ',' << fixed(s.max, 4) << '\n';
    return static_cast<bool>(out);
}

std::string format_starts_table(const std::vector<StartSpread>& spreads)
{
    std::vector<std::vector<std::string>> table = {
        {"sequence", "tracker", "starts", "AUC mean", "sd", "min", "max"}};
    for (const StartSpread& s : spreads)
        table.push_back({s.sequence, s.tracker, std::to_string(s.starts), fixed(s.mean, 3), fixed(s.sd, 3),
                         fixed(s.min, 3), fixed(s.max, 3)});
    return format_columns(table, 2);
}

std::vector<PlotCurve> pooled_curves(const std::vector<SequenceResult>& results)
{
    std::vector<PlotCurve> curves;
    if (results.empty())
        return curves;
    for (size_t t = 0; t < results.front().trackers.size(); ++t) {
        ScoreInput pooled;
        bool scored = false;
        for (const SequenceResult& seq : results)
            if (seq.hasTruth) {
                pooled += seq.trackers[t].scoreInput;
                scored = true;
            }
        if (!scored)
            continue;
        const Score score = make_score(pooled);
        curves.push_back({results.front().trackers[t].name, score.success, score.auc, t});
    }
    return curves;
}
