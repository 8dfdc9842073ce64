// Per-attribute scores and the result files read back, on cases worked out by hand.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tools/eval/attributes.h"
#include "tools/eval/results.h"

namespace fs = std::filesystem;

namespace {

// A tracker's result whose scored frames 1.. have these overlaps.
TrackerResult scored(const std::string& name, const std::vector<double>& overlaps)
{
    TrackerResult r;
    r.name = name;
    for (size_t i = 0; i < overlaps.size(); ++i) {
        r.scoreInput.overlaps.push_back(overlaps[i]);
        // An invented centre error on either side of the 20 pixel precision limit: 5 for a frame
        // with overlap, 40 for one without.
        r.scoreInput.centreErrors.push_back(overlaps[i] > 0 ? 5 : 40);
        r.scoreInput.frameIndex.push_back(static_cast<int>(i) + 1);
        r.scoreInput.sinceInit.push_back(static_cast<int>(i) + 1);
    }
    // One more than the overlaps, for the initialisation frame.
    r.scoreInput.frames = static_cast<int>(overlaps.size()) + 1;
    r.score = make_score(r.scoreInput);
    return r;
}

SequenceResult sequence(const std::string& name, std::vector<TrackerResult> trackers)
{
    SequenceResult s;
    s.name = name;
    // Taken from the first tracker, so the list must not be empty, and read before the vector is
    // moved from below.
    s.frames = static_cast<int>(trackers.front().scoreInput.overlaps.size()) + 1;
    s.hasTruth = true;
    s.trackers = std::move(trackers);
    return s;
}

TEST(AttributeScores, PoolTheFlaggedFramesOfEverySequence)
{
    // Frame 0 is the initialisation (never scored).
    const std::vector<SequenceResult> results = {
        sequence("a", {scored("t", {0.9, 0.1, 0.6, 0.0, 0.8})}),
        sequence("b", {scored("t", {0.5, 0.7})}),
    };
    // Keyed by sequence, then attribute, with one flag per frame counted from 0. Overlap k of a
    // sequence belongs to frame k + 1, so in "a" the flags on frames 2 and 4 pick 0.1 and 0.0.
    std::map<std::string, AttributeTags> tags;
    tags["a"]["occlusion"] = {true, false, true, false, true, false};  // frames 0 (unscored), 2 and 4
    tags["a"]["size_change"] = {false, false, false, false, false, false};
    tags["b"]["occlusion"] = {false, true, false};                     // frame 1
    tags["b"]["camera_motion"] = {false, true, true};                  // frames 1 and 2

    const std::vector<AttributeScore> s = attribute_scores(results, tags);
    ASSERT_EQ(s.size(), 2u);  // size_change flags nothing
    // The scores do not come in alphabetical order, so the indices here matter.
    EXPECT_EQ(s[0].attribute, "occlusion");
    EXPECT_EQ(s[0].sequences, 2);
    EXPECT_EQ(s[0].score.scoredFrames, 3);                  // overlaps 0.1, 0.0 and 0.5
    // (0.1 + 0.0 + 0.5) / 3 = 0.2, pooled over frames and not averaged per sequence, which would
    // give (0.05 + 0.5) / 2 = 0.275.
    EXPECT_NEAR(s[0].score.meanOverlap, 0.2, 1e-12);
    // 0.1 is above thresholds 0 and 0.05, 0.5 above 0..0.45 (10), 0.0 above none.
    EXPECT_NEAR(s[0].score.auc, (2 + 10) / 3.0 / 21, 1e-12);
    // The centre errors are 5, 40 and 5, so two of three are within 20 pixels.
    EXPECT_NEAR(s[0].score.precision20, 2.0 / 3, 1e-12);

    EXPECT_EQ(s[1].attribute, "camera_motion");
    EXPECT_EQ(s[1].sequences, 1);
    EXPECT_NEAR(s[1].score.meanOverlap, 0.6, 1e-12);  // 0.5 and 0.7
}

TEST(AttributeScores, AFailedTrackerIsMarked)
{
    SequenceResult a = sequence("a", {scored("t", {0.9, 0.1})});
    // Setting the error text is enough to mark the pooled score as failed, even though the
    // overlaps are still there.
    a.trackers[0].error = "could not start";
    std::map<std::string, AttributeTags> tags;
    tags["a"]["occlusion"] = {false, true, true};
    const std::vector<AttributeScore> s = attribute_scores({a}, tags);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].failed);
}

