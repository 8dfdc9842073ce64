// The tracker's configuration reaches the core from a file, from values set
// in code, or as the exact reference; what cannot be used is an error.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "quorum/tracker.h"

namespace {

using Code = quorum::Error::Code;

const std::string kCrossing = std::string(QUORUM_DATA_DIR) + "/sequences/otb_crossing/";

// Frame files are numbered from 1 with eight digits, so the first is 00000001.jpg. The check is an
// EXPECT because an ASSERT cannot be used in a function that returns a value.
std::vector<cv::Mat> firstFrames(int count)
{
    std::vector<cv::Mat> frames;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%08d.jpg", i);
        frames.push_back(cv::imread(kCrossing + name));
        EXPECT_FALSE(frames.back().empty()) << name;
    }
    return frames;
}

// The polygons of frames 2.. with the first frame's ground truth.
std::vector<std::array<cv::Point2f, 4>> run(const quorum::Tracker::Options& options)
{
    // Static, so the six images are decoded once and shared by every call in the process; each
    // call still makes its own tracker and returns five polygons.
    static const std::vector<cv::Mat> frames = firstFrames(6);
    quorum::Tracker tracker(options);
    tracker.init(frames[0], cv::Rect2d(204, 150, 17, 50));
    std::vector<std::array<cv::Point2f, 4>> out;
    for (size_t i = 1; i < frames.size(); ++i)
        out.push_back(tracker.update(frames[i]).polygon);
    return out;
}

std::string writeFile(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed to a tracker. A file of the same name is overwritten.
    std::ofstream(path) << text;
    return path;
}

// Runs the same setting by both routes and compares the polygons and the diagnostics, each route
// writing to its own stream.
TEST(TrackerOptions, AValueSetInCodeActsAsTheSameKeyInAFile)
{
    std::ostringstream inCodeLog, inFileLog;
    quorum::Tracker::Options inCode;
    inCode.values = {{"fot_klt_winSize", "5"}};
    inCode.diagnostics = &inCodeLog;
    quorum::Tracker::Options inFile;
    inFile.configFile = writeFile("winsize.yml", "%YAML:1.0\n---\nfot_klt_winSize: 5\n");
    inFile.diagnostics = &inFileLog;
    EXPECT_EQ(run(inCode), run(inFile));
    // The configuration reports, to the tracker's own sink, the keys it was not given.
    EXPECT_EQ(inCodeLog.str(), inFileLog.str());
    // fot_klt_count was given by neither route, so it must be reported as left out.
    EXPECT_NE(inCodeLog.str().find("Parameter \"fot_klt_count\" not specified in file."), std::string::npos)
        << inCodeLog.str();
    // The key that was given must not be reported; without this, a log that listed every key would
    // pass.
    EXPECT_EQ(inCodeLog.str().find("\"fot_klt_winSize\" not specified"), std::string::npos);
}

// The counterpart of the test above: with no configuration supplied at all, making the tracker
// must not list the missing keys.
TEST(TrackerOptions, WithoutAFileOrValuesNothingIsReported)
{
    std::ostringstream log;
    quorum::Tracker::Options options;
    options.diagnostics = &log;
    quorum::Tracker tracker(options);
    EXPECT_EQ(log.str(), "");
}

TEST(TrackerOptions, ValuesOverrideTheFile)
{
    quorum::Tracker::Options both;
    // The file says 15 and the value says 5, so equal polygons mean that 5 won. The comparison
    // also needs fot_klt_maxLevel: 5 from the file to give the same polygons as leaving that key
    // out.
    both.configFile = writeFile("both.yml", "%YAML:1.0\n---\nfot_klt_winSize: 15\nfot_klt_maxLevel: 5\n");
    both.values = {{"fot_klt_winSize", "5"}};
    quorum::Tracker::Options valuesOnly;
    valuesOnly.values = {{"fot_klt_winSize", "5"}};
    EXPECT_EQ(run(both), run(valuesOnly));
}

TEST(TrackerOptions, TheExactReferenceIsAvailable)
{
    const quorum::Tracker::Options reference = quorum::Tracker::Options::exactReference();
    // Pins what the factory sets, then checks that these options are accepted by the constructor.
    EXPECT_TRUE(reference.reference);
    EXPECT_EQ(reference.diagnostics, nullptr);
    EXPECT_EQ(reference.seed, 1u);
    EXPECT_NO_THROW(quorum::Tracker{reference});
}

// One rejected configuration; an empty configFile stands for no file, and message is a part of the
// expected what().
struct BadOptions {
    const char* name;
    std::string configFile;
    std::map<std::string, std::string> values;
    bool reference;
    const char* message;
    friend void PrintTo(const BadOptions& c, std::ostream* os) { *os << c.name; }
};

class TrackerBadOptions : public ::testing::TestWithParam<BadOptions> {};

TEST_P(TrackerBadOptions, AreRejectedWhenTheTrackerIsMade)
{
    const BadOptions& c = GetParam();
    quorum::Tracker::Options options;
    options.configFile = c.configFile;
    options.values = c.values;
    options.reference = c.reference;
    try {
        // The constructor itself has to throw: no frame is needed to find a bad configuration.
        quorum::Tracker tracker(options);
        FAIL() << "no error";
    } catch (const quorum::Error& e) {
        EXPECT_EQ(e.code(), Code::InvalidOptions);
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// Each case is refused at a different point: opening the file, reading the number, checking the
// key, checking the range, and combining options. The odd key holds a colon and a line break, so
// written as it stands into YAML it would read as two entries. "0" is a proper number and is
// refused for its range. The last case uses a value that is accepted elsewhere in these tests, so
// only its pairing with reference is at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerBadOptions,
    ::testing::Values(
        BadOptions{"missing_file", "/nonexistent/quorum.yml", {}, false,
                   "cannot open configuration file /nonexistent/quorum.yml"},
        BadOptions{"value_not_a_number", "", {{"fot_klt_winSize", "nine"}}, false,
                   "value 'nine' of configuration key 'fot_klt_winSize' is not a number"},
        BadOptions{"key_not_a_name", "", {{"fot klt: 3\nx", "1"}}, false, "is not a name"},
        BadOptions{"value_the_record_refuses", "", {{"detector_orb_nFeatures", "0"}}, false,
                   "configuration refused: detector_orb_nFeatures must be at least 1"},
        BadOptions{"reference_with_values", "", {{"fot_klt_winSize", "5"}}, true,
                   "the reference configuration takes no configuration file or values"}),
    [](const ::testing::TestParamInfo<BadOptions>& info) { return std::string(info.param.name); });

TEST(TrackerOptions, AnUnparsableFileIsAnError)
{
    quorum::Tracker::Options options;
    // The header is well formed and the file can be opened, so the failure comes from parsing the
    // body, unlike the missing_file case.
    options.configFile = writeFile("broken.yml", "%YAML:1.0\n---\n{{{ not yaml\n");
    try {
        quorum::Tracker tracker(options);
        FAIL() << "no error";
    } catch (const quorum::Error& e) {
        EXPECT_EQ(e.code(), Code::InvalidOptions);
        // Only the file name is looked for, since the folder in front of it depends on the
        // machine.
        EXPECT_NE(std::string(e.what()).find("broken.yml"), std::string::npos) << e.what();
    }
}

}  // namespace
