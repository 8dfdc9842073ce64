// init on a tracker that already tracks gives exactly what a fresh tracker
// gives, as a re-started evaluation expects.
#include <gtest/gtest.h>

#include "tests/api/api_sequence.h"

namespace {

// Tracks the same 25 frames several times and requires equal polygon lists, with no tolerance,
// both between a reused tracker and a fresh one and between two trackers given one seed.
TEST(TrackerRestart, ReInitialisingRepeatsAFreshTrackerExactly)
{
    const Sequence s = api_test::sequence("otb_crossing", 25);
    const std::vector<cv::Mat> frames = api_test::frames(s);
    quorum::Tracker reused;
    const api_test::Polygons first = api_test::track(reused, frames, s.truth[0]);
    // This run begins from whatever the first one left in the object, so state that initialisation
    // failed to reset would appear as a difference from alone.
    const api_test::Polygons again = api_test::track(reused, frames, s.truth[0]);
    quorum::Tracker fresh;
    const api_test::Polygons alone = api_test::track(fresh, frames, s.truth[0]);
    EXPECT_EQ(first, alone);
    EXPECT_EQ(again, alone);
}

TEST(TrackerRestart, TwoTrackersWithTheSameSeedAgree)
{
    const Sequence s = api_test::sequence("otb_crossing", 25);
    const std::vector<cv::Mat> frames = api_test::frames(s);
    quorum::Tracker::Options seeded;
    seeded.seed = 12345;
    quorum::Tracker a(seeded), b(seeded);
    const api_test::Polygons pa = api_test::track(a, frames, s.truth[0]);
    EXPECT_EQ(pa, api_test::track(b, frames, s.truth[0]));
}

}  // namespace
