// Tests of the server (server).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "src/trax/trax.h"
#include "tools/eval/polygon.h"
#include "tools/eval/sequence.h"

namespace {

// Sequence names are appended directly, so the trailing slash is needed.
const std::string kSequences = std::string(QUORUM_DATA_DIR) + "/sequences/";

trax::Region toRegion(const Polygon& p)
{
    std::vector<cv::Point2d> pts(p.begin(), p.end());
    return trax::Region::polygon(pts);
}

Polygon toPolygon(const trax::Region& r)
{
    return Polygon(r.points.begin(), r.points.end());
}

// Captured standard error is what lets the bad-input test read stderrText. The time-out is there
// so that a silent server ends in an error instead of a hang.
trax::ClientOptions quietOptions(trax::ClientOptions::Channel channel = trax::ClientOptions::Channel::Stdio)
{
    trax::ClientOptions o;
    o.channel = channel;
    o.timeoutSeconds = 60;
    o.captureStderr = true;
    return o;
}

// Tracks frames [first, last) of a sequence from the truth of `first`;
// returns the overlaps of the answers with the truth.
std::vector<double> trackRange(trax::Client& client, const Sequence& seq, size_t first, size_t last)
{
    std::vector<double> overlaps;
    trax::Region state;
    // EXPECT is used because the ASSERT macros return without a value and cannot compile in a
    // function that returns a vector. Tracking goes on to the loop even if this fails.
    EXPECT_TRUE(client.initialize(seq.frames[first], toRegion(seq.truth[first]), state)) << client.error();
    for (size_t i = first + 1; i < last; ++i) {
        if (!client.frame(seq.frames[i], state)) {
            // A failed frame is recorded and ends the loop, so the caller gets the overlaps
            // collected so far.
            ADD_FAILURE() << "frame " << i << ": " << client.error();
            break;
        }
        EXPECT_EQ(state.type, trax::TRAX_REGION_POLYGON);
        EXPECT_EQ(state.points.size(), 4u);
        // Frames without truth are still sent and checked but add no overlap. The initial frame is
        // not scored either, so [0, 5) gives at most four values.
        if (!seq.truth[i].empty())
            overlaps.push_back(polygon_overlap(toPolygon(state), seq.truth[i]));
    }
    return overlaps;
}

// An empty list counts as 0, so a run without a single scored frame fails the callers' lower
// bounds instead of dividing by zero.
double mean(const std::vector<double>& v)
{
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

TEST(Server, TracksARealSequenceAnsweringEveryFrameWithAPolygon)
{
    const Sequence seq = load_sequence(kSequences + "otb_crossing");
    trax::Client client({QUORUM_TRAX_BIN}, quietOptions());
    ASSERT_TRUE(client.start()) << client.error();
    EXPECT_EQ(client.hello().get("trax.region"), "polygon;");
    EXPECT_EQ(client.hello().get("trax.image"), "path;");
    const std::vector<double> overlaps = trackRange(client, seq, 0, seq.frames.size());
    // One overlap for each frame after the first: this holds only if every frame was answered and
    // each of them has truth.
    EXPECT_EQ(overlaps.size(), seq.frames.size() - 1);
    EXPECT_GT(mean(overlaps), 0.5) << "mean overlap";
    client.quit();
    EXPECT_EQ(client.exitStatus(), 0);
}

TEST(Server, SecondInitialisationStartsAfresh)
{
    const Sequence seq = load_sequence(kSequences + "otb_crossing");
    trax::Client client({QUORUM_TRAX_BIN}, quietOptions(trax::ClientOptions::Channel::Socket));
    ASSERT_TRUE(client.start()) << client.error();
    // The overlaps are dropped on purpose: this call only gives the server a tracker that already
    // has a history when the next initialisation arrives.
    trackRange(client, seq, 0, 5);
    trax::Region state;
    const trax::Region second = toRegion(seq.truth[60]);
    ASSERT_TRUE(client.initialize(seq.frames[60], second, state)) << client.error();
    // The answer to an initialisation echoes the client's own region.
    ASSERT_EQ(state.points.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(state.points[i].x, second.points[i].x, 1e-3);
    // trackRange initialises once more at frame 60, then scores frames 61 to 74. The target is
    // followed from its new place, with nothing carried over from frames 0 to 4.
    const std::vector<double> overlaps = trackRange(client, seq, 60, 75);
    EXPECT_GT(mean(overlaps), 0.5);
    // End of input without a quit message ends the exchange normally too.
    EXPECT_EQ(client.exitStatus(), 0);
}

TEST(Server, DiagnosticsStayOffTheChannelInEveryMode)
{
    const Sequence seq = load_sequence(kSequences + "otb_crossing");
    // The two channels not used by the first test, which runs over standard input and output.
    for (auto channel : {trax::ClientOptions::Channel::Fds, trax::ClientOptions::Channel::Socket}) {
        trax::ClientOptions options = quietOptions(channel);
        options.env.push_back({"QUORUM_LOG", "/dev/null"});
        trax::Client client({QUORUM_TRAX_BIN}, options);
        ASSERT_TRUE(client.start()) << client.error();
        // Only three frames are scored, and the bound is looser than elsewhere: the point is that
        // the exchange works over this channel.
        EXPECT_GT(mean(trackRange(client, seq, 0, 4)), 0.3);
        client.quit();
        EXPECT_EQ(client.exitStatus(), 0);
    }
}

// One faulty exchange. The empty strings choose which messages are sent, so a row can fail at the
// initialisation or at the frame after it.
struct BadInput {
    const char* name;
    std::string initImage;   // empty: no initialisation is sent
    Polygon initRegion;
    std::string frameImage;  // empty: no frame is sent
    const char* message;     // expected in standard error and in the reason
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

class ServerBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(ServerBadInput, EndsTheExchangeWithAReasonAndAFailureStatus)
{
    const BadInput& c = GetParam();
    trax::Client client({QUORUM_TRAX_BIN}, quietOptions());
    ASSERT_TRUE(client.start()) << client.error();
    trax::Region state;
    // A skipped initialisation counts as success, so the frame is still sent, which is how
    // frame_before_initialisation works. After a refused initialisation no frame follows. In
    // either case ok ends up false only if the last message sent was refused.
    bool ok = c.initImage.empty() || client.initialize(c.initImage, toRegion(c.initRegion), state);
    if (ok && !c.frameImage.empty())
        ok = client.frame(c.frameImage, state);
    EXPECT_FALSE(ok) << c.name;
    // The same text is looked for twice: in the reason that reached the client and, below, in the
    // server's standard error.
    EXPECT_NE(client.error().find(c.message), std::string::npos) << client.error();
    EXPECT_NE(client.exitStatus(), 0);
    EXPECT_NE(client.stderrText().find(c.message), std::string::npos) << client.stderrText();
}

// These strings are built from kSequences at start-up, so they must stay below it in this file:
// within one file such objects are initialised in order of definition.
const std::string kFrame1 = kSequences + "otb_crossing/00000001.jpg";
const std::string kOtherSize = kSequences + "vot_book/00000001.jpg";
const std::string kGreyFrame = kSequences + "vottir_horse/00000001.png";

// Both regions without area are four-point polygons: one is a rectangle of width 0, the other has
// its points on a single line, each with x - y = 100. The last two rows start from a valid frame
// and fail only at the second image. Names use letters, digits and underscores because they become
// part of the test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerBadInput,
    ::testing::Values(
        BadInput{"frame_before_initialisation", "", {}, kFrame1, "frame before any initialize"},
        BadInput{"unreadable_initial_image", "/nonexistent/frame.jpg", rect_polygon(10, 10, 20, 20), "",
                 "cannot read image /nonexistent/frame.jpg"},
        BadInput{"unreadable_frame", kFrame1, rect_polygon(200, 100, 20, 40), "/nonexistent/next.jpg",
                 "cannot read image /nonexistent/next.jpg"},
        BadInput{"region_without_area", kFrame1, rect_polygon(200, 100, 0, 40), "", "no area"},
        BadInput{"collinear_region", kFrame1, {{200, 100}, {220, 120}, {240, 140}, {260, 160}}, "", "no area"},
        BadInput{"region_outside_image", kFrame1, rect_polygon(1000, 1000, 30, 30), "", "outside the image"},
        BadInput{"frame_of_another_size", kFrame1, rect_polygon(200, 100, 20, 40), kOtherSize,
                 "differs in size or channels"},
        BadInput{"grey_frame_after_colour", kFrame1, rect_polygon(200, 100, 20, 40), kGreyFrame,
                 "differs in size or channels"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
