#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "tools/eval/sequence.h"

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const fs::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The programs run as a user runs them, in a scratch folder.
class Tools : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // ctest runs each case in its own process, possibly side by side.
        dir_ = fs::temp_directory_path() / ("quorum_tools_e2e_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const Outcome synth = run("quorum-synth --frames 30 " + (dir_ / "synthetic").string());
        ASSERT_EQ(synth.status, 0) << synth.err;
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static Outcome run(const std::string& arguments)
    {
        const fs::path bin = fs::path(QUORUM_BINARY_DIR) / "tools";
        const std::string cmd = (bin / arguments).string() + " >" + (dir_ / "stdout").string() + " 2>" +
                                (dir_ / "stderr").string();
        Outcome o;
        const int raw = std::system(cmd.c_str());
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = slurp(dir_ / "stdout");
        o.err = slurp(dir_ / "stderr");
        return o;
    }

    static fs::path dir_;
};

fs::path Tools::dir_;

TEST_F(Tools, SynthWritesAVotSequence)
{
    const fs::path seq = dir_ / "synthetic";
    EXPECT_TRUE(fs::exists(seq / "00000001.jpg"));
    EXPECT_TRUE(fs::exists(seq / "00000030.jpg"));
    EXPECT_FALSE(fs::exists(seq / "00000031.jpg"));
    const std::vector<std::string> truth = lines_of(seq / "groundtruth.txt");
    ASSERT_EQ(truth.size(), 30u);
    EXPECT_EQ(std::count(truth[0].begin(), truth[0].end(), ','), 7) << truth[0];
}

TEST_F(Tools, RunWithTwoPeersWritesTableSummaryPlotAndVideo)
{
    const fs::path out = dir_ / "run";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --peer kcf,mosse --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;

    EXPECT_THAT(o.out, HasSubstr("overlap"));
    EXPECT_THAT(o.out, HasSubstr("failures"));
    EXPECT_THAT(o.out, HasSubstr("AUC"));
    EXPECT_THAT(o.out, HasSubstr("prec@20"));
    EXPECT_THAT(o.out, HasSubstr("fps"));
    EXPECT_THAT(o.out, ContainsRegex("synthetic +kcf "));
    EXPECT_THAT(o.out, ContainsRegex("synthetic +mosse "));
    EXPECT_THAT(o.out, HasSubstr((out / "success.png").string()));

    const std::vector<std::string> csv = lines_of(out / "summary.csv");
    ASSERT_GE(csv.size(), 3u);
    EXPECT_EQ(csv[0], "sequence,tracker,frames,scored_frames,mean_overlap,failures,auc,precision_20px,fps");
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,kcf,30,29,"));
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,mosse,30,29,"));

    const cv::Mat plot = cv::imread((out / "success.png").string());
    EXPECT_FALSE(plot.empty());

    cv::VideoCapture video((out / "synthetic" / "overlay.mp4").string());
    ASSERT_TRUE(video.isOpened());
    int frames = 0;
    for (cv::Mat f; video.read(f);)
        ++frames;
    EXPECT_EQ(frames, 30);

    for (const char* tracker : {"kcf", "mosse"}) {
        const std::vector<std::string> regions = lines_of(out / "synthetic" / (std::string(tracker) + ".txt"));
        ASSERT_EQ(regions.size(), 30u) << tracker;
        EXPECT_EQ(regions[0], "1") << tracker;
        EXPECT_EQ(lines_of(out / "synthetic" / (std::string(tracker) + "_time.txt")).size(), 30u) << tracker;
    }
}

TEST_F(Tools, SupervisedRunMarksInitialisations)
{
    const fs::path out = dir_ / "reset";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() +
                          " --peer medianflow --reset --no-video --quiet --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const std::vector<std::string> regions = lines_of(out / "synthetic" / "medianflow.txt");
    ASSERT_EQ(regions.size(), 30u);
    EXPECT_EQ(regions[0], "1");
    // Every failure ("2") is followed by four skipped frames and a new start.
    for (size_t i = 0; i < regions.size(); ++i) {
        if (regions[i] != "2")
            continue;
        for (size_t k = 1; k <= 5 && i + k < regions.size(); ++k)
            EXPECT_EQ(regions[i + k], k < 5 ? "0" : "1") << "frame " << i + k + 1;
    }
    EXPECT_FALSE(fs::exists(out / "synthetic" / "overlay.mp4"));
}

