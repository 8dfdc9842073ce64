// Cores that share a process do not share state: each owns its generator and
// its diagnostics sink, so two cores in two threads, a re-initialised core and
// a fresh one all give what one fresh core alone gives.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "src/core.h"
#include "src/region.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;

// A short sequence held in memory; box is the target's place in frames[0].
struct Clip {
    std::vector<cv::Mat> frames;
    BBox box;
};

// Files are numbered from 1, so file i lands at index i - 1. An unreadable image is reported but
// does not end the loading: its empty matrix stays in the list and keeps the later indices in
// step.
Clip loadClip(const std::string& name, int count)
{
    const std::string dir = std::string(QUORUM_DATA_DIR) + "/sequences/" + name + "/";
    Clip clip;
    for (int i = 1; i <= count; ++i) {
        char file[16];
        std::snprintf(file, sizeof file, "%08d.jpg", i);
        clip.frames.push_back(cv::imread(dir + file, cv::IMREAD_COLOR));
        EXPECT_FALSE(clip.frames.back().empty()) << dir + file;
    }
    std::ifstream truth(dir + "groundtruth.txt");
    std::string line;
    // Only the first line is needed, since the box is used to start a core on the first frame.
    std::getline(truth, line);
    std::vector<float> v;
    std::stringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');)
        v.push_back(std::stof(f));
    std::vector<cv::Point_<float>> corners;
    // Eight values are four corners as x, y pairs. Otherwise the first four are taken as left,
    // top, width and height: 10,20,30,40 becomes (10,20), (40,20), (40,60), (10,60).
    if (v.size() == 8)
        for (int k = 0; k < 4; ++k)
            corners.emplace_back(v[2 * k], v[2 * k + 1]);
    else
        corners = {{v[0], v[1]}, {v[0] + v[2], v[1]}, {v[0] + v[2], v[1] + v[3]}, {v[0], v[1] + v[3]}};
    clip.box = votpolygon2bbox(corners);
    return clip;
}

// One run's results. The first frame only starts the core, so boxes[i] belongs to frames[i + 1],
// and seven frames give six boxes.
struct Tracked {
    std::vector<BBox> boxes;
    std::string log;
};

// The sink is set before init so that the log also holds what init writes. It lives only for this
// call; a core used again needs its diagnostics set anew, which the next call does first. The box
// is copied so that the clip keeps its own for later runs.
Tracked track(Core& core, Clip& clip)
{
    std::ostringstream log;
    core.diagnostics = &log;
    Properties properties;
    BBox box = clip.box;
    core.init(clip.frames[0], box, properties);
    Tracked run;
    for (size_t i = 1; i < clip.frames.size(); ++i)
        run.boxes.push_back(core.track(clip.frames[i]));
    run.log = log.str();
    return run;
}

// Bit for bit: the same corners, not merely close ones (tolerance 0).
void expectSame(const Tracked& a, const Tracked& b)
{
    // A fatal failure leaves only this helper, before the loop could index past the shorter list;
    // the calling test goes on.
    ASSERT_EQ(a.boxes.size(), b.boxes.size());
    for (size_t i = 0; i < a.boxes.size(); ++i)
        EXPECT_EQ(std::memcmp(&a.boxes[i], &b.boxes[i], sizeof(BBox)), 0) << "frame " << i + 1;
    EXPECT_EQ(a.log, b.log);
}

// Loads both clips once for all tests of the suite, which share them, so a test has to leave
// frames and boxes as it found them.
class CoreIsolation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        book = new Clip(loadClip("vot_book", 7));
        crossing = new Clip(loadClip("otb_crossing", 7));
    }
    static void TearDownTestSuite()
    {
        delete book;
        delete crossing;
    }
    static Clip* book;
    static Clip* crossing;
};
Clip* CoreIsolation::book = nullptr;
Clip* CoreIsolation::crossing = nullptr;

TEST_F(CoreIsolation, TwoCoresInTwoThreadsMatchEachAlone)
{
    // The reference runs finish one after the other before any thread starts.
    Core aloneBook, aloneCrossing;
    const Tracked bookAlone = track(aloneBook, *book);
    const Tracked crossingAlone = track(aloneCrossing, *crossing);

    Core a, b;
    Tracked bookTogether, crossingTogether;
    // Each thread has its own core, clip and result, and the results are read only after both
    // joins.
    std::thread first([&] { bookTogether = track(a, *book); });
    std::thread second([&] { crossingTogether = track(b, *crossing); });
    // The process-wide generators move meanwhile; the cores must not care.
    for (int i = 0; i < 1000; ++i) {
        std::rand();
        cv::theRNG().next();
    }
    first.join();
    second.join();
    expectSame(bookAlone, bookTogether);
    expectSame(crossingAlone, crossingTogether);
    // Shows that the logs held real output, so their equality above is not that of two empty
    // strings.
    EXPECT_NE(bookAlone.log.find("Number of model inliers"), std::string::npos);
}

TEST_F(CoreIsolation, ReinitialisedCoreRepeatsAFreshOne)
{
    Core fresh;
    const Tracked expected = track(fresh, *book);

    Core reused;
    // Leaves the core with the state of another clip. The book is then run twice, so init has to
    // clear what a different clip left as well as what the same one did.
    track(reused, *crossing);
    std::srand(99);
    cv::theRNG().state = 42;
    expectSame(expected, track(reused, *book));
    expectSame(expected, track(reused, *book));
}

TEST_F(CoreIsolation, DiagnosticsGoOnlyToTheGivenStream)
{
    // The default core writes to std::cout what the others write to their sink.
    std::string expectedLog;
    std::vector<BBox> expectedBoxes;
    {
        // The string stream in track formats with the default precision of 6, so std::cout needs
        // the same for the two logs to match digit for digit.
        std::cout.precision(6);  // as in a fresh process
        // The block ends this capture before the next one begins.
        CoutCapture out;
        Core core;
        Properties properties;
        BBox box = crossing->box;
        core.init(crossing->frames[0], box, properties);
        for (size_t i = 1; i < crossing->frames.size(); ++i)
            expectedBoxes.push_back(core.track(crossing->frames[i]));
        expectedLog = out.text();
    }
    ASSERT_FALSE(expectedLog.empty());

    // Stays in place to the end, so the final check covers both the core with its own stream and
    // the silent one.
    CoutCapture out;
    Core toStream;
    const Tracked streamed = track(toStream, *crossing);
    EXPECT_EQ(streamed.log, expectedLog);
    EXPECT_EQ(streamed.boxes.size(), expectedBoxes.size());
    for (size_t i = 0; i < expectedBoxes.size(); ++i)
        EXPECT_EQ(std::memcmp(&streamed.boxes[i], &expectedBoxes[i], sizeof(BBox)), 0) << "frame " << i + 1;

    Core silent;
    // With no sink the boxes still have to match, which shows that writing diagnostics does not
    // influence the tracking.
    silent.diagnostics = nullptr;
    Properties properties;
    BBox box = crossing->box;
    silent.init(crossing->frames[0], box, properties);
    for (size_t i = 1; i < crossing->frames.size(); ++i) {
        const BBox b = silent.track(crossing->frames[i]);
        EXPECT_EQ(std::memcmp(&b, &expectedBoxes[i - 1], sizeof(BBox)), 0) << "frame " << i;
    }
    EXPECT_EQ(out.text(), "");
}

}  // namespace
