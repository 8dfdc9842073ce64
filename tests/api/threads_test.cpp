// Trackers in different threads of one process give what each gives alone:
// nothing (random draws, diagnostics) is shared between them.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/api/api_sequence.h"

namespace {

TEST(TrackerThreads, TwoTrackersOnTwoSequencesAtOnceGiveWhatEachGivesAlone)
{
    const Sequence a = api_test::sequence("otb_crossing", 40), b = api_test::sequence("vot_bag", 40);
    const std::vector<cv::Mat> framesA = api_test::frames(a), framesB = api_test::frames(b);

    quorum::Tracker aloneA, aloneB;
    const api_test::Polygons expectA = api_test::track(aloneA, framesA, a.truth[0]);
    const api_test::Polygons expectB = api_test::track(aloneB, framesB, b.truth[0]);

    // Each with a diagnostics stream of its own, which must hold only its lines.
    std::ostringstream logA, logB;
    quorum::Tracker::Options oa, ob;
    oa.diagnostics = &logA;
    ob.diagnostics = &logB;
    quorum::Tracker ta(oa), tb(ob);
    api_test::Polygons gotA, gotB;
    std::thread ra([&] { gotA = api_test::track(ta, framesA, a.truth[0]); });
    std::thread rb([&] { gotB = api_test::track(tb, framesB, b.truth[0]); });
    ra.join();
    rb.join();
    EXPECT_EQ(gotA, expectA);
    EXPECT_EQ(gotB, expectB);

    std::ostringstream soloLog;
    quorum::Tracker::Options solo;
    solo.diagnostics = &soloLog;
    quorum::Tracker logged(solo);
    api_test::track(logged, framesA, a.truth[0]);
    EXPECT_FALSE(soloLog.str().empty());
    EXPECT_EQ(logA.str(), soloLog.str());
}

}  // namespace
