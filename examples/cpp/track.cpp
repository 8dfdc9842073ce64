// Tracks one target through a video or a folder of numbered frames with the
// installed Quorum library, printing the box of every frame.
//
//   quorum-example INPUT [--box x,y,w,h] [--frames N]
//
// The box defaults to the first line of INPUT/groundtruth.txt (x,y,w,h or
// four corners). Each output line: frame, found, x y w h, confidence, and
// the four corners.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <quorum/tracker.h>

namespace fs = std::filesystem;

namespace {

std::vector<double> numbers(std::string text)
{
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::vector<double> out;
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

// Frames of a folder in name order, or of a video.
class Frames {
public:
    explicit Frames(const std::string& input)
    {
        if (fs::is_directory(input)) {
            for (const auto& entry : fs::directory_iterator(input)) {
                const std::string ext = entry.path().extension().string();
                if (ext == ".jpg" || ext == ".png" || ext == ".bmp")
                    files_.push_back(entry.path().string());
            }
            std::sort(files_.begin(), files_.end());
        } else if (!video_.open(input)) {
            throw std::runtime_error("cannot open " + input);
        }
    }
    bool next(cv::Mat& frame)
    {
        if (!video_.isOpened()) {
            if (index_ >= files_.size())
                return false;
            frame = cv::imread(files_[index_++]);
            if (frame.empty())
                throw std::runtime_error("cannot read " + files_[index_ - 1]);
            return true;
        }
        return video_.read(frame);
    }

private:
    std::vector<std::string> files_;
    size_t index_ = 0;
    cv::VideoCapture video_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::cerr << "usage: quorum-example VIDEO_OR_FOLDER [--box x,y,w,h] [--frames N]\n";
        return argc < 2 ? 2 : 0;
    }
    const std::string input = argv[1];
    std::vector<double> box;
    long limit = -1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--box")
            box = numbers(argv[i + 1]);
        else if (option == "--frames")
            limit = std::stol(argv[i + 1]);
    }
    if (box.empty()) {
        std::ifstream truth(fs::path(input) / "groundtruth.txt");
        std::string line;
        if (std::getline(truth, line))
            box = numbers(line);
    }
    if (box.size() != 4 && box.size() != 8) {
        std::cerr << "quorum-example: give --box x,y,w,h (or a folder with groundtruth.txt)\n";
        return 2;
    }

    try {
        Frames frames(input);
        quorum::Tracker tracker;  // compiled-in configuration, no diagnostics
        cv::Mat frame;
        for (long index = 0; (limit < 0 || index < limit) && frames.next(frame); ++index) {
            if (index == 0) {
                if (box.size() == 4)
                    tracker.init(frame, cv::Rect2d(box[0], box[1], box[2], box[3]));
                else
                    tracker.init(frame, std::vector<cv::Point2d>{
                                            {box[0], box[1]}, {box[2], box[3]}, {box[4], box[5]}, {box[6], box[7]}});
                continue;
            }
            const quorum::Result r = tracker.update(frame);
            std::printf("%ld %d %.9g %.9g %.9g %.9g %.6f", index, r.found ? 1 : 0, r.box.x, r.box.y, r.box.width,
                        r.box.height, r.confidence);
            for (const cv::Point2f& p : r.polygon)
                std::printf(" %.9g %.9g", p.x, p.y);
            std::printf("\n");
        }
    } catch (const std::exception& e) {  // quorum::Error names what was wrong
        std::cerr << "quorum-example: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