TEST(AttributeTags, ReadsTagAndLabelFilesAndRefusesOtherLines)
{
    const fs::path dir = fs::temp_directory_path() / ("quorum_tags_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "occlusion.tag") << "0\n1\n1\n";
    // Windows line ends are accepted, and both extensions are read. The file name without its
    // extension becomes the attribute's key.
    std::ofstream(dir / "illum_change.label") << "1\r\n0\r\n";
    const AttributeTags tags = read_attribute_tags(dir.string());
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags.at("occlusion"), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(tags.at("illum_change"), (std::vector<bool>{true, false}));
    // One bad line makes the whole folder throw, although the two files from before are still
    // good.
    std::ofstream(dir / "size_change.tag") << "0\nyes\n";
    EXPECT_THROW(read_attribute_tags(dir.string()), InputError);
    fs::remove_all(dir);
}

TEST(ResultFiles, ScoresReadBackExactly)
{
    const fs::path dir = fs::temp_directory_path() / ("quorum_scores_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Three overlaps make four frames, hence four entries in each list below. Values such as 1/3
    // come back equal only if the file holds enough digits.
    SequenceResult seq = sequence("a", {scored("t", {0.123456789012345678, 0.0, 1.0 / 3})});
    TrackerResult& t = seq.trackers[0];
    t.regions.assign(4, rect_polygon(1, 2, 3, 4));
    t.outcomes = {Protocol::Outcome::Initialised, Protocol::Outcome::Tracked, Protocol::Outcome::Failed,
                  Protocol::Outcome::Skipped};
    t.seconds = {0.5, 0.25, 0.125, 0};
    // Infinity has to survive the trip through the text file too.
    t.scoreInput.centreErrors[1] = std::numeric_limits<double>::infinity();
    t.scoreInput.failures = 1;
    t.scoreInput.calls = 3;
    // The sum of the times above. These are exact binary fractions, so the comparison below needs
    // no tolerance.
    t.scoreInput.seconds = 0.875;
    write_tracker_files(dir.string(), seq, t);

    const std::optional<StoredResult> back = read_tracker_result(dir.string(), "t");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frames, 4);
    EXPECT_TRUE(back->hasTruth);
    EXPECT_EQ(back->tracker.scoreInput.overlaps, t.scoreInput.overlaps);
    EXPECT_EQ(back->tracker.scoreInput.centreErrors, t.scoreInput.centreErrors);
    EXPECT_EQ(back->tracker.scoreInput.frameIndex, t.scoreInput.frameIndex);
    EXPECT_EQ(back->tracker.scoreInput.failures, 1);
    EXPECT_EQ(back->tracker.scoreInput.seconds, 0.875);
    EXPECT_FALSE(back->tracker.failed());

    std::ifstream otb(dir / "t_otb.txt");
    std::string line;
    std::getline(otb, line);
    EXPECT_EQ(line, "1.0000,2.0000,3.0000,4.0000");
    // Three more lines after the first leave the fourth in hand, which belongs to the frame with
    // outcome Skipped.
    for (int i = 0; i < 3; ++i)
        std::getline(otb, line);
    EXPECT_EQ(line, "nan,nan,nan,nan");  // the skipped frame

    // A truncated file reads back as no result, just as a missing one does, and does not throw.
    std::ofstream(dir / "u.scores") << "quorum-run scores 1\nframes 4\n";  // cut short
    EXPECT_FALSE(read_tracker_result(dir.string(), "u"));
    EXPECT_FALSE(read_tracker_result(dir.string(), "missing"));
    fs::remove_all(dir);
}

}  // namespace
