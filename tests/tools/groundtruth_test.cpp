// Tests of the groundtruth (tools).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tools/eval/sequence.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// Checks how region text and sequence folders are read. Single lines are parsed from tables of
// good and bad input, and a bad line must throw an InputError that names file, line and cause. The
// folder tests write numbered images and a groundtruth.txt, load them with load_sequence and step
// through the result with a FrameReader. Loading pairs frames with truth lines, while an image
// that cannot be decoded shows up only when the reader reaches it.
struct GoodLine {
    std::string text;
    Polygon expected;  // empty: target absent
};

TEST(ParseRegion, ReadsRectanglesPolygonsAndAbsentTargets)
{
    // Four numbers make a rectangle, and six or eight make a polygon of x,y pairs. A carriage
    // return at the end is accepted. All NaN, all zero or a negative width means an absent target,
    // not an error.
    const std::vector<GoodLine> lines = {
        {"10,20,30,40", rect_polygon(10, 20, 30, 40)},
        {"10 , 20 , 30 , 40\r", rect_polygon(10, 20, 30, 40)},
        {"10\t20\t30\t40", rect_polygon(10, 20, 30, 40)},
        {"10 20 30 40", rect_polygon(10, 20, 30, 40)},
        {"1.5e1,2,3,4", rect_polygon(15, 2, 3, 4)},
        {"-5,-6,7,8", rect_polygon(-5, -6, 7, 8)},
        {"1,2,3,4,5,6", {{1, 2}, {3, 4}, {5, 6}}},
        {"334.02,128.36,438.19,188.78,396.39,260.83,292.23,200.41",
         {{334.02, 128.36}, {438.19, 188.78}, {396.39, 260.83}, {292.23, 200.41}}},
        {"nan,nan,nan,nan", {}},
        {"0,0,0,0", {}},
        {"5,5,-1,10", {}},
    };
    for (const GoodLine& l : lines) {
        const Polygon p = parse_region(l.text, "gt", 1);
        // Fatal on a mismatch, because the loop below indexes l.expected by the size of p.
        ASSERT_EQ(p.size(), l.expected.size()) << l.text;
        for (size_t i = 0; i < p.size(); ++i)
            EXPECT_NEAR(cv::norm(p[i] - l.expected[i]), 0, 1e-9) << l.text << " vertex " << i;
    }
}

struct BadLine {
    std::string text;
    std::string message;  // part of the error
};

TEST(ParseRegion, RejectsMalformedLinesNamingFileAndLine)
{
    // An empty field counts as a bad number, so the comma ending "1,2,3,4," is an error. A
    // semicolon does not separate, so "1;2;3;4" is reported as one word.
    const std::vector<BadLine> lines = {
        {"", "found 0 numbers"},
        {"1,2,3", "found 3 numbers"},
        {"1,2,3,4,5", "found 5 numbers"},
        {"1,2,3,4,5,6,7", "found 7 numbers"},
        {"1,2,x,4", "'x' is not a number"},
        {"1,,3,4", "'' is not a number"},
        {"1,2,3,4,", "'' is not a number"},
        {"1;2;3;4", "'1;2;3;4' is not a number"},
        {"1,2,inf,4", "infinite"},
    };
    for (const BadLine& l : lines) {
        try {
            parse_region(l.text, "seq/groundtruth.txt", 17);
            // Records the failure without leaving the loop, so the remaining lines are still
            // tried.
            ADD_FAILURE() << "accepted '" << l.text << "'";
        } catch (const InputError& e) {
            EXPECT_THAT(e.what(), HasSubstr("seq/groundtruth.txt:17: ")) << l.text;
            EXPECT_THAT(e.what(), HasSubstr(l.message)) << l.text;
        }
    }
}

TEST(ParseBox, WantsFourNumbersWithArea)
{
    // Stricter than parse_region: a start box of zero width throws here, where a region without
    // area reads as an absent target.
    EXPECT_EQ(parse_box("1,2,3,4").size(), 4u);
    for (const char* bad : {"1,2,3", "1,2,0,4", "a,b,c,d", ""})
        EXPECT_THROW(parse_box(bad), InputError) << bad;
}

