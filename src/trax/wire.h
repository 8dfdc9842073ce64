#pragma once

// Wire pieces the server and the client share: line framing, message
// syntax, region and image text, whole-line writes.

#include <cstddef>
#include <string>
#include <vector>

#include "src/trax/trax.h"

namespace trax::wire {

// Quorum's lines carry paths, never pixels; anything longer is a fault.
constexpr std::size_t kMaxLine = std::size_t(1) << 20;

// Splits what a descriptor delivers into LF-terminated lines.
class LineReader {
public:
    enum class Take { Line, More, TooLong };

    explicit LineReader(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    // One read (blocking if nothing is there yet). False at end of input or on
    // a read error (then failed() is true).
    bool fill();
    // The next whole line without its LF; at end of input an unterminated
    // rest counts as a line. A line over kMaxLine is dropped up to its LF and
    // reported once as TooLong.
    Take take(std::string& line);
    bool ended() const { return ended_; }
    bool failed() const { return failed_; }

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;    // first byte not yet taken
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no LF
    bool ended_ = false;
    bool failed_ = false;
    bool discarding_ = false;  // inside an over-long line
};

struct Message {
    std::string name;               // lower case
    std::vector<std::string> args;  // positional arguments, unescaped
    Properties properties;
};

// False for a line that is not a message (no prefix, a quoting fault): such
// lines are skipped. Unknown names are returned for the caller to skip.
bool parse_message(const std::string& line, Message& message);
// One line with its LF: every argument and property quoted and escaped.
std::string format_message(const std::string& name, const std::vector<std::string>& args,
                           const Properties& properties);

bool valid_key(const std::string& key);

// The whole text is one number ("+" allowed in front), read whatever the locale.
bool parse_number(const std::string& text, double& value);
bool parse_number(const std::string& text, int& value);

// Empty on success, else why `text` is not a region.
std::string parse_region(const std::string& text, Region& region);
// Numbers as %.4f with '.' whatever the locale, non-finite ones as 0; only
// rectangles and polygons of three or more points are ever written.
std::string format_region(const Region& region);

// x, y, width, height of the smallest rectangle holding every vertex (zero for none).
cv::Rect_<double> bounds(const std::vector<cv::Point2d>& points);

// Empty on success, else why `text` is not a path image.
std::string parse_image(const std::string& text, Image& image);

// Writes all of `data`, retrying short writes; never raises SIGPIPE. False
// with errno set on failure.
bool write_all(int fd, const std::string& data);

}  // namespace trax::wire
