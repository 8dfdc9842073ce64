// The robustness starts (SRE, TRE, chosen lists) and their spread over a run.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/eval/protocol.h"
#include "tools/eval/report.h"
#include "tools/eval/sequence.h"
#include "tools/eval/starts.h"

namespace {

// Checks how a text specification becomes a list of named starts, what box a start makes of the
// true one, which frame it begins on, how the protocol waits for that frame, and how scores are
// summed up over the starts. parse_starts supplies the starts, and perturb and start_frame then
// work on one of them at a time. The set tests compare names in list order, so a reordered set
// fails as surely as a missing start. The tests share no state and can run in any order.
std::vector<std::string> names(const std::vector<Start>& starts)
{
    std::vector<std::string> n;
    for (const Start& s : starts)
        n.push_back(s.name);
    return n;
}

// The name does triple duty: it is parsed into the start, it labels the case, and it gives the
// test its suffix.
struct PerturbCase {
    std::string name;  // also the start's name
    Polygon expected;  // of the box 100,50,40,20
};

class Perturb : public testing::TestWithParam<PerturbCase> {};

TEST_P(Perturb, MovesTheBoxAsNamed)
{
    // A specification with a single name gives a list of one, so front() is the start under test.
    const Start start = parse_starts(GetParam().name).front();
    const Polygon moved = perturb(rect_polygon(100, 50, 40, 20), start);
    const Polygon& expected = GetParam().expected;
    ASSERT_EQ(moved.size(), expected.size());
    // Vertices are compared by index, so the corner order has to survive as well as the positions.
    for (size_t i = 0; i < moved.size(); ++i) {
        EXPECT_NEAR(moved[i].x, expected[i].x, 1e-9) << "vertex " << i;
        EXPECT_NEAR(moved[i].y, expected[i].y, 1e-9) << "vertex " << i;
    }
}

// Shifts are 10 % of the 40 x 20 box: 4 px across, 2 px down; scalings keep the centre (120, 60).
INSTANTIATE_TEST_SUITE_P(Cases, Perturb,
                         testing::Values(PerturbCase{"gt", rect_polygon(100, 50, 40, 20)},
                                         PerturbCase{"left", rect_polygon(96, 50, 40, 20)},
                                         PerturbCase{"right", rect_polygon(104, 50, 40, 20)},
                                         PerturbCase{"up", rect_polygon(100, 48, 40, 20)},
                                         PerturbCase{"down", rect_polygon(100, 52, 40, 20)},
                                         PerturbCase{"up-left", rect_polygon(96, 48, 40, 20)},
                                         PerturbCase{"down-right", rect_polygon(104, 52, 40, 20)},
                                         PerturbCase{"x0.8", rect_polygon(104, 52, 32, 16)},
                                         PerturbCase{"x1.2", rect_polygon(96, 48, 48, 24)}),
                         [](const testing::TestParamInfo<PerturbCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here:
                             // "up-left" becomes "up_left" and "x0.8" becomes "x0_8". Names must
                             // stay distinct after the replacement.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(Starts, SetsHoldTheirStarts)
{
    EXPECT_THAT(names(sre_starts()),
                testing::ElementsAre("left", "right", "up", "down", "up-left", "up-right", "down-left", "down-right",
                                     "x0.8", "x0.9", "x1.1", "x1.2"));
    EXPECT_THAT(names(parse_starts("seven")),
                testing::ElementsAre("gt", "left", "right", "up", "down", "x0.9", "x1.1"));
    // The keyword and the function must give the same list in the same order.
    EXPECT_EQ(names(parse_starts("sre")), names(sre_starts()));
    EXPECT_EQ(parse_starts("tre").size(), 20u);
    EXPECT_THAT(names(parse_starts("gt,x1.2")), testing::ElementsAre("gt", "x1.2"));
}

TEST(Starts, RefusesUnknownAndRepeatedNames)
{
    // One unknown name refuses the whole list, even after a good one.
    EXPECT_THROW(parse_starts("gt,sideways"), InputError);
    // "seven" already contains "left", so repeats are looked for after the set names are expanded.
    EXPECT_THROW(parse_starts("seven,left"), InputError);
    EXPECT_THROW(parse_starts(""), InputError);
}

TEST(Starts, TreFramesAreEvenlySpaced)
{
    const std::vector<Start> tre = tre_starts();
    EXPECT_EQ(start_frame(tre[0], 175), 0);
    EXPECT_EQ(start_frame(tre[1], 175), 8);     // floor(175 / 20)
    EXPECT_EQ(start_frame(tre[19], 175), 166);  // floor(19 * 175 / 20)
    EXPECT_EQ(start_frame(tre[10], 40), 20);
    // A start outside the TRE set begins at frame 0, whatever the length.
    EXPECT_EQ(start_frame(parse_starts("left").front(), 175), 0);
}

TEST(Protocol, ALaterStartSkipsTheFramesBeforeIt)
{
    // The run may begin at frame 3. The flag passed to step() tells whether that frame has a
    // region.
    Protocol p(false, 3);
    EXPECT_EQ(p.step(0, true), Protocol::Step::Skip);
    EXPECT_EQ(p.step(2, true), Protocol::Step::Skip);
    EXPECT_EQ(p.step(3, false), Protocol::Step::Skip);  // no region there: the next frame
    // Frame 3 had no region, so initialization slides to frame 4, and tracking follows from there.
    EXPECT_EQ(p.step(4, true), Protocol::Step::Init);
    EXPECT_EQ(p.step(5, true), Protocol::Step::Track);
}

// Only the sequence, the start and the score matter to the spread; the other fields get fixed
// fillers.
SummaryRow row(const std::string& sequence, const std::string& start, double auc)
{
    SummaryRow r{sequence, "t", start, 0, 10, true, {}};
    r.score.auc = auc;
    return r;
}

TEST(StartSpread, MeanSdAndRangeOverTheStarts)
{
    const std::vector<SummaryRow> rows = {row("a", "gt", 0.2), row("a", "left", 0.4), row("a", "up", 0.6),
                                          row("all", "gt", 0.5), row("all", "left", 0.5), row("all", "up", 0.5)};
    const std::vector<StartSpread> s = start_spreads(rows);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].sequence, "a");
    EXPECT_EQ(s[0].starts, 3);
    EXPECT_NEAR(s[0].mean, 0.4, 1e-12);
    // The squared deviations from 0.4 are 0.04, 0 and 0.04. Dividing by 3 gives about 0.163;
    // dividing by 2 would give 0.2 and fail.
    EXPECT_NEAR(s[0].sd, std::sqrt(0.08 / 3), 1e-12);  // population sd of 0.2, 0.4, 0.6
    EXPECT_NEAR(s[0].min, 0.2, 1e-12);
    EXPECT_NEAR(s[0].max, 0.6, 1e-12);
    EXPECT_EQ(s[1].sequence, "all");
    EXPECT_NEAR(s[1].sd, 0, 1e-12);
}

}  // namespace