struct ErrorCase {
    std::string arguments;  // after "quorum-run"; {seq} is the synthetic folder
    std::string message;
};

TEST_F(Tools, ClearErrors)
{
    const fs::path bad = dir_ / "bad";
    fs::create_directories(bad);
    fs::copy_file(dir_ / "synthetic" / "00000001.jpg", bad / "00000001.jpg", fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "synthetic" / "00000002.jpg", bad / "00000002.jpg", fs::copy_options::overwrite_existing);
    std::ofstream(bad / "groundtruth.txt") << "10,10,20,20\n10,10,20\n";

    const std::string seq = (dir_ / "synthetic").string();
    const std::vector<ErrorCase> cases = {
        {seq + " --peer kcf,foo", "unknown peer 'foo'"},
        {(dir_ / "missing").string() + " --peer kcf", "no such folder or video"},
        {bad.string() + " --peer kcf", "bad/groundtruth.txt:2: expected x,y,w,h"},
        {seq + " --peer kcf --frobnicate", "unknown option --frobnicate"},
        {seq + " --peer kcf --box 1,2,3", "--box wants x,y,w,h"},
        {"--peer kcf", "no input"},
        {seq + " --peer kcf --starts gt,sideways", "unknown start 'sideways'"},
        {seq + " --peer kcf --sre --tre", "choose the starts once"},
        {seq + " --peer kcf --tre --box 1,2,3,4", "the TRE starts begin on later frames"},
    };
    for (const ErrorCase& c : cases) {
        const Outcome o = run("quorum-run " + c.arguments + " --out " + (dir_ / "errors").string());
        EXPECT_EQ(o.status, 2) << c.arguments;
        EXPECT_THAT(o.err, testing::StartsWith("quorum-run: ")) << c.arguments;
        EXPECT_THAT(o.err, HasSubstr(c.message)) << c.arguments;
    }
}

TEST_F(Tools, HelpListsTheOptions)
{
    const Outcome o = run("quorum-run --help");
    EXPECT_EQ(o.status, 0);
    for (const char* option : {"--box", "--trax", "--peer", "--reset", "--out", "-j", "--quiet", "--no-video"})
        EXPECT_THAT(o.out, HasSubstr(option));
}

#ifdef TRAX_TEST_SERVER
// The layer's echo server answers every frame with the initial region moved by (1, 2).
TEST_F(Tools, DrivesATraxTrackerOnASequence)
{
    const fs::path out = dir_ / "trax";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --trax '" TRAX_TEST_SERVER
                          "' --no-video --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, ContainsRegex("synthetic +trax_test_server "));
    const std::vector<std::string> truth = lines_of(dir_ / "synthetic" / "groundtruth.txt");
    const std::vector<std::string> regions = lines_of(out / "synthetic" / "trax_test_server.txt");
    ASSERT_EQ(regions.size(), 30u);
    EXPECT_EQ(regions[0], "1");
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(truth[0].c_str(), "%lf,%lf", &x0, &y0), 2);
    ASSERT_EQ(std::sscanf(regions[1].c_str(), "%lf,%lf", &x1, &y1), 2) << regions[1];
    EXPECT_NEAR(x1, x0 + 1, 1e-3);
    EXPECT_NEAR(y1, y0 + 2, 1e-3);
}

TEST_F(Tools, DrivesATraxTrackerOnAVideo)
{
    const fs::path video = dir_ / "clip.avi";
    {
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 8; ++i)
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(20 * i, 100, 200)));
    }
    const fs::path out = dir_ / "video";
    const Outcome o = run("quorum-run " + video.string() + " --box 10,10,20,16 --trax '" TRAX_TEST_SERVER
                          "' --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    // No ground truth: nothing to score, speed only.
    EXPECT_THAT(o.out, ContainsRegex("clip +trax_test_server +8 +- +- +- +- +[0-9.]+\n"));
    EXPECT_EQ(lines_of(out / "clip" / "trax_test_server.txt").size(), 8u);
    EXPECT_TRUE(fs::exists(out / "clip" / "overlay.mp4"));
    // The frames written for the tracker are gone again.
    for (const fs::directory_entry& e : fs::directory_iterator(out / "clip"))
        EXPECT_NE(e.path().extension(), ".png") << e.path();
}

