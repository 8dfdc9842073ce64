#pragma once

// Quorum's own TraX layer: the server side the tracker speaks through, a
// small client that drives a tracker process, and the OpenCV conversions.
// Only single-object sessions of protocol version 1 are spoken.

#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace trax {

// Codes of the C API. They never appear on the wire, where everything is a word.
constexpr int TRAX_ERROR = -1;
constexpr int TRAX_OK = 0;
constexpr int TRAX_HELLO = 1;
constexpr int TRAX_INITIALIZE = 2;
constexpr int TRAX_FRAME = 3;
constexpr int TRAX_QUIT = 4;
constexpr int TRAX_STATE = 5;

constexpr int TRAX_REGION_EMPTY = 0;
constexpr int TRAX_REGION_SPECIAL = 1;
constexpr int TRAX_REGION_RECTANGLE = 2;
constexpr int TRAX_REGION_POLYGON = 4;
constexpr int TRAX_REGION_MASK = 8;

constexpr int TRAX_IMAGE_EMPTY = 0;
constexpr int TRAX_IMAGE_PATH = 1;
constexpr int TRAX_IMAGE_URL = 2;
constexpr int TRAX_IMAGE_MEMORY = 4;
constexpr int TRAX_IMAGE_BUFFER = 8;

// Where the protocol lines are echoed; trax_no_log turns the echo off.
constexpr std::ostream* trax_no_log = nullptr;

// Implicit, so the setting converts wherever a Logging is expected.
struct Logging {
    Logging(std::ostream* stream = trax_no_log) : stream(stream) {}
    std::ostream* stream;  // each line sent ("trax> ...") and received ("trax< ...")
};

// Path images are the only kind this layer reads.
struct Image {
    int type = TRAX_IMAGE_EMPTY;  // TRAX_IMAGE_PATH or TRAX_IMAGE_EMPTY
    std::string path;             // file path with the file:// scheme removed
};

// A rectangle, a polygon, a special code or nothing; coordinates in pixels.
struct Region {
    int type = TRAX_REGION_EMPTY;  // a TRAX_REGION_* code other than mask
    int code = 0;                  // special regions only
    cv::Rect_<double> rect;        // rectangle regions only: x, y, width, height
    std::vector<cv::Point2d> points;  // polygon regions only, in the sender's order

    static Region rectangle(double x, double y, double width, double height);
    static Region polygon(std::vector<cv::Point2d> points);
    static Region special(int code);
};

// String key/value pairs in the order first set. Keys are 1-64 characters
// of [A-Za-z0-9._].
class Properties {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // Replaces an existing value; returns false (and stores nothing) for an invalid key.
    bool set(const std::string& key, const std::string& value);
    bool has(const std::string& key) const;
    std::string get(const std::string& key, const std::string& fallback = "") const;
    // A missing or non-numeric value gives the fallback.
    int get(const std::string& key, int fallback) const;
    double get(const std::string& key, double fallback) const;
    void clear()
    {
        values_.clear();
        index_.clear();
    }
    std::size_t size() const { return values_.size(); }
    Entries::const_iterator begin() const { return values_.begin(); }
    Entries::const_iterator end() const { return values_.end(); }

private:
    const std::string* find(const std::string& key) const;

    Entries values_;  // in the order first set
    std::unordered_map<std::string, std::size_t> index_;  // key -> position in values_, so a long message stays linear
};

// What the server announces. Only the rectangle and polygon bits of
// region_formats are announced (the layer reads no masks; with neither bit
// both are announced), and the image format is always path.
struct Metadata {
    Metadata(int region_formats, int image_formats, std::string name = "", std::string description = "",
             std::string family = "");
    int region_formats;
    int image_formats;
    std::string name;
    std::string description;
    std::string family;
};

