// Inputs the server and the runner must refuse with a clear reason and a
// failure status, promptly (a time-out guards every run): initial regions and
// images no tracker can start from, image paths that are no regular file,
// and a client that goes away.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

using quorum_test::Outcome;
using quorum_test::slurp;

// A bounded run of `command` in a shell; status 124 means the guard fired.
Outcome run(const std::string& command, const fs::path& scratch)
{
    const std::string line = "timeout 30 " + command + " >" + (scratch / "stdout").string() + " 2>" +
                             (scratch / "stderr").string();
    const int raw = std::system(line.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = slurp(scratch / "stdout");
    o.err = slurp(scratch / "stderr");
    return o;
}

// A textured frame, so that the trackers would have something to follow.
void writeFrame(const fs::path& path, cv::Size size)
{
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(cv::imwrite(path.string(), image)) << path;
}

class Scratch : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("quorum_bad_region_" + std::to_string(getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One initialisation sent to the server as raw protocol text.
    Outcome serve(const std::string& imagePath, const std::string& region)
    {
        std::ofstream(dir_ / "session", std::ios::binary)
            << "@@TRAX:initialize \"file://" << imagePath << "\" \"" << region << "\"\n";
        return run(std::string(QUORUM_TRAX_BIN) + " <" + (dir_ / "session").string(), dir_);
    }

    void expectRefused(const Outcome& o, const std::string& why)
    {
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_THAT(o.err, HasSubstr(why));
        EXPECT_THAT(o.out, HasSubstr("@@TRAX:quit"));
        EXPECT_THAT(o.out, HasSubstr(why));
    }

    fs::path dir_;
};

const cv::Size kFrame(320, 240);

struct BadRegion {
    const char* name;
    cv::Size image;
    const char* region;      // as the protocol and the ground truth spell it
    const char* serverWhy;   // in the server's reason
    const char* truthWhy;    // in the runner's message for a ground-truth first line
    const char* boxWhy;      // in the runner's message for --box; null when it is no rectangle
    friend void PrintTo(const BadRegion& c, std::ostream* os) { *os << c.name; }
};

const char* const kTooLarge = "more than 2 times as wide or as high as the image";

const BadRegion kBadRegions[] = {
    {"polygon_of_1e30", kFrame, "0,0,1e30,0,1e30,1e30,0,1e30", kTooLarge, kTooLarge, nullptr},
    {"rectangle_past_the_int_range", kFrame, "2000000000,49,2000000000,64", "outside the image",
     "outside the image", "outside the image"},
    {"rectangle_from_minus_2e9", kFrame, "-2e9,-2e9,2000000100,2000000100", kTooLarge, kTooLarge, kTooLarge},
    {"rectangle_of_1e5", kFrame, "0,0,1e5,1e5", kTooLarge, kTooLarge, kTooLarge},
    // The ground truth reads a rectangle without area as an absent target.
    {"negative_size", kFrame, "300,120,-88,-64", "negative width or height", "no target in the first frame",
     "positive width and height"},
    {"off_the_image", kFrame, "5000,5000,20,20", "outside the image", "outside the image", "outside the image"},
    {"one_pixel_image", cv::Size(1, 1), "0,0,1,1", "too small to track in", "too small to track in",
     "too small to track in"},
};

class BadRegionTable : public Scratch, public testing::WithParamInterface<BadRegion> {};

TEST_P(BadRegionTable, ServerQuitsWithTheReasonAndFails)
{
    const BadRegion& c = GetParam();
    writeFrame(dir_ / "frame.png", c.image);
    expectRefused(serve((dir_ / "frame.png").string(), c.region), c.serverWhy);
}

// A three-frame sequence whose first ground-truth line is the bad region;
// the runner names the sequence and the reason and fails.
TEST_P(BadRegionTable, RunnerRefusesItInTheGroundTruth)
{
    const BadRegion& c = GetParam();
    const fs::path seq = dir_ / "seq";
    fs::create_directories(seq);
    for (int i = 1; i <= 3; ++i)
        writeFrame(seq / ("0000000" + std::to_string(i) + ".png"), c.image);
    std::ofstream(seq / "groundtruth.txt") << c.region << "\n0,0,8,8\n0,0,8,8\n";
    const Outcome o = run(std::string(QUORUM_RUN_BIN) + " " + seq.string() + " --no-video --quiet -o " +
                              (dir_ / "out").string(),
                          dir_);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.status, 124) << "the run did not end";
    EXPECT_THAT(o.err, HasSubstr(c.truthWhy));
}

TEST_P(BadRegionTable, RunnerRefusesItAsTheBox)
{
    const BadRegion& c = GetParam();
    if (!c.boxWhy)
        GTEST_SKIP() << "not a rectangle";
    const fs::path seq = dir_ / "seq";
    fs::create_directories(seq);
    for (int i = 1; i <= 3; ++i)
        writeFrame(seq / ("0000000" + std::to_string(i) + ".png"), c.image);
    const Outcome o = run(std::string(QUORUM_RUN_BIN) + " " + seq.string() + " --box '" + c.region + "'" +
                              " --no-video --quiet -o " + (dir_ / "out").string(),
                          dir_);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.status, 124) << "the run did not end";
    EXPECT_THAT(o.err, HasSubstr(c.boxWhy));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadRegionTable, testing::ValuesIn(kBadRegions),
                         [](const testing::TestParamInfo<BadRegion>& info) { return std::string(info.param.name); });

// A FIFO would block the image reader for ever; only regular files are read.
TEST_F(Scratch, ServerRefusesAFifoAsTheImage)
{
    const fs::path fifo = dir_ / "frame.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    expectRefused(serve(fifo.string(), "10,10,20,20"), "cannot read image " + fifo.string());
}

// The C library would open the path cut at the NUL: here the real frame.
TEST_F(Scratch, ServerRefusesAPathWithANulByte)
{
    writeFrame(dir_ / "frame.png", kFrame);
    const std::string path = (dir_ / "frame.png").string() + std::string(1, '\0') + ".txt";
    expectRefused(serve(path, "10,10,20,20"), "image path contains a NUL byte");
}

// The client reads one line and closes its end while the server still has
// answers and diagnostics to write: a message and status 1, not SIGPIPE.
TEST_F(Scratch, ServerEndsWithAMessageWhenTheClientCloses)
{
    writeFrame(dir_ / "frame.png", kFrame);
    std::ofstream session(dir_ / "session");
    session << "@@TRAX:initialize \"file://" << (dir_ / "frame.png").string() << "\" \"100,80,60,50\"\n";
    for (int i = 0; i < 5; ++i)
        session << "@@TRAX:frame \"file://" << (dir_ / "frame.png").string() << "\"\n";
    session.close();
    const std::string script = "(cat " + (dir_ / "session").string() + "; sleep 2) | " + QUORUM_TRAX_BIN +
                               " 2>" + (dir_ / "server_err").string() + " | head -n 1 >/dev/null; echo ${PIPESTATUS[1]}";
    const Outcome o = run("bash -c '" + script + "'", dir_);
    EXPECT_EQ(o.out, "1\n");
    EXPECT_THAT(slurp(dir_ / "server_err"), HasSubstr("cannot write to the client"));
}

}  // namespace
