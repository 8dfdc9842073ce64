// quorum-trax: the tracker as a TraX server.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/core.h"
#include "src/properties.h"
#include "src/region.h"
#include "src/trax/trax.h"

int main()
{
    // A client that closes its end makes writes fail (and the session end
    // with a message) instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Diagnostics may be sent to a file so that a client reading only the
    // protocol channel (socket mode) is never blocked by them.
    if (const char* log = std::getenv("QUORUM_LOG"); log && *log && !trax::redirect_stdout_log(log))
        std::cerr << "quorum-trax: cannot open QUORUM_LOG file " << log << ", logging to standard output"
                  << std::endl;

    // Declared so that the server (closing the channel) goes first at exit,
    // then the frame, then the core.
    trax::Image image;
    trax::Region region;
    std::unique_ptr<Core> core;
    cv::Mat frame;
    Properties configuration;
    trax::Logging logging(trax::trax_no_log);
    trax::Metadata metadata(4, 1, "", "", "");
    trax::Server server(metadata, logging);

    cv::Size frameSize;
    int frameType = -1;
    int status = 0;

    auto fail = [&](const std::string& reason) {
        std::cerr << "quorum-trax: " << reason << std::endl;
        server.terminate(reason);
        status = 1;
    };

    while (true) {
        trax::Properties properties;
        trax::Region reply;
        const int result = server.wait(image, region, properties);
        if (result == trax::TRAX_INITIALIZE) {
            std::vector<cv::Point_<float>> points = trax::region_to_points(region);
            frame = trax::image_to_mat(image);
            if (frame.empty()) {
                fail("cannot read image " + image.path);
                break;
            }
            auto next = std::make_unique<Core>();
            core.reset();
            BBox box;
            if (points.size() == 4) {
                box = votpolygon2bbox(points);
            } else {
                // Far corners summed in double: x + width can leave the int range.
                const cv::Rect r = trax::region_to_rect(region);
                const float right = static_cast<float>(static_cast<double>(r.x) + r.width);
                const float bottom = static_cast<float>(static_cast<double>(r.y) + r.height);
                box.tl = {static_cast<float>(r.x), static_cast<float>(r.y)};
                box.tr = {right, static_cast<float>(r.y)};
                box.bl = {static_cast<float>(r.x), bottom};
                box.br = {right, bottom};
            }
            if (const std::string why = initialBoxError(box, frame.size()); !why.empty()) {
                fail(why);
                break;
            }
            // A fault of the tracker ends the session with its reason, never a crash.
            try {
                next->init(frame, box, configuration);
            } catch (const std::exception& e) {
                fail(std::string("tracker failed to initialise: ") + e.what());
                break;
            }
            frameSize = frame.size();
            frameType = frame.type();
            reply = region;
            core = std::move(next);
            server.reply(reply, trax::Properties());
        } else if (result == trax::TRAX_FRAME) {
            if (!core) {
                fail("frame received before initialization");
                break;
            }
            frame = trax::image_to_mat(image);
            if (frame.empty()) {
                fail("cannot read image " + image.path);
                break;
            }
            if (frame.size() != frameSize || frame.type() != frameType) {
                fail("frame " + image.path + " differs in size or channels from the initialization frame");
                break;
            }
            BBox box;
            try {
                box = core->track(frame);
            } catch (const std::exception& e) {
                fail(std::string("tracker failed on ") + image.path + ": " + e.what());
                break;
            }
            reply = trax::points_to_region(bbox2votpolygon(box));
            server.reply(reply, trax::Properties());
        } else {
            // The layer has already said what was wrong on standard error.
            if (result != trax::TRAX_QUIT) {
                server.terminate(server.error().empty() ? "protocol error" : server.error());
                status = 1;
            }
            break;
        }
    }
    std::cout.flush();
    return status;
}
