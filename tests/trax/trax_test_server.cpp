// A tracker stand-in for the layer's tests: it echoes the initialization
// region, moves it by (1, 2) every frame, and prints diagnostics on stdout
// between messages, the last one without a flush right before each reply.
//
// Initialization properties steer it:
//   test.delay=<ms>   sleep before answering each frame
//   test.exit=<code>  exit with that code at the next frame, answering nothing
//   test.special=1    answer frames with a special region
// Every other initialization property is echoed in the reply.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "src/trax/trax.h"

namespace {

trax::Region moved(const trax::Region& region)
{
    trax::Region next = region;
    next.rect.x += 1;
    next.rect.y += 2;
    for (cv::Point2d& p : next.points)
        p += cv::Point2d(1, 2);
    return next;
}

}  // namespace

int main()
{
    if (const char* log = std::getenv("QUORUM_LOG"))
        trax::redirect_stdout_log(log);
    std::cout << "test server starting" << std::endl;
    trax::Server server(trax::Metadata(trax::TRAX_REGION_POLYGON, trax::TRAX_IMAGE_PATH, "echo",
                                       "moves the region by (1, 2) \"every\" frame", "tests"),
                        trax::Logging(trax_no_log));
    trax::Region last;
    trax::Properties settings;
    int frames = 0;
    for (;;) {
        trax::Image image;
        trax::Region region;
        trax::Properties properties;
        const int request = server.wait(image, region, properties);
        if (request == trax::TRAX_QUIT)
            return 0;
        if (request != trax::TRAX_INITIALIZE && request != trax::TRAX_FRAME) {
            server.terminate(server.error());
            return 1;
        }
        const cv::Mat frame = trax::image_to_mat(image);
        if (frame.empty()) {
            std::cerr << "cannot read image " << image.path << std::endl;
            server.terminate("cannot read image " + image.path);
            return 1;
        }
        std::cout << "got " << (request == trax::TRAX_INITIALIZE ? "initialize" : "frame") << " of "
                  << frame.cols << "x" << frame.rows << std::endl;
        std::cerr << "stderr note " << frames << std::endl;

        trax::Properties answer;
        if (request == trax::TRAX_INITIALIZE) {
            settings = properties;
            last = region;
            frames = 0;
            for (const auto& [key, value] : properties)
                answer.set(key, value);
        } else {
            if (settings.has("test.exit"))
                return settings.get("test.exit", 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(settings.get("test.delay", 0)));
            last = moved(last);
            answer.set("frame", std::to_string(++frames));
        }
        answer.set("channels", std::to_string(frame.channels()));
        std::cout << "not flushed before the reply\n";
        server.reply(settings.has("test.special") && request == trax::TRAX_FRAME ? trax::Region::special(2) : last,
                     answer);
    }
}
