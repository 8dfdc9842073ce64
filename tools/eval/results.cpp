// Writing and reading back the files of a run's folder.
#include "tools/eval/results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tools/eval/files.h"

namespace fs = std::filesystem;

namespace {

// Puts one tracker's result on a sequence into text files and reads its scores back, and does the
// same for the sequence record and the run record. A .scores file has two parts: key lines, then
// the table of scored frames under kFrameHeader. It holds the inputs to scoring and not the Score,
// so read_tracker_result calls make_score again. The first line must match this constant exactly,
// or the reader rejects the file. Run records are compared as text, so their values have to be
// formatted the same way in each run.
constexpr const char* kScoresHeader = "quorum-run scores 1";
constexpr const char* kFrameHeader = "frame overlap centre_error since_init";

// "%.17g" carries enough digits for strtod to return the same double, so scores worked out from a
// stored file match the run's own; the longest such text is 24 characters and fits the buffer.
std::string number(double v, const char* format)
{
    char s[40];
    std::snprintf(s, sizeof s, format, v);
    return s;
}

// The outcome decides before the region does: an initialised frame has a box but is still written
// as "1". Only a tracked frame gets its corners, so (1, 2) and (3, 2.5) become
// "1.0000,2.0000,3.0000,2.5000".
std::string region_line(const Polygon& region, Protocol::Outcome outcome)
{
    switch (outcome) {
    case Protocol::Outcome::Initialised:
        return "1";
    case Protocol::Outcome::Failed:
        return "2";
    case Protocol::Outcome::Skipped:
        return "0";
    case Protocol::Outcome::Tracked:
        break;
    }
    if (region.empty())
        return "0";
    std::string line;
    for (const cv::Point2d& p : region)
        line += (line.empty() ? "" : ",") + number(p.x, "%.4f") + "," + number(p.y, "%.4f");
    return line;
}

// Unlike region_line, this keeps the box of an initialised or failed frame when there is one. A
// polygon is reduced to its bounding rectangle.
std::string box_line(const Polygon& region, Protocol::Outcome outcome)
{
    if (region.empty() || outcome == Protocol::Outcome::Skipped)
        return "nan,nan,nan,nan";
    const cv::Rect2d b = polygon_bounds(region);
    return number(b.x, "%.4f") + "," + number(b.y, "%.4f") + "," + number(b.width, "%.4f") + "," +
           number(b.height, "%.4f");
}

// The .scores file is read line by line, so a line break inside an error would make the reader
// take the rest of the message for another key.
std::string one_line(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

}  // namespace

void write_tracker_files(const std::string& dir, const SequenceResult& sequence, const TrackerResult& r)
{
    const fs::path d(dir);
    std::string regions, times, boxes;
    // The outcomes and seconds are indexed by the regions' size, so the three lists must have
    // equal length; run_sequence resizes them to the frame count first.
    for (size_t i = 0; i < r.regions.size(); ++i) {
        regions += region_line(r.regions[i], r.outcomes[i]) + '\n';
        times += number(r.seconds[i], "%.6f") + '\n';
        boxes += box_line(r.regions[i], r.outcomes[i]) + '\n';
    }
    write_file((d / (r.name + ".txt")).string(), regions);
    write_file((d / (r.name + "_time.txt")).string(), times);
    write_file((d / (r.name + "_otb.txt")).string(), boxes);

    const ScoreInput& in = r.scoreInput;
    std::ostringstream s;
    s << kScoresHeader << '\n'
      << "frames " << sequence.frames << '\n'
      << "truth " << (sequence.hasTruth ? 1 : 0) << '\n'
      << "failures " << in.failures << '\n'
      << "calls " << in.calls << '\n'
      << "seconds " << number(in.seconds, "%.17g") << '\n';
    // This has to come before kFrameHeader, because the reader parses what follows that header as
    // frame rows.
    if (!r.error.empty())
        s << "error " << one_line(r.error) << '\n';
    // Written even when no frame was scored: read_tracker_result returns nullopt for a file
    // without it, which also catches one cut off among the keys.
    s << kFrameHeader << '\n';
    for (size_t i = 0; i < in.overlaps.size(); ++i)
        s << in.frameIndex[i] << ' ' << number(in.overlaps[i], "%.17g") << ' '
          << number(in.centreErrors[i], "%.17g") << ' ' << in.sinceInit[i] << '\n';
    write_file((d / (r.name + ".scores")).string(), s.str());
}

std::optional<StoredResult> read_tracker_result(const std::string& dir, const std::string& tracker)
{
    bool ok = false;
    std::istringstream in(read_file((fs::path(dir) / (tracker + ".scores")).string(), &ok));
    std::string line;
    if (!ok || !std::getline(in, line) || line != kScoresHeader)
        return std::nullopt;
    StoredResult stored;
    stored.tracker.name = tracker;
    ScoreInput& s = stored.tracker.scoreInput;
    bool frameTable = false;
    while (std::getline(in, line)) {
        if (line == kFrameHeader) {
            frameTable = true;
            continue;
        }
        std::istringstream words(line);
        if (frameTable) {
            int frame = 0, since = 0;
            // Overlap and error are read as words and converted with strtod, which accepts "nan";
            // extracting straight into a double may fail on it. A row with fewer than four fields
            // rejects the whole file.
            std::string overlap, error;
            if (!(words >> frame >> overlap >> error >> since))
                return std::nullopt;
            s.frameIndex.push_back(frame);
            s.overlaps.push_back(std::strtod(overlap.c_str(), nullptr));
            s.centreErrors.push_back(std::strtod(error.c_str(), nullptr));
            s.sinceInit.push_back(since);
            continue;
        }
        std::string key, value;
        words >> key;
        // Takes the rest of the line, so an error message keeps its inner spaces. A key that
        // matches none of the names below is ignored.
        std::getline(words >> std::ws, value);
        if (key == "frames")
            stored.frames = std::atoi(value.c_str());
        else if (key == "truth")
            stored.hasTruth = value == "1";
        else if (key == "failures")
            s.failures = std::atoi(value.c_str());
        else if (key == "calls")
            s.calls = std::atoi(value.c_str());
        else if (key == "seconds")
            s.seconds = std::strtod(value.c_str(), nullptr);
        else if (key == "error")
            stored.tracker.error = value;
    }
    // A run that decoded no frame writes "frames 0", so its result comes back as nullopt, error
    // included, just like a missing file.
    if (!frameTable || stored.frames <= 0)
        return std::nullopt;
    s.frames = stored.frames;
    stored.tracker.score = make_score(s);
    return stored;
}

void write_sequence_record(const std::string& dir, const std::string& path, size_t index)
{
    std::error_code ec;
    // An absolute path still holds when the folder is read from another working directory. "." and
    // ".." are resolved on the text alone: "seqs/../a" in /data gives /data/a. If the absolute
    // path cannot be found, the path is written as given.
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    write_file((fs::path(dir) / "sequence.txt").string(),
               "path " + (ec ? path : absolute.string()) + "\nindex " + std::to_string(index) + "\n");
}

std::optional<SequenceRecord> read_sequence_record(const std::string& dir)
{
    bool ok = false;
    std::istringstream in(read_file((fs::path(dir) / "sequence.txt").string(), &ok));
    if (!ok)
        return std::nullopt;
    SequenceRecord r;
    // The key stops at white space and the value runs to the end of the line, so paths may contain
    // spaces. The two lines may come in either order, and a missing one leaves its field at the
    // default.
    for (std::string key, value; in >> key && std::getline(in >> std::ws, value);) {
        if (key == "path")
            r.path = value;
        else if (key == "index")
            r.index = std::strtoul(value.c_str(), nullptr, 10);
    }
    return r;
}

std::string RunRecord::text() const
{
    std::string t;
    for (const auto& [key, value] : entries)
        t += key + " " + value + "\n";
    return t;
}

std::optional<RunRecord> RunRecord::parse(const std::string& text)
{
    RunRecord r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        // Only the first space separates, so "tracker.a ./a --fast" gives the key "tracker.a" and
        // the value "./a --fast". A line without a space becomes a key with an empty value.
        const size_t space = line.find(' ');
        r.entries.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    if (r.value("format") != "quorum-run 1")
        return std::nullopt;
    return r;
}

// The first entry with the key wins. An absent key and an empty value look the same to the caller.
std::string RunRecord::value(const std::string& key) const
{
    for (const auto& [k, v] : entries)
        if (k == key)
            return v;
    return "";
}

// Undoes the comma join of make_run_record, so it relies on names that contain no comma; an empty
// or absent entry gives an empty list.
std::vector<std::string> RunRecord::trackers() const
{
    std::vector<std::string> names;
    std::istringstream in(value("trackers"));
    for (std::string n; std::getline(in, n, ',');)
        names.push_back(n);
    return names;
}

RunRecord make_run_record(const RunOptions& options, const std::vector<Start>& starts,
                          const std::vector<TrackerChoice>& trackers)
{
    RunRecord r;
    r.entries.emplace_back("format", "quorum-run 1");
    r.entries.emplace_back("protocol", options.supervised ? "supervised" : "unsupervised");
    std::string startNames;
    // The plain run has an empty name, which would vanish in the list, so it is recorded as
    // "plain": starts "" and "a" give "plain,a".
    for (const Start& s : starts)
        startNames += (startNames.empty() ? "" : ",") + (s.name.empty() ? std::string("plain") : s.name);
    r.entries.emplace_back("starts", startNames);
    std::string box = "ground truth";
    if (!options.initialRegion.empty()) {
        box.clear();
        // All 17 digits are kept, so two boxes that differ only slightly also differ as text in
        // record_differences.
        for (const cv::Point2d& p : options.initialRegion)
            box += (box.empty() ? "" : ",") + number(p.x, "%.17g") + "," + number(p.y, "%.17g");
    }
    r.entries.emplace_back("box", box);
    std::string names;
    for (const TrackerChoice& t : trackers)
        names += (names.empty() ? "" : ",") + t.name;
    r.entries.emplace_back("trackers", names);
    for (const TrackerChoice& t : trackers)
        r.entries.emplace_back("tracker." + t.name, describe_tracker(t));
    return r;
}

std::vector<std::string> record_differences(const RunRecord& here, const RunRecord& there,
                                            const std::string& hereName, const std::string& thereName)
{
    // Collects the keys of both records, each once: those of `here` in their order, then those
    // found only in `there`. A key missing on one side is thus compared too, and shows as
    // "(none)".
    std::vector<std::string> keys;
    for (const RunRecord* r : {&here, &there})
        for (const auto& [k, v] : r->entries)
            if (std::find(keys.begin(), keys.end(), k) == keys.end())
                keys.push_back(k);
    std::vector<std::string> differences;
    for (const std::string& k : keys) {
        const std::string a = here.value(k), b = there.value(k);
        if (a != b)
            differences.push_back(k + ": " + (a.empty() ? "(none)" : a) + " " + hereName + ", " +
                                  (b.empty() ? "(none)" : b) + " " + thereName);
    }
    return differences;
}
