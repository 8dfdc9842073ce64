// The protocol layer in the forms the server loop uses: one exchange of an
// initialisation, a frame and a quit over pipes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "src/trax/trax.h"
#include "src/trax/wire.h"

namespace {

// Fixes the types a server loop relies on at compile time, then runs one whole session within a
// single thread. The test plays the client: it writes raw messages into one pipe, lets the server
// take them with wait() and answer with reply(), and reads the answers from a second pipe. Each
// request must be written before the matching wait(), which would otherwise have nothing to read.
// The server learns its descriptors from the environment, so the variables are set before it is
// constructed.
static_assert(std::is_same_v<decltype(trax::image_to_mat(std::declval<const trax::Image&>())), cv::Mat>);
static_assert(std::is_same_v<decltype(trax::region_to_points(std::declval<const trax::Region&>())),
                             std::vector<cv::Point_<float>>>);
static_assert(std::is_same_v<decltype(trax::region_to_rect(std::declval<const trax::Region&>())), cv::Rect>);
static_assert(std::is_copy_constructible_v<trax::Region> && std::is_copy_assignable_v<trax::Region>);
static_assert(std::is_default_constructible_v<trax::Image> && std::is_default_constructible_v<trax::Properties>);

// Reads byte by byte so that nothing beyond the line break is taken from the next message. If no
// byte comes within 2 s, or the pipe ends, it returns what it has, so a missing answer fails a
// check and doesn't hang the test.
std::string readLine(int fd)
{
    std::string line;
    char c;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1 || read(fd, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

TEST(TraxInterface, ServerExchangeAndConversions)
{
    const std::string imagePath = ::testing::TempDir() + "quorum_trax_iface_" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(cv::imwrite(imagePath, cv::Mat(24, 32, CV_8UC3, cv::Scalar(10, 20, 30))));

    // In each pair, index 0 is the reading end and index 1 the writing end; the server gets one of
    // each.
    int toServer[2], fromServer[2];
    ASSERT_EQ(pipe(toServer), 0);
    ASSERT_EQ(pipe(fromServer), 0);
    // An inherited socket setting must not compete with the two descriptors.
    unsetenv("TRAX_SOCKET");
    setenv("TRAX_IN", std::to_string(toServer[0]).c_str(), 1);
    setenv("TRAX_OUT", std::to_string(fromServer[1]).c_str(), 1);
    {
        trax::Image image;
        trax::Region region;
        trax::Logging logging(trax_no_log);
        trax::Logging assigned = trax_no_log;
        EXPECT_EQ(assigned.stream, logging.stream);
        trax::Metadata metadata(4, 1, "", "", "");
        trax::Server server(metadata, logging);
        // The constructor already sends the hello. rfind with position 0 tests only the start of
        // the line.
        EXPECT_EQ(readLine(fromServer[0]).rfind("@@TRAX:hello", 0), 0u);

        ASSERT_TRUE(trax::wire::write_all(
            toServer[1], "@@TRAX:initialize file://" + imagePath + " 2,3,12,3,12,9,2,9\n"));
        trax::Properties properties;
        int result = server.wait(image, region, properties);
        // wait() returns 2 for an initialization and 3 for a frame.
        EXPECT_EQ(result, 2);
        std::vector<cv::Point_<float>> points = trax::region_to_points(region);
        ASSERT_EQ(points.size(), 4u);
        EXPECT_EQ(points[0], cv::Point_<float>(2, 3));
        EXPECT_EQ(points[2], cv::Point_<float>(12, 9));
        cv::Rect rect = trax::region_to_rect(region);
        // Width and height are plain differences of the extremes, 12 - 2 = 10 and 9 - 3 = 6, with
        // no extra pixel added.
        EXPECT_EQ(rect, cv::Rect(2, 3, 10, 6));
        cv::Mat frame = trax::image_to_mat(image);
        // Size takes width first, whereas the matrix above was made as 24 rows by 32 columns.
        EXPECT_EQ(frame.size(), cv::Size(32, 24));
        EXPECT_EQ(frame.type(), CV_8UC3);
        trax::Region reply;
        reply = region;
        int sent = server.reply(reply, trax::Properties());
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(readLine(fromServer[0]).rfind("@@TRAX:state", 0), 0u);

        ASSERT_TRUE(trax::wire::write_all(toServer[1], "@@TRAX:frame file://" + imagePath + "\n"));
        trax::Properties frameProperties;
        EXPECT_EQ(server.wait(image, region, frameProperties), 3);
        std::vector<cv::Point_<float>> polygon = {{1, 1}, {5, 1}, {5, 4}, {1, 4}};
        trax::Region state = trax::points_to_region(polygon);
        trax::Region copy(state);
        EXPECT_EQ(trax::region_to_points(copy), polygon);
        server.reply(copy, trax::Properties());
        EXPECT_EQ(readLine(fromServer[0]).rfind("@@TRAX:state", 0), 0u);

        ASSERT_TRUE(trax::wire::write_all(toServer[1], "@@TRAX:quit\n"));
        trax::Properties quitProperties;
        result = server.wait(image, region, quitProperties);
        // A loop that handles only 2 and 3 ends on anything else, so the test doesn't demand a
        // particular value for quit.
        EXPECT_NE(result, 2);
        EXPECT_NE(result, 3);
    }
    // The server went out of scope with the block above, so it is gone before its variables are
    // cleared and the test's pipe ends are closed.
    unsetenv("TRAX_IN");
    unsetenv("TRAX_OUT");
    close(toServer[1]);
    close(fromServer[0]);
    std::remove(imagePath.c_str());
}

}  // namespace
