// quorum-trax: the tracker as a TraX server, a protocol loop over the public
// quorum::Tracker.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorum/tracker.h"
#include "src/trax/trax.h"

namespace {

const char* const kUsage =
    "usage: quorum-trax [--config FILE]\n"
    "\n"
    "Serves the Quorum tracker over the TraX protocol on standard input and output,\n"
    "or on the channel TRAX_SOCKET / TRAX_IN / TRAX_OUT name. Diagnostics go to\n"
    "standard output as whole lines, or to the file QUORUM_LOG names.\n"
    "\n"
    "  --config FILE  configuration file (OpenCV FileStorage YAML/XML/JSON);\n"
    "                 keys it lacks keep their defaults\n"
    "  --help         this text\n"
    "  --version      the version\n";

// The region the client sent, as the tracker takes it.
void start(quorum::Tracker& tracker, const cv::Mat& frame, const trax::Region& region)
{
    if (region.type == trax::TRAX_REGION_RECTANGLE)
        tracker.init(frame, region.rect);
    else if (region.type == trax::TRAX_REGION_POLYGON)
        tracker.init(frame, region.points);
    else
        tracker.init(frame, cv::Rect2d());
}

}  // namespace

int main(int argc, char** argv)
{
    quorum::Tracker::Options options;
    options.diagnostics = &std::cout;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::cout << kUsage;
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::cout << "quorum-trax " << quorum::version() << std::endl;
            return 0;
        }
        if (!std::strcmp(argv[i], "--config") && i + 1 < argc) {
            options.configFile = argv[++i];
            continue;
        }
        std::cerr << "quorum-trax: " << (std::strcmp(argv[i], "--config") ? "unknown option " : "missing file after ")
                  << argv[i] << "\n"
                  << kUsage;
        return 2;
    }

    // A client that closes its end makes writes fail (and the session end
    // with a message) instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Diagnostics may be sent to a file so that a client reading only the
    // protocol channel (socket mode) is never blocked by them.
    if (const char* log = std::getenv("QUORUM_LOG"); log && *log && !trax::redirect_stdout_log(log))
        std::cerr << "quorum-trax: cannot open QUORUM_LOG file " << log << ", logging to standard output"
                  << std::endl;

    // Declared so that the server (closing the channel) goes first at exit,
    // then the frame, then the tracker.
    trax::Image image;
    trax::Region region;
    std::unique_ptr<quorum::Tracker> tracker;
    try {
        tracker = std::make_unique<quorum::Tracker>(options);
    } catch (const quorum::Error& e) {
        std::cerr << "quorum-trax: " << e.what() << std::endl;
        return 2;
    }
    cv::Mat frame;
    trax::Logging logging(trax::trax_no_log);
    trax::Metadata metadata(4, 1, "", "", "");
    trax::Server server(metadata, logging);
    int status = 0;

    auto fail = [&](const std::string& reason) {
        std::cerr << "quorum-trax: " << reason << std::endl;
        server.terminate(reason);
        status = 1;
    };

    while (true) {
        trax::Properties properties;
        const int result = server.wait(image, region, properties);
        if (result == trax::TRAX_INITIALIZE || result == trax::TRAX_FRAME) {
            frame = trax::image_to_mat(image);
            if (frame.empty()) {
                fail("cannot read image " + image.path);
                break;
            }
            trax::Region reply = region;
            try {
                if (result == trax::TRAX_INITIALIZE) {
                    start(*tracker, frame, region);
                } else {
                    const quorum::Result r = tracker->update(frame);
                    reply = trax::points_to_region({r.polygon.begin(), r.polygon.end()});
                }
            } catch (const quorum::Error& e) {
                if (e.code() == quorum::Error::Code::FrameMismatch)
                    fail("frame " + image.path + " differs in size or channels from the initialization frame");
                else
                    fail(e.what());
                break;
            } catch (const std::exception& e) {
                // A fault of the tracker ends the session with its reason, never a crash.
                fail(std::string("tracker failed on ") + image.path + ": " + e.what());
                break;
            }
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