// A sequence folder made on the spot, removed afterwards.
class SequenceFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep cases that run side by side out of each other's
        // folder.
        dir_ = fs::temp_directory_path() /
               ("quorum_tools_" + std::to_string(getpid()) + "_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void frames(int n)
    {
        // The zero-padded names sort in number order. PNG is lossless, so a test can compare pixel
        // values exactly, as long as i * 10 stays within 255.
        for (int i = 1; i <= n; ++i) {
            // Frame i is all i * 10, so that a test can tell the frames apart.
            const cv::Mat img(24, 32, CV_8UC3, cv::Scalar::all(i * 10));
            char name[32];
            std::snprintf(name, sizeof name, "%08d.png", i);
            cv::imwrite((dir_ / name).string(), img);
        }
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line loads it.
    void groundtruth(const std::string& text) { std::ofstream(dir_ / "groundtruth.txt") << text; }

    // Gives the InputError's message, or "" when loading succeeds, so a test that expects some
    // text also fails if nothing was thrown.
    std::string error_of_loading()
    {
        try {
            load_sequence(dir_.string());
        } catch (const InputError& e) {
            return e.what();
        }
        return "";
    }

    fs::path dir_;
};

TEST_F(SequenceFolder, LoadsFramesInNumberOrderWithTheirTruth)
{
    frames(3);
    std::ofstream(dir_ / "notes.txt") << "not a frame";
    // The blank line at the end must not count as a fourth region.
    groundtruth("1,1,5,5\n2,2,5,5\n3,3,5,5\n\n");
    const Sequence s = load_sequence(dir_.string());
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_THAT(s.frames[2], HasSubstr("00000003.png"));
    ASSERT_EQ(s.truth.size(), 3u);
    EXPECT_DOUBLE_EQ(s.truth[2][0].x, 3);

    FrameReader reader(s);
    cv::Mat frame;
    int read = 0;
    while (reader.read(frame))
        ++read;
    EXPECT_EQ(read, 3);
}

// Frames 1, 2 and 4 with three truth lines: line 3 goes with frame 4, and
// the user is told the numbering has a gap.
TEST_F(SequenceFolder, AGapInTheFrameNumbersIsWarnedAbout)
{
    // Removing one of four frames leaves three for the three truth lines, so the counts agree and
    // the gap alone is left to report.
    frames(4);
    fs::remove(dir_ / "00000003.png");
    groundtruth("1,1,5,5\n2,2,5,5\n3,3,5,5\n");
    testing::internal::CaptureStderr();
    const Sequence s = load_sequence(dir_.string());
    const std::string warned = testing::internal::GetCapturedStderr();
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_THAT(s.frames[2], HasSubstr("00000004.png"));
    EXPECT_THAT(warned, HasSubstr("not consecutive (00000002.png is followed by 00000004.png)"));

    // Now frames 1 and 2 remain, which are consecutive. The truth shrinks with them, since a
    // differing length would be refused.
    fs::remove(dir_ / "00000004.png");
    groundtruth("1,1,5,5\n2,2,5,5\n");
    testing::internal::CaptureStderr();
    load_sequence(dir_.string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SequenceFolder, MalformedLineIsReportedWithItsNumber)
{
    frames(3);
    groundtruth("1,1,5,5\n2,2,5,5\n3,3,5\n");
    EXPECT_THAT(error_of_loading(), HasSubstr("groundtruth.txt:3: expected x,y,w,h"));
}

TEST_F(SequenceFolder, TruthOfAnotherLengthIsRefused)
{
    frames(3);
    groundtruth("1,1,5,5\n2,2,5,5\n");
    EXPECT_THAT(error_of_loading(), HasSubstr("2 regions for 3 frames"));
}

TEST_F(SequenceFolder, FolderWithoutFramesOrMissingFolder)
{
    EXPECT_THAT(error_of_loading(), HasSubstr("no frames"));
    // The empty folder had to be tried first. TearDown removes the folder again, which is no error
    // when it is already gone.
    fs::remove_all(dir_);
    EXPECT_THAT(error_of_loading(), HasSubstr("no such folder or video"));
}

TEST_F(SequenceFolder, UnreadableFrameIsNamed)
{
    frames(2);
    // Overwrites the second image with text. Loading still succeeds, and the first read must too,
    // although the reader decodes ahead.
    std::ofstream(dir_ / "00000002.png") << "not an image";
    const Sequence s = load_sequence(dir_.string());
    FrameReader reader(s);
    cv::Mat frame;
    ASSERT_TRUE(reader.read(frame));
    try {
        reader.read(frame);
        ADD_FAILURE() << "read a broken frame";
    } catch (const InputError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot read frame"));
        EXPECT_THAT(e.what(), HasSubstr("00000002.png"));
    }
}

// The reader decodes each next frame ahead; that must not change which frame
// a read returns, nor make a skipped broken frame an error.
TEST_F(SequenceFolder, ReadingAheadKeepsTheOrderAndSkipsQuietly)
{
    frames(5);
    std::ofstream(dir_ / "00000003.png") << "not an image";
    const Sequence s = load_sequence(dir_.string());
    FrameReader reader(s);
    cv::Mat frame;
    for (int i : {1, 2}) {
        ASSERT_TRUE(reader.read(frame));
        EXPECT_EQ(frame.at<cv::Vec3b>(0, 0)[0], i * 10);
    }
    ASSERT_TRUE(reader.skip());  // frame 3, already read ahead
    EXPECT_THAT(reader.path(), HasSubstr("00000003.png"));
    ASSERT_TRUE(reader.skip());  // frame 4, not read ahead after a skip
    ASSERT_TRUE(reader.read(frame));
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 0)[0], 50);
    EXPECT_THAT(reader.path(), HasSubstr("00000005.png"));
    // Past the last frame both calls return false instead of throwing.
    EXPECT_FALSE(reader.read(frame));
    EXPECT_FALSE(reader.skip());
}

}  // namespace
