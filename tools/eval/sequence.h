#pragma once

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "tools/eval/input_error.h"
#include "tools/eval/polygon.h"

// One ground-truth line: "x,y,w,h" or "x1,y1,x2,y2,x3,y3[,...]" (commas, tabs
// or spaces between numbers). A line with NaN, or a rectangle without area,
// means the target is absent and gives the empty polygon. Throws InputError
// "<where>:<lineNumber>: ..." for anything else.
Polygon parse_region(const std::string& line, const std::string& where, int lineNumber);

// Every line of a ground-truth file; blank lines at its end are ignored.
// `rectangles`, when given, gets per line whether it was x,y,w,h.
std::vector<Polygon> read_groundtruth(const std::string& path, std::vector<bool>* rectangles = nullptr);

// "x,y,w,h" given on the command line.
Polygon parse_box(const std::string& text);

// A VOT-layout folder (numbered frames, here or in color/, and an optional
// groundtruth.txt) or a video file.
struct Sequence {
    std::string name;
    std::string path;
    bool video = false;
    std::vector<std::string> frames;  // image paths; empty for a video
    std::vector<Polygon> truth;       // one per frame, or none at all
    std::vector<bool> truthRectangle;  // per truth line: given as x,y,w,h (not as polygon vertices)
    double fps = 30;                  // playback rate of the overlay video
    int estimatedFrames = 0;          // for progress; exact for a folder

    bool hasTruth() const { return !truth.empty(); }
};

// Throws InputError for a missing path, a folder without frames, a malformed
// ground truth or one whose length differs from the number of frames.
// `groundtruth`, when given, is read in place of the folder's groundtruth.txt
// (for a video, whose frame count is only an estimate, it may differ: frames
// past its end are not scored).
Sequence load_sequence(const std::string& path, const std::string& groundtruth = "");

// Decodes the frames of a sequence in order. After each frame it reads, it
// decodes the next one on a thread of its own, so that decoding overlaps the
// trackers' work on the frame just read instead of leaving a core idle.
class FrameReader {
public:
    explicit FrameReader(const Sequence& sequence);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    ~FrameReader();
    // False at the end; throws InputError for a frame that cannot be read.
    bool read(cv::Mat& frame);
    // Moves past the next frame (without decoding it unless it was read
    // ahead; a frame skipped is never an error); false at the end.
    bool skip();
    // Path of the frame last read or skipped (empty for a video).
    const std::string& path() const { return path_; }

private:
    struct Decoded {
        bool present = false;
        cv::Mat frame;
        std::string path;
        std::string error;
    };
    Decoded decodeNext();

    const Sequence& sequence_;
    cv::VideoCapture capture_;
    size_t next_ = 0;
    std::string path_;
    std::future<Decoded> ahead_;
};
