// A TraX tracker process as one of the runner's trackers.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "src/trax/trax.h"
#include "tools/eval/trackers.h"

namespace {

Polygon from_region(const trax::Region& region)
{
    if (region.type == trax::TRAX_REGION_RECTANGLE)
        return rect_polygon(region.rect.x, region.rect.y, region.rect.width, region.rect.height);
    if (region.type == trax::TRAX_REGION_POLYGON)
        return Polygon(region.points.begin(), region.points.end());
    return {};
}

// The last non-empty line the tracker wrote to its standard error.
std::string last_line(const std::string& text)
{
    const size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return "";
    const size_t begin = text.find_last_of('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// A tracker process spoken to over TraX. Frames without a file (from a
// video) are written losslessly to the scratch folder for the tracker to read.
class TraxTracker : public Tracker {
public:
    TraxTracker(const std::string& command, const std::string& scratchDir)
        : argv_(trax::split_command(command)), scratchDir_(scratchDir)
    {
        if (argv_.empty())
            throw std::invalid_argument("--trax wants a command");
    }

    ~TraxTracker() override { remove_scratch(); }

    void init(const cv::Mat& image, const std::string& path, const Polygon& region, bool rectangle) override
    {
        if (!client_) {
            trax::ClientOptions options;
            options.captureStderr = true;
            client_ = std::make_unique<trax::Client>(argv_, options);
            if (!client_->start())
                fail("could not start");
        }
        // A rectangle goes as a rectangle, which the client converts for a
        // polygon-only tracker exactly as the reference client does, so the
        // tracker starts from what evaluation toolkits give it.
        trax::Region sent = trax::Region::polygon(Polygon(region.begin(), region.end()));
        if (rectangle) {
            const cv::Rect2d r = polygon_bounds(region);
            sent = trax::Region::rectangle(r.x, r.y, r.width, r.height);
        }
        trax::Region state;
        const bool ok = client_->initialize(image_file(image, path), sent, state);
        remove_scratch();
        if (!ok)
            fail("initialisation failed");
    }

    Polygon track(const cv::Mat& image, const std::string& path) override
    {
        if (!client_)
            throw std::runtime_error("the tracker is not running");
        trax::Region state;
        const bool ok = client_->frame(image_file(image, path), state);
        remove_scratch();
        if (!ok)
            fail("frame failed");
        return from_region(state);
    }

private:
    std::string image_file(const cv::Mat& image, const std::string& path)
    {
        if (!path.empty())
            return path;
        scratch_ = (std::filesystem::path(scratchDir_) / ("frame" + std::to_string(++written_) + ".png")).string();
        if (!cv::imwrite(scratch_, image))
            throw std::runtime_error("cannot write " + scratch_);
        return scratch_;
    }

    void remove_scratch()
    {
        if (!scratch_.empty())
            std::remove(scratch_.c_str());
        scratch_.clear();
    }

    // A failed session is over: the next initialisation starts a new process.
    [[noreturn]] void fail(const std::string& what)
    {
        std::string message = what + ": " + client_->error();
        const std::string last = last_line(client_->stderrText());
        if (!last.empty())
            message += " (its last error line: " + last + ")";
        client_.reset();
        throw std::runtime_error(message);
    }

    std::vector<std::string> argv_;
    std::string scratchDir_;
    std::unique_ptr<trax::Client> client_;
    std::string scratch_;  // frame file written for the pending request
    int written_ = 0;
};

}  // namespace

std::unique_ptr<Tracker> make_trax_tracker(const std::string& command, const std::string& scratchDir)
{
    return std::make_unique<TraxTracker>(command, scratchDir);
}
