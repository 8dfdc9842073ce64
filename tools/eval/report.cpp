#include "tools/eval/report.h"

#include <algorithm>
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

// The scored columns of a row; "-" without a ground truth.
std::vector<std::string> cells(const SummaryRow& r)
{
    const Score& s = r.score;
    if (!r.hasTruth)
        return {r.sequence, r.tracker, std::to_string(r.frames), "-", "-", "-", "-", fixed(s.fps(), 1)};
    return {r.sequence, r.tracker, std::to_string(r.frames), fixed(s.meanOverlap, 3), std::to_string(s.failures),
            fixed(s.auc, 3), fixed(s.precision20, 3), fixed(s.fps(), 1)};
}

}  // namespace

std::vector<SummaryRow> summary_rows(const std::vector<SequenceResult>& results)
{
    std::vector<SummaryRow> rows;
    for (const SequenceResult& seq : results)
        for (size_t t = 0; t < seq.trackers.size(); ++t)
            rows.push_back({seq.name, seq.trackers[t].name, t, seq.frames, seq.hasTruth, seq.trackers[t].score});
    if (results.size() < 2)
        return rows;
    const size_t trackers = results.front().trackers.size();
    for (size_t t = 0; t < trackers; ++t) {
        ScoreInput pooled;
        SummaryRow all{"all", results.front().trackers[t].name, t, 0, false, {}};
        for (const SequenceResult& seq : results) {
            all.frames += seq.frames;
            if (!seq.hasTruth) {
                pooled.calls += seq.trackers[t].scoreInput.calls;
                pooled.seconds += seq.trackers[t].scoreInput.seconds;
                continue;
            }
            all.hasTruth = true;
            pooled += seq.trackers[t].scoreInput;
        }
        all.score = make_score(pooled);
        rows.push_back(all);
    }
    return rows;
}

bool write_summary_csv(const std::string& path, const std::vector<SummaryRow>& rows)
{
    std::ofstream out(path);
    out << "sequence,tracker,frames,scored_frames,mean_overlap,failures,auc,precision_20px,fps\n";
    for (const SummaryRow& r : rows) {
        const Score& s = r.score;
        out << r.sequence << ',' << r.tracker << ',' << r.frames << ',' << s.scoredFrames << ',';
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
    std::vector<std::vector<std::string>> table = {
        {"sequence", "tracker", "frames", "overlap", "failures", "AUC", "prec@20", "fps"}};
    for (const SummaryRow& r : rows)
        table.push_back(cells(r));
    std::vector<size_t> width(table[0].size(), 0);
    for (const auto& line : table)
        for (size_t c = 0; c < line.size(); ++c)
            width[c] = std::max(width[c], line[c].size());

    std::ostringstream out;
    for (size_t i = 0; i < table.size(); ++i) {
        // A blank line between sequences keeps the blocks apart.
        if (i > 1 && table[i][0] != table[i - 1][0])
            out << '\n';
        for (size_t c = 0; c < table[i].size(); ++c) {
            const std::string& cell = table[i][c];
            const std::string pad(width[c] - cell.size(), ' ');
            // Names to the left, numbers to the right.
            out << (c ? "  " : "") << (c < 2 ? cell + pad : pad + cell);
        }
        out << '\n';
    }
    return out.str();
}