TEST_F(Tools, SreRunsEveryPerturbedStartAndReportsTheSpread)
{
    const fs::path out = dir_ / "sre";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --trax '" TRAX_TEST_SERVER "' --peer mosse --sre --no-video --out " +
                          out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* start : {"left", "right", "up", "down", "up-left", "up-right", "down-left", "down-right", "x0.8",
                              "x0.9", "x1.1", "x1.2"}) {
        const std::vector<std::string> regions = lines_of(out / "synthetic" / start / "mosse.txt");
        ASSERT_EQ(regions.size(), 30u) << start;
        EXPECT_EQ(regions[0], "1") << start;
    }
    EXPECT_EQ(lines_of(out / "summary.csv")[0],
              "sequence,tracker,start,frames,scored_frames,mean_overlap,failures,auc,precision_20px,fps");
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,mosse,x1.2,30,29,"));
    const std::vector<std::string> spread = lines_of(out / "starts.csv");
    ASSERT_EQ(spread.size(), 3u);
    EXPECT_EQ(spread[0], "sequence,tracker,starts,auc_mean,auc_sd,auc_min,auc_max");
    EXPECT_THAT(spread[1], testing::StartsWith("synthetic,trax_test_server,12,"));
    EXPECT_THAT(spread[2], testing::StartsWith("synthetic,mosse,12,"));
    EXPECT_THAT(o.out, ContainsRegex("synthetic +mosse +12 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+\n"));
}

TEST_F(Tools, TheGroundTruthStartIsThePlainRun)
{
    const fs::path plain = dir_ / "plain", starts = dir_ / "starts";
    const std::string seq = (dir_ / "synthetic").string();
    ASSERT_EQ(run("quorum-run " + seq + " --trax '" TRAX_TEST_SERVER "' --peer kcf --no-video --quiet --out " + plain.string()).status, 0);
    ASSERT_EQ(run("quorum-run " + seq + " --trax '" TRAX_TEST_SERVER "' --peer kcf --starts gt,left --no-video --quiet --out " + starts.string())
                  .status,
              0);
    EXPECT_EQ(slurp(starts / "synthetic" / "gt" / "kcf.txt"), slurp(plain / "synthetic" / "kcf.txt"));
    EXPECT_NE(slurp(starts / "synthetic" / "left" / "kcf.txt"), slurp(plain / "synthetic" / "kcf.txt"));
}

TEST_F(Tools, TreStartsOnLaterFrames)
{
    const fs::path out = dir_ / "tre";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --trax '" TRAX_TEST_SERVER "' --peer mosse --tre --no-video --quiet --out " +
                          out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    // Start i of 20 begins on frame floor(i * 30 / 20); frames before it are skipped ("0").
    const std::vector<std::pair<std::string, size_t>> firsts = {{"tre01", 0}, {"tre02", 1}, {"tre11", 15}, {"tre20", 28}};
    for (const auto& [start, first] : firsts) {
        const std::vector<std::string> regions = lines_of(out / "synthetic" / start / "mosse.txt");
        ASSERT_EQ(regions.size(), 30u) << start;
        for (size_t i = 0; i < first; ++i)
            EXPECT_EQ(regions[i], "0") << start << " frame " << i;
        EXPECT_EQ(regions[first], "1") << start;
    }
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,mosse,tre20,30,1,"));
}

TEST_F(Tools, ReportsATrackerThatCannotStart)
{
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() +
                          " --trax /nonexistent/tracker --peer mosse --no-video --out " + (dir_ / "broken").string());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, HasSubstr("quorum-run: tracker on synthetic: could not start"));
    EXPECT_THAT(o.out, ContainsRegex("synthetic +mosse "));
}
#endif

}  // namespace
