// Sequences: ground-truth parsing, folder and video loading, frame reading.
#include "tools/eval/sequence.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace {

// Loads a tracking sequence and hands out its frames. load_sequence tells a video from a folder,
// collects the numbered images and has the ground truth parsed line by line through parse_region.
// FrameReader then walks that Sequence: read returns one frame and starts decoding the following
// one on another thread, while skip passes over a frame. Input that cannot be used is reported as
// an InputError.
std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Commas separate the numbers when there are any (blanks around them are
// ignored), otherwise blanks do.
std::vector<std::string> split_numbers(const std::string& line)
{
    std::vector<std::string> fields;
    const std::string text = trim(line);
    std::istringstream in(text);
    std::string field;
    if (text.find(',') == std::string::npos) {
        while (in >> field)
            fields.push_back(field);
        return fields;
    }
    while (std::getline(in, field, ','))
        fields.push_back(trim(field));
    // getline yields nothing after a final comma, so the empty last field is added by hand:
    // "1,2,3," gives four fields, and parse_number rejects the last. The text holds a comma here,
    // so back() is valid.
    if (text.back() == ',')
        fields.emplace_back();
    return fields;
}

// The whole text must be consumed, so "12px" fails. strtod also accepts "nan" and "inf":
// parse_region needs the first to recognise an absent target, and callers that want finite values
// check for themselves.
bool parse_number(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Frames are files named by their number alone: 00000001.jpg, 2.png, ...
bool is_frame_name(const fs::path& file)
{
    const std::string stem = file.stem().string();
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return !stem.empty() && std::all_of(stem.begin(), stem.end(), [](unsigned char c) { return std::isdigit(c); }) &&
           (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp");
}

// The frames in number order; `gap` says where the numbering first skips
// or repeats a number ("" when it runs on by one).
std::vector<std::string> find_frames(const fs::path& dir, std::string& gap)
{
    std::vector<std::pair<long long, std::string>> found;
    std::error_code ec;
    // With ec, the iterator of a missing folder is simply at its end and the result is empty.
    // atoll stops at the extension's dot, so 10.jpg sorts after 9.jpg even without leading zeros.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && is_frame_name(e.path().filename()))
            found.emplace_back(std::atoll(e.path().filename().c_str()), e.path().string());
    std::sort(found.begin(), found.end());
    gap.clear();
    // Just the steps between neighbours are checked, so the numbering may begin anywhere: 5, 6, 8
    // reports the step from 6 to 8.
    for (size_t i = 1; i < found.size() && gap.empty(); ++i)
        if (found[i].first != found[i - 1].first + 1)
            gap = fs::path(found[i - 1].second).filename().string() + " is followed by " +
                  fs::path(found[i].second).filename().string();
    std::vector<std::string> frames;
    for (auto& f : found)
        frames.push_back(std::move(f.second));
    return frames;
}

double read_fps(const fs::path& sequenceFile)
{
    std::ifstream in(sequenceFile);
    std::string line;
    while (std::getline(in, line)) {
        double fps = 0;
        if (line.rfind("fps=", 0) == 0 && parse_number(line.substr(4), fps) && fps > 0)
            return fps;
    }
    // Also reached when the file is missing, as getline then fails at once.
    return 30;
}

std::string plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

Polygon parse_region(const std::string& line, const std::string& where, int lineNumber)
{
    const std::string at = where + ":" + std::to_string(lineNumber) + ": ";
    const std::vector<std::string> fields = split_numbers(line);
    std::vector<double> v;
    bool absent = false;
    for (const std::string& f : fields) {
        double x = 0;
        if (!parse_number(f, x))
            throw InputError(at + "'" + f + "' is not a number in region '" + line + "'");
        absent = absent || std::isnan(x);
        v.push_back(x);
    }
    // The count is checked before absence, so a NaN line still needs a valid number of fields:
    // "nan,nan,nan,nan" is an absent target, a lone "nan" an error.
    const size_t n = v.size();
    if (n != 4 && (n < 6 || n % 2 != 0))
        throw InputError(at + "expected x,y,w,h or an even count of at least 6 polygon coordinates, found " +
                         plural(n, "number") + " in '" + line + "'");
    if (absent)
        return {};
    // Lines with NaN have returned already, so only infinities can fail here.
    for (double x : v)
        if (!std::isfinite(x))
            throw InputError(at + "infinite coordinate in region '" + line + "'");
    if (n == 4) {
        if (v[2] <= 0 || v[3] <= 0)
            return {};
        return rect_polygon(v[0], v[1], v[2], v[3]);
    }
    Polygon p;
    for (size_t i = 0; i < n; i += 2)
        p.emplace_back(v[i], v[i + 1]);
    return p;
}

std::vector<Polygon> read_groundtruth(const std::string& path, std::vector<bool>* rectangles)
{
    std::ifstream in(path);
    if (!in)
        throw InputError("cannot read " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    // parse_region rejects a blank line because it holds no numbers, so those at the end go first.
    // One in the middle still throws, which keeps line k tied to frame k.
    while (!lines.empty() && lines.back().find_first_not_of(" \t\r") == std::string::npos)
        lines.pop_back();
    std::vector<Polygon> truth;
    for (size_t i = 0; i < lines.size(); ++i)
        truth.push_back(parse_region(lines[i], path, static_cast<int>(i + 1)));
    if (rectangles) {
        rectangles->clear();
        // The raw line is split again because the parsed polygon no longer shows its form: an
        // absent target is empty whichever way it was written.
        for (const std::string& l : lines)
            rectangles->push_back(split_numbers(l).size() == 4);
    }
    return truth;
}

Polygon parse_box(const std::string& text)
{
    const std::vector<std::string> fields = split_numbers(text);
    double v[4];
    bool ok = fields.size() == 4;
    for (size_t i = 0; ok && i < 4; ++i)
        ok = parse_number(fields[i], v[i]) && std::isfinite(v[i]);
    // ok is tested first because v is completely filled only when all four fields parsed.
    if (!ok || v[2] <= 0 || v[3] <= 0)
        throw InputError("--box wants x,y,w,h with a positive width and height, got '" + text + "'");
    return rect_polygon(v[0], v[1], v[2], v[3]);
}

Sequence load_sequence(const std::string& path, const std::string& groundtruth)
{
    Sequence s;
    s.path = path;
    fs::path p(path);
    std::error_code ec;
    if (!fs::exists(p, ec))
        throw InputError("no such folder or video: " + path);
    s.name = fs::path(p).lexically_normal().filename().string();
    // A trailing slash or "." leaves no usable last component. The absolute, normalised path then
    // ends in a slash, which parent_path strips, so "data/ball/" is named ball.
    if (s.name.empty() || s.name == ".")
        s.name = fs::absolute(p).lexically_normal().parent_path().filename().string();

    if (!fs::is_directory(p, ec)) {
        s.video = true;
        s.name = p.stem().string();
        // Opened just to check and query the file; FrameReader opens a capture of its own.
        cv::VideoCapture capture(path);
        if (!capture.isOpened())
            throw InputError("cannot open video " + path);
        const double fps = capture.get(cv::CAP_PROP_FPS);
        // A rate of 0, NaN or infinity leaves the default of 30.
        if (fps > 0 && std::isfinite(fps))
            s.fps = fps;
        s.estimatedFrames = std::max(0, static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT)));
        if (!groundtruth.empty()) {
            s.truth = read_groundtruth(groundtruth, &s.truthRectangle);
            if (s.truth.empty())
                throw InputError(groundtruth + ": no region");
        }
        return s;
    }

    std::string gap;
    s.frames = find_frames(p, gap);
    // Images directly in the folder take precedence over color/. find_frames resets gap on each
    // call, so it describes the list that is kept.
    if (s.frames.empty() && fs::is_directory(p / "color", ec))
        s.frames = find_frames(p / "color", gap);
    if (s.frames.empty())
        throw InputError(path + ": no frames (numbered images such as 00000001.jpg)");
    s.estimatedFrames = static_cast<int>(s.frames.size());
    s.fps = read_fps(p / "sequence");

    const fs::path gt = groundtruth.empty() ? p / "groundtruth.txt" : fs::path(groundtruth);
    // The folder's own file is optional, but one named by the caller must be readable, or
    // read_groundtruth throws.
    if (!groundtruth.empty() || fs::exists(gt, ec)) {
        s.truth = read_groundtruth(gt.string(), &s.truthRectangle);
        if (s.truth.size() != s.frames.size())
            throw InputError(gt.string() + ": " + plural(s.truth.size(), "region") + " for " +
                             plural(s.frames.size(), "frame"));
        // Line k still goes with the k-th frame, which may not be what was meant.
        if (!gap.empty())
            std::cerr << "warning: " << path << ": the frame numbers are not consecutive (" << gap
                      << "); ground-truth line k is matched to the k-th frame in number order" << std::endl;
    }
    return s;
}

// Only a reference is kept, so the Sequence must outlive the reader.
FrameReader::FrameReader(const Sequence& sequence) : sequence_(sequence)
{
    if (sequence.video && !capture_.open(sequence.path))
        throw InputError("cannot open video " + sequence.path);
}

FrameReader::~FrameReader()
{
    // The pending decode uses this object's members, so it must finish before they are destroyed.
    if (ahead_.valid())
        ahead_.wait();
}

// Runs on the caller's thread or on the background one, but not on both at once: read and skip
// collect a pending result before they touch next_ or capture_, so neither needs a lock. An
// unreadable image is returned in Decoded::error, for read to throw when its turn comes.
FrameReader::Decoded FrameReader::decodeNext()
{
    Decoded d;
    if (sequence_.video) {
        ++next_;
        // A failed video read counts as the end, not as an error.
        d.present = capture_.read(d.frame) && !d.frame.empty();
        return d;
    }
    if (next_ >= sequence_.frames.size())
        return d;
    d.present = true;
    // next_ moves on before the decode, so a later call does not try an unreadable image again.
    d.path = sequence_.frames[next_++];
    d.frame = cv::imread(d.path, cv::IMREAD_COLOR);
    if (d.frame.empty())
        d.error = "cannot read frame " + d.path;
    return d;
}

bool FrameReader::read(cv::Mat& frame)
{
    // Nothing is pending on the first call or after a skip, an error or the end; the frame is then
    // decoded right here.
    Decoded d = ahead_.valid() ? ahead_.get() : decodeNext();
    // Set before the throw, so that path() names the image that failed.
    path_ = d.path;
    if (!d.error.empty())
        throw InputError(d.error);
    if (!d.present)
        return false;
    frame = std::move(d.frame);
    // The previous result has been collected by now, so at most one decode runs at a time. From
    // here on next_ may be one past the frame the caller holds.
    ahead_ = std::async(std::launch::async, [this] { return decodeNext(); });
    return true;
}

bool FrameReader::skip()
{
    // The frame read ahead is the one to skip, since next_ already passes it. No new decode is
    // started, so further skips take the cheaper ways below.
    if (ahead_.valid()) {
        const Decoded d = ahead_.get();
        path_ = d.path;
        return d.present;
    }
    if (sequence_.video) {
        ++next_;
        return capture_.grab();
    }
    if (next_ >= sequence_.frames.size())
        return false;
    path_ = sequence_.frames[next_++];
    return true;
}
