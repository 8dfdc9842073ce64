// The library and the server are one tracker: quorum-trax answers every frame
// with the polygon quorum::Tracker gives in-process, and a second
// initialisation inside one TraX session repeats the first run exactly.
#include <gtest/gtest.h>

#include "src/trax/trax.h"
#include "tests/api/api_sequence.h"

namespace {

// The server prints four decimals.
const double kPrinted = 0.5e-4 + 1e-9;

trax::ClientOptions quiet()
{
    trax::ClientOptions o;
    o.timeoutSeconds = 120;
    o.captureStderr = true;
    o.env.push_back({"QUORUM_LOG", "/dev/null"});
    return o;
}

// Initialises on frame 0 and sends the remaining frames in order, so a full run returns one region
// fewer than the sequence has frames, and out[i] belongs to frame i + 1. The function returns a
// value, which rules out ASSERT macros: a failed initialisation is recorded and the loop still
// runs, while a failed frame ends it and leaves a shorter list.
std::vector<trax::Region> serve(trax::Client& client, const Sequence& s)
{
    std::vector<trax::Region> out;
    trax::Region state;
    const std::vector<cv::Point2d> start(s.truth[0].begin(), s.truth[0].end());
    EXPECT_TRUE(client.initialize(s.frames[0], trax::Region::polygon(start), state)) << client.error();
    for (size_t i = 1; i < s.frames.size(); ++i) {
        if (!client.frame(s.frames[i], state)) {
            ADD_FAILURE() << "frame " << i << ": " << client.error();
            break;
        }
        out.push_back(state);
    }
    return out;
}

class ServerMatch : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerMatch, TheServerAnswersWithTheLibrarysPolygons)
{
    const Sequence s = api_test::sequence(GetParam(), 80);
    quorum::Tracker tracker;
    const api_test::Polygons library = api_test::track(tracker, api_test::frames(s), s.truth[0]);

    trax::Client client({QUORUM_TRAX_BIN}, quiet());
    ASSERT_TRUE(client.start()) << client.error();
    const std::vector<trax::Region> served = serve(client, s);
    client.quit();
    // Fatal because the loop below indexes library with positions taken from served.
    ASSERT_EQ(served.size(), library.size());
    for (size_t i = 0; i < served.size(); ++i) {
        // Checked before the corners are read, since a region may arrive with another number of
        // points.
        ASSERT_EQ(served[i].points.size(), 4u) << "frame " << i + 1;
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(served[i].points[k].x, library[i][k].x, kPrinted) << "frame " << i + 1 << " corner " << k;
            EXPECT_NEAR(served[i].points[k].y, library[i][k].y, kPrinted) << "frame " << i + 1 << " corner " << k;
        }
    }
}

// A rectangle ground truth and a rotated polygon one.
INSTANTIATE_TEST_SUITE_P(Sequences, ServerMatch, ::testing::Values("otb_crossing", "vot_bag"));

TEST(ServerRestart, ASecondInitialisationInOneSessionRepeatsTheFirstRun)
{
    const Sequence s = api_test::sequence("vot_bag", 40);
    trax::Client client({QUORUM_TRAX_BIN}, quiet());
    ASSERT_TRUE(client.start()) << client.error();
    const std::vector<trax::Region> first = serve(client, s);
    // The client is neither quit nor restarted between the two calls, so this initialisation
    // reaches a server that has already tracked the whole sequence.
    const std::vector<trax::Region> second = serve(client, s);
    client.quit();
    EXPECT_EQ(client.exitStatus(), 0);
    ASSERT_EQ(first.size(), second.size());
    // Both lists passed through the same printing, so they can be compared exactly, without the
    // kPrinted tolerance that a comparison with unrounded library values needs.
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].points, second[i].points) << "frame " << i + 1;
}

}  // namespace