// The tracker's end of one session. The channel comes from the environment:
// TRAX_SOCKET (a port on 127.0.0.1), else TRAX_IN / TRAX_OUT (descriptors,
// each replacing its own direction), else standard input and output. The
// hello is sent on construction; a channel that cannot be opened makes every
// wait fail.
class Server {
public:
    Server(Metadata metadata, Logging logging);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // TRAX_INITIALIZE (image, region and properties filled), TRAX_FRAME (image
    // and properties filled), TRAX_QUIT for a quit message (its properties
    // filled) or end of input, TRAX_ERROR for a malformed message, a frame
    // before any initialization, a line over 1 MiB, a broken channel or a wait
    // while a request is unanswered. An error prints one line to std::cerr.
    int wait(Image& image, Region& region, Properties& properties);
    // Answers the pending request with one state message. A special or empty
    // region is sent as the zero rectangle and a polygon of fewer than three
    // points as its bounding rectangle, since clients reject anything else.
    // TRAX_ERROR (nothing sent) without a pending request or on a write failure.
    int reply(const Region& region, const Properties& properties);
    // Ends the session with a quit message carrying trax.reason = reason.
    void terminate(const std::string& reason);
    // Why the last call failed.
    const std::string& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes a path image into an 8-bit matrix: BGR for colour (an alpha channel
// is dropped), one channel for grey, 16-bit samples scaled to 8 bits. Empty for
// a file that cannot be read or decoded and for any other kind of image.
cv::Mat image_to_mat(const Image& image);
// The vertices of a polygon region in the sender's order; empty otherwise.
std::vector<cv::Point_<float>> region_to_points(const Region& region);
// The bounding rectangle of a rectangle or polygon region, each of x, y,
// width and height truncated toward zero; the zero rectangle otherwise.
cv::Rect region_to_rect(const Region& region);
Region points_to_region(const std::vector<cv::Point_<float>>& points);

// Sends std::cout to the file at `path` (opened for writing; "/dev/null"
// discards), leaving the protocol channel alone. False if it cannot be opened.
bool redirect_stdout_log(const char* path);

struct ClientOptions {
    enum class Channel { Stdio, Fds, Socket } channel = Channel::Stdio;
    double timeoutSeconds = 30;  // per step (start to hello, request to state); <= 0 waits forever
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the inherited environment
    bool captureStderr = false;  // keep the tracker's stderr (see Client::stderrText) instead of passing it on
    // Keep the tracker's non-protocol stdout lines (see Client::output); with
    // the Fds and Socket channels stdout is otherwise inherited.
    bool keepOutput = false;
};

// Runs a tracker command (no shell) and drives one session with it. Every
// failure stops the tracker (quit, then SIGTERM, then SIGKILL).
class Client {
public:
    Client(std::vector<std::string> argv, ClientOptions options = {});  // starts nothing yet
    ~Client();  // quits if still running
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts the command and reads the hello within the time-out.
    bool start();
    const Properties& hello() const;
    // A region of a type the tracker did not announce is converted first, as
    // the reference client does: a rectangle becomes its four corners with
    // the far corner at x+w-1, y+h-1; a polygon becomes its bounding box.
    bool initialize(const std::string& imagePath, const Region& region, Region& state,
                    const Properties& props = {});
    bool frame(const std::string& imagePath, Region& state);
    // Properties of the last state received.
    const Properties& stateProperties() const;
    // Sends quit, waits briefly, then SIGTERM and SIGKILL.
    void quit();
    // Why the last call failed: time-out, the tracker's quit and its
    // trax.reason, end of input, a bad reply.
    const std::string& error() const;
    // Waits for the tracker to end (its input is closed first): its exit
    // status, 128 + signal if a signal ended it, -1 if it never ran.
    int exitStatus();
    const std::vector<std::string>& output() const;  // non-protocol stdout lines, with keepOutput
    const std::string& stderrText() const;           // the tracker's stderr, with captureStderr

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Splits a command line into words: blanks separate them, single quotes keep
// everything literally, double quotes keep blanks and honour \" and \\, and a
// backslash outside quotes escapes the next character. An unclosed quote runs
// to the end.
std::vector<std::string> split_command(const std::string& command);

}  // namespace trax

// The C API spells the logging setting and its codes without the namespace.
using trax::trax_no_log;
using trax::TRAX_ERROR;
using trax::TRAX_FRAME;
using trax::TRAX_HELLO;
using trax::TRAX_IMAGE_BUFFER;
using trax::TRAX_IMAGE_EMPTY;
using trax::TRAX_IMAGE_MEMORY;
using trax::TRAX_IMAGE_PATH;
using trax::TRAX_IMAGE_URL;
using trax::TRAX_INITIALIZE;
using trax::TRAX_OK;
using trax::TRAX_QUIT;
using trax::TRAX_REGION_EMPTY;
using trax::TRAX_REGION_MASK;
using trax::TRAX_REGION_POLYGON;
using trax::TRAX_REGION_RECTANGLE;
using trax::TRAX_REGION_SPECIAL;
using trax::TRAX_STATE;
