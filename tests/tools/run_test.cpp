// Tests of the run (tools).
#include <signal.h>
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
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "tests/support/test_support.h"
#include "tools/eval/sequence.h"

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;

namespace {

using quorum_test::Outcome;
using quorum_test::slurp;
using quorum_test::linesOf;

// The programs run as a user runs them, in a scratch folder.
class Tools : public testing::Test {
protected:
    // Runs once for each suite, including those of the derived fixtures, which inherit it. Every
    // suite in a process uses the same path, so the folder is cleared before the synthetic
    // sequence is made anew.
    static void SetUpTestSuite()
    {
        // ctest runs each case in its own process, possibly side by side.
        dir_ = fs::temp_directory_path() / ("quorum_tools_e2e_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const Outcome synth = run("quorum-synth --frames 30 " + (dir_ / "synthetic").string());
        ASSERT_EQ(synth.status, 0) << synth.err;
    }
    // The tests of a suite share this folder until here, so each writes its output under a folder
    // name of its own.
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // The first word of the arguments is the program and the shell splits the rest, so paths in
    // them must hold no spaces unless quoted. Both output streams go to fixed files that the next
    // call overwrites, which is why they are read before returning and why two calls must not
    // overlap.
    static Outcome run(const std::string& arguments)
    {
        const fs::path bin = fs::path(QUORUM_BINARY_DIR) / "tools";
        const std::string cmd = (bin / arguments).string() + " >" + (dir_ / "stdout").string() + " 2>" +
                                (dir_ / "stderr").string();
        Outcome o;
        const int raw = std::system(cmd.c_str());
        // Only a normal exit carries an exit code. Anything else becomes -1, so it cannot pass for
        // success.
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = slurp(dir_ / "stdout");
        o.err = slurp(dir_ / "stderr");
        return o;
    }

    static fs::path dir_;
};

// Static because the suite set-up and run() use it without a test object.
fs::path Tools::dir_;

TEST_F(Tools, SynthWritesAVotSequence)
{
    const fs::path seq = dir_ / "synthetic";
    // Numbering starts at 1, so 30 frames end at 00000030.jpg and a 31st would be one too many.
    EXPECT_TRUE(fs::exists(seq / "00000001.jpg"));
    EXPECT_TRUE(fs::exists(seq / "00000030.jpg"));
    EXPECT_FALSE(fs::exists(seq / "00000031.jpg"));
    const std::vector<std::string> truth = linesOf(seq / "groundtruth.txt");
    ASSERT_EQ(truth.size(), 30u);
    // Seven commas separate eight numbers, the four corners of a polygon.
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

    const std::vector<std::string> csv = linesOf(out / "summary.csv");
    // The header and one row for each of the two peers are the minimum. Further rows are allowed.
    ASSERT_GE(csv.size(), 3u);
    EXPECT_EQ(csv[0], "sequence,tracker,frames,scored_frames,mean_overlap,failures,auc,precision_20px,fps,status");
    // 30 frames but 29 scored, as the first one initialises the tracker.
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,kcf,30,29,"));
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,mosse,30,29,"));

    EXPECT_FALSE(cv::imread((out / "success.png").string()).empty());
    EXPECT_FALSE(cv::imread((out / "precision.png").string()).empty());

    cv::VideoCapture video((out / "synthetic" / "overlay.mp4").string());
    ASSERT_TRUE(video.isOpened());
    int frames = 0;
    // Counts the frames by decoding them to the end, so a video that breaks off early is noticed.
    for (cv::Mat f; video.read(f);)
        ++frames;
    EXPECT_EQ(frames, 30);

    for (const char* tracker : {"kcf", "mosse"}) {
        const std::vector<std::string> regions = linesOf(out / "synthetic" / (std::string(tracker) + ".txt"));
        // One line per frame. The first holds the mark "1" for an initialisation instead of a
        // region, and the file of times has as many lines.
        ASSERT_EQ(regions.size(), 30u) << tracker;
        EXPECT_EQ(regions[0], "1") << tracker;
        EXPECT_EQ(linesOf(out / "synthetic" / (std::string(tracker) + "_time.txt")).size(), 30u) << tracker;
    }
}

TEST_F(Tools, SupervisedRunMarksInitialisations)
{
    const fs::path out = dir_ / "reset";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() +
                          " --peer medianflow --reset --no-video --quiet --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    // With --quiet nothing goes to standard output, yet the files are still written.
    EXPECT_EQ(o.out, "");
    const std::vector<std::string> regions = linesOf(out / "synthetic" / "medianflow.txt");
    ASSERT_EQ(regions.size(), 30u);
    EXPECT_EQ(regions[0], "1");
    // --reset adds accuracy, accuracy_frames and robustness between the precision and the speed.
    EXPECT_EQ(linesOf(out / "summary.csv")[0], "sequence,tracker,frames,scored_frames,mean_overlap,failures,auc,"
                                                "precision_20px,accuracy,accuracy_frames,robustness,fps,status");
    // Every failure ("2") is followed by four skipped frames and a new start.
    for (size_t i = 0; i < regions.size(); ++i) {
        if (regions[i] != "2")
            continue;
        for (size_t k = 1; k <= 5 && i + k < regions.size(); ++k)
            EXPECT_EQ(regions[i + k], k < 5 ? "0" : "1") << "frame " << i + k + 1;
    }
    EXPECT_FALSE(fs::exists(out / "synthetic" / "overlay.mp4"));
}

TEST_F(Tools, ExplainWritesTheTableTimelineAndVideoOfQuorum)
{
    const fs::path out = dir_ / "explain";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --peer mosse --explain --quiet --out " +
                          out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path seq = out / "synthetic";
    const std::vector<std::string> rows = linesOf(seq / "quorum_explain.csv");
    // The header takes the place of the initialisation frame, so 30 lines describe frames 2 to 30
    // and the line at index i starts with i + 1.
    ASSERT_EQ(rows.size(), 30u) << "a header and one row per tracked frame";
    EXPECT_EQ(rows[0], "frame,overlap_flock,overlap_kcf,overlap_colour,overlap_detector,overlap_output,detection,"
                       "hmm_state,chosen,marginal_flock,marginal_kcf,marginal_colour");
    int accepted = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_THAT(rows[i], testing::StartsWith(std::to_string(i + 1) + ","));
        EXPECT_THAT(rows[i], ContainsRegex(",(accepted|skipped|rejected),[01]{3},[a-z+]+,")) << rows[i];
        // Twelve columns have eleven commas, whether or not some cells are empty.
        EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 11) << rows[i];
        // The comparison adds 1 for a row whose detection was accepted, else 0.
        accepted += rows[i].find(",accepted,") != std::string::npos;
    }
    EXPECT_GT(accepted, 0) << "the target is plain to the detector at the start";
    EXPECT_FALSE(fs::exists(seq / "mosse_explain.csv")) << "OpenCV's trackers cannot explain themselves";
    const cv::Mat timeline = cv::imread((seq / "quorum_timeline.png").string());
    ASSERT_FALSE(timeline.empty());
    EXPECT_GE(timeline.cols, 900);
    cv::VideoCapture video((seq / "overlay.mp4").string());
    ASSERT_TRUE(video.isOpened());
    // --explain leaves the overlay video in place, with one picture for each frame of the
    // sequence.
    int frames = 0;
    for (cv::Mat f; video.read(f);)
        ++frames;
    EXPECT_EQ(frames, 30);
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
    // Each case holds a single fault, so the message looked for cannot be hidden behind another.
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
        // Status 2 stands for wrong options or unusable input. A run that went ahead but had a
        // tracker fail ends with 1, as the failure tests below expect.
        EXPECT_EQ(o.status, 2) << c.arguments;
        EXPECT_THAT(o.err, testing::StartsWith("quorum-run: ")) << c.arguments;
        EXPECT_THAT(o.err, HasSubstr(c.message)) << c.arguments;
    }
}

TEST_F(Tools, ParallelSequencesGiveTheBuiltInQuorumsOneJobResults)
{
    // Two sequences of different sizes, so the two trackers draw differently.
    const fs::path small = dir_ / "par_small", large = dir_ / "par_large";
    ASSERT_EQ(run("quorum-synth --frames 15 --size 160x120 " + small.string()).status, 0);
    ASSERT_EQ(run("quorum-synth --frames 15 --size 200x150 " + large.string()).status, 0);
    const std::string inputs = small.string() + " " + large.string() + " --no-video --quiet --out ";
    const fs::path one = dir_ / "par_one", two = dir_ / "par_two";
    // The two runs differ only in the number of jobs and the output folder, so any difference in
    // the regions comes from running side by side.
    ASSERT_EQ(run("quorum-run " + inputs + one.string() + " -j 1").status, 0);
    ASSERT_EQ(run("quorum-run " + inputs + two.string() + " -j 2").status, 0);
    for (const char* name : {"par_small", "par_large"}) {
        const std::string regions = slurp(one / name / "quorum.txt");
        // slurp gives "" for a file it cannot read, so without this check two missing files would
        // compare as equal.
        EXPECT_FALSE(regions.empty()) << name;
        EXPECT_EQ(regions, slurp(two / name / "quorum.txt")) << name;
    }
}

TEST_F(Tools, HelpListsTheOptions)
{
    const Outcome o = run("quorum-run --help");
    EXPECT_EQ(o.status, 0);
    for (const char* option : {"--box", "--trax", "--peer", "--reset", "--sre", "--tre", "--starts", "--shard", "--out", "-j",
                               "--quiet", "--no-video", "--explain"})
        EXPECT_THAT(o.out, HasSubstr(option));
}

#ifdef TRAX_TEST_SERVER
// The layer's echo server answers every frame with the initial region moved by (1, 2).
TEST_F(Tools, DrivesATraxTrackerOnASequence)
{
    // The tracker's command is quoted for the shell, so it reaches --trax as one argument. Its
    // file name becomes the tracker's name in the table and in the result files.
    const fs::path out = dir_ / "trax";
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --trax '" TRAX_TEST_SERVER
                          "' --no-video --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, ContainsRegex("synthetic +trax_test_server "));
    const std::vector<std::string> truth = linesOf(dir_ / "synthetic" / "groundtruth.txt");
    const std::vector<std::string> regions = linesOf(out / "synthetic" / "trax_test_server.txt");
    ASSERT_EQ(regions.size(), 30u);
    // The first line is the initialisation mark, so coordinates start at regions[1].
    EXPECT_EQ(regions[0], "1");
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Only the first corner of each polygon is read, which is enough to show the shift of (1, 2)
    // from the initial region.
    ASSERT_EQ(std::sscanf(truth[0].c_str(), "%lf,%lf", &x0, &y0), 2);
    ASSERT_EQ(std::sscanf(regions[1].c_str(), "%lf,%lf", &x1, &y1), 2) << regions[1];
    EXPECT_NEAR(x1, x0 + 1, 1e-3);
    EXPECT_NEAR(y1, y0 + 2, 1e-3);
}

TEST_F(Tools, DrivesATraxTrackerOnAVideo)
{
    const fs::path video = dir_ / "clip.avi";
    {
        // The block closes the writer, which completes the file before quorum-run opens it.
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 8; ++i)
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(20 * i, 100, 200)));
    }
    const fs::path out = dir_ / "video";
    // The clip has no ground truth, so the start has to come from --box.
    const Outcome o = run("quorum-run " + video.string() + " --box 10,10,20,16 --trax '" TRAX_TEST_SERVER
                          "' --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    // No ground truth: nothing to score, speed only.
    EXPECT_THAT(o.out, ContainsRegex("clip +trax_test_server +8 +- +- +- +- +[0-9.]+\n"));
    EXPECT_EQ(linesOf(out / "clip" / "trax_test_server.txt").size(), 8u);
    cv::VideoCapture overlay((out / "clip" / "overlay.mp4").string());
    ASSERT_TRUE(overlay.isOpened());
    // The overlay must be stored with the avc1 code, that is as H.264.
    EXPECT_EQ(static_cast<int>(overlay.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('a', 'v', 'c', '1'));
    // The frames written for the tracker are gone again.
    for (const fs::directory_entry& e : fs::directory_iterator(out / "clip"))
        EXPECT_NE(e.path().extension(), ".png") << e.path();
}

TEST_F(Tools, SreRunsEveryPerturbedStartAndReportsTheSpread)
{
    const fs::path out = dir_ / "sre";
    // --sre stands for twelve starts: eight shifts and four scalings of the box. Each start gets a
    // folder of its own below the sequence, named after it.
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --trax '" TRAX_TEST_SERVER "' --peer mosse --sre --no-video --out " +
                          out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* start : {"left", "right", "up", "down", "up-left", "up-right", "down-left", "down-right", "x0.8",
                              "x0.9", "x1.1", "x1.2"}) {
        const std::vector<std::string> regions = linesOf(out / "synthetic" / start / "mosse.txt");
        ASSERT_EQ(regions.size(), 30u) << start;
        EXPECT_EQ(regions[0], "1") << start;
    }
    // Running several starts adds a start column after the tracker.
    EXPECT_EQ(linesOf(out / "summary.csv")[0],
              "sequence,tracker,start,frames,scored_frames,mean_overlap,failures,auc,precision_20px,fps,status");
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,mosse,x1.2,30,29,"));
    const std::vector<std::string> spread = linesOf(out / "starts.csv");
    // The header and one row per tracker. Each row sums up that tracker's twelve starts by mean,
    // deviation and range of the AUC.
    ASSERT_EQ(spread.size(), 3u);
    EXPECT_EQ(spread[0], "sequence,tracker,starts,auc_mean,auc_sd,auc_min,auc_max,status");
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
    // The start named gt uses the box as it is, so its file must match the plain run byte for
    // byte. The shifted start must differ, which shows that the shift took effect.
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
    // The names count from 1 and i from 0. So tre11 has i = 10 and begins on frame 15, and tre20
    // has i = 19 and begins on floor(28.5) = 28.
    for (const auto& [start, first] : firsts) {
        const std::vector<std::string> regions = linesOf(out / "synthetic" / start / "mosse.txt");
        ASSERT_EQ(regions.size(), 30u) << start;
        for (size_t i = 0; i < first; ++i)
            EXPECT_EQ(regions[i], "0") << start << " frame " << i;
        EXPECT_EQ(regions[first], "1") << start;
    }
    // Starting on frame 28 of 0 to 29 leaves a single frame to score, while the frame count still
    // says 30.
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("synthetic,mosse,tre20,30,1,"));
}

// A sequence whose frames change size part-way: every tracker fails on it.
void write_resized_sequence(const fs::path& from, const fs::path& to)
{
    // Copies the first twelve frames and their truth lines. From the eighth on, the image is
    // halved, from 320x240 to 160x120, while the truth lines stay as they were, so the number of
    // regions still matches the frames.
    fs::create_directories(to);
    const std::vector<std::string> truth = linesOf(from / "groundtruth.txt");
    std::ofstream gt(to / "groundtruth.txt");
    for (int i = 1; i <= 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.jpg", i);
        cv::Mat image = cv::imread((from / name).string());
        if (i >= 8)
            cv::resize(image, image, cv::Size(image.cols / 2, image.rows / 2));
        cv::imwrite((to / name).string(), image);
        gt << truth[i - 1] << '\n';
    }
}

struct FailureCase {
    std::string name;
    std::string trackers;  // quorum-run's tracker options; {garbage} is a tracker that answers nonsense
    std::string message;   // on standard error
    std::string failed;    // the tracker (or sequence/tracker) marked failed
};

// Found by GoogleTest through the argument's type, so a failing case is shown by its name instead
// of its raw contents.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Taking Tools as a base brings run() and the synthetic sequence to the parameterised cases.
class Failures : public Tools, public testing::WithParamInterface<FailureCase> {};

// Each fault is an error of the tracker or sequence concerned: a message,
// exit status 1, a failed row, and the rest of the run still scored.
TEST_P(Failures, AreReportedAndTheRestIsScored)
{
    const FailureCase& c = GetParam();
    const fs::path garbage = dir_ / "garbage.sh";
    // The script greets correctly and then answers the first request with a region that is no
    // region, so the fault appears at initialisation and not at start. The last read keeps it
    // alive until it is spoken to again or its input closes.
    std::ofstream(garbage) << "#!/bin/sh\necho '@@TRAX:hello trax.version=1 trax.region=polygon trax.image=path'\n"
                              "read line\necho '@@TRAX:state \"what,is,this\"'\nread line\n";
    // Without the execute permission the script could not be started, and the case would end in
    // another error.
    fs::permissions(garbage, fs::perms::owner_all);
    write_resized_sequence(dir_ / "synthetic", dir_ / "resized");

    const fs::path out = dir_ / ("failure_" + c.name);
    std::string trackers = c.trackers;
    // The placeholder is nine characters long and is replaced once. Cases without it pass through
    // unchanged.
    if (const size_t at = trackers.find("{garbage}"); at != std::string::npos)
        trackers.replace(at, 9, garbage.string());
    // The resized sequence comes first, so the good one is reached only if the run goes on after a
    // failure.
    const Outcome o = run("quorum-run " + (dir_ / "resized").string() + " " + (dir_ / "synthetic").string() + " " +
                          trackers + " --no-video --out " + out.string());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.message));
    const std::string csv = slurp(out / "summary.csv");
    EXPECT_THAT(csv, HasSubstr("\n" + c.failed + ",")) << csv;
    // Six empty cells stand between the frame count and the status: a failed row shows no score at
    // all, not even a partial one.
    EXPECT_THAT(csv, ContainsRegex("\n" + c.failed + ",[0-9]+,,,,,,,failed\n")) << csv;
    EXPECT_THAT(csv, ContainsRegex("\nsynthetic,mosse,30,29,[0-9.]+,[0-9]+,[0-9.]+,[0-9.]+,[0-9.]+,ok\n")) << csv;
    // mosse always fails on the resized sequence. The pooled row's 37 frames equal the 30 of
    // synthetic and the 7 of resized before the size changes, and one failed part makes the whole
    // row failed.
    EXPECT_THAT(csv, ContainsRegex("\nall,mosse,37,.*,failed\n")) << csv;
}

// The function at the end names each case in the test list, so the names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(
        FailureCase{"missing_trax_command", "--trax /nonexistent/tracker --peer mosse",
                    "quorum-run: tracker on synthetic: could not start", "synthetic,tracker"},
        FailureCase{"failing_trax_command", "--trax /bin/false --peer mosse",
                    "quorum-run: false on synthetic: could not start", "synthetic,false"},
        FailureCase{"garbage_answers", "--trax {garbage} --peer mosse",
                    "quorum-run: garbage.sh on synthetic: initialisation failed", "synthetic,garbage.sh"},
        FailureCase{"size_change_mid_sequence", "--trax '" TRAX_TEST_SERVER "' --peer mosse",
                    "quorum-run: mosse on resized: frame 8 is 160x120 but the sequence began at 320x240",
                    "resized,mosse"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct FullDiskCase {
    std::string name;
    std::string file;  // under the output folder, linked to /dev/full
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public Tools, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, IsAnErrorNamingTheFile)
{
    const fs::path out = dir_ / ("full_" + GetParam().name);
    fs::create_directories(out / "synthetic");
    // On Linux a write to /dev/full fails as if the disk had no space. Linking one output file to
    // it makes that write alone fail, and the folder has to exist beforehand to hold the link.
    fs::create_symlink("/dev/full", out / GetParam().file);
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --trax '" TRAX_TEST_SERVER
                          "' --peer mosse --no-video --out " + out.string());
    EXPECT_EQ(o.status, 1) << o.err;
    // The message names the path in the output folder and not the device the link leads to,
    // followed by the system's reason.
    EXPECT_THAT(o.err, HasSubstr("cannot write " + (out / GetParam().file).string() + ": No space left on device"));
}

// The files are a tracker's regions, a tracker's scores and the summary of the whole run, and each
// must report its own failed write.
INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         testing::Values(FullDiskCase{"regions", "synthetic/mosse.txt"},
                                         FullDiskCase{"scores", "synthetic/trax_test_server.scores"},
                                         FullDiskCase{"summary", "summary.csv"}),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

TEST_F(Tools, AFullDiskLeavesNoRowThatLooksLikeAResult)
{
    const fs::path out = dir_ / "full_row";
    fs::create_directories(out / "synthetic");
    // Here the tracking itself succeeds and only one of mosse's result files cannot be written.
    fs::create_symlink("/dev/full", out / "synthetic" / "mosse_otb.txt");
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() + " --trax '" TRAX_TEST_SERVER
                          "' --peer mosse --no-video --out " + out.string());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_THAT(o.out, ContainsRegex("synthetic +mosse +30 +failed"));
    EXPECT_THAT(slurp(out / "summary.csv"), HasSubstr("\nsynthetic,mosse,30,,,,,,,failed\n"));
    // A later run into the same folder takes a complete scores file as a finished result, so none
    // may exist when another file of that tracker failed.
    EXPECT_FALSE(fs::exists(out / "synthetic" / "mosse.scores"));
}

// summary.csv without its timing column (fps).
std::string untimed_summary(const fs::path& csv)
{
    std::string text;
    for (const std::string& line : linesOf(csv)) {
        std::vector<std::string> cells;
        std::stringstream in(line);
        for (std::string c; std::getline(in, c, ',');)
            cells.push_back(c);
        // Counted from the end, where fps stands just before the status, so the index holds with
        // or without the optional columns. A line needs at least two cells.
        const size_t fps = cells.size() - 2;
        for (size_t i = 0; i < cells.size(); ++i)
            if (i != fps)
                text += cells[i] + ",";
        text += "\n";
    }
    return text;
}

// Four short sequences, and the run of them by one process.
class Benchmark : public Tools {
protected:
    // Unlike the suite set-up this runs before every test. Four sequences of 12 frames give the 48
    // frames that the pooled row is expected to show.
    void SetUp() override
    {
        for (const char* name : {"s1", "s2", "s3", "s4"})
            ASSERT_EQ(run("quorum-synth --frames 12 " + (dir_ / "bench" / name).string()).status, 0);
        inputs_ = "";
        for (const char* name : {"s1", "s2", "s3", "s4"})
            inputs_ += (dir_ / "bench" / name).string() + " ";
    }
    // The default carries its own quotes for the shell, and a caller that passes another tracker
    // must quote it likewise. The result ends in a space so that more options can be appended
    // directly.
    std::string command(const std::string& tracker = "'" TRAX_TEST_SERVER "'") const
    {
        return "quorum-run " + inputs_ + "--trax " + tracker + " --peer mosse,kcf --no-video ";
    }
    std::string inputs_;
};

TEST_F(Benchmark, ThreeShardsMergedEqualOneRun)
{
    const fs::path single = dir_ / "single", sharded = dir_ / "sharded";
    ASSERT_EQ(run(command() + "--out " + single.string()).status, 0);

    // The shards run as separate processes side by side, into one folder.
    const fs::path bin = fs::path(QUORUM_BINARY_DIR) / "tools";
    std::string parallel;
    // Each shard ends in "&" and runs in the background, and the final "wait" holds the shell
    // until all three have finished. The comparison with the single run then shows whether every
    // shard did its part.
    for (int i = 1; i <= 3; ++i)
        parallel += (bin / command()).string() + "--shard " + std::to_string(i) + "/3 --out " + sharded.string() +
                    " >/dev/null 2>&1 & ";
    ASSERT_EQ(std::system((parallel + "wait").c_str()), 0);
    // A shard knows only its part of the sequences, so the summary is left to quorum-report.
    EXPECT_FALSE(fs::exists(sharded / "summary.csv"));

    const Outcome merged = run("quorum-report " + sharded.string());
    ASSERT_EQ(merged.status, 0) << merged.err;
    // The speed column is dropped because it changes from run to run. Everything else must be
    // equal.
    EXPECT_EQ(untimed_summary(sharded / "summary.csv"), untimed_summary(single / "summary.csv"));
    EXPECT_THAT(merged.out, ContainsRegex("all +kcf +48 "));
    EXPECT_FALSE(cv::imread((sharded / "success.png").string()).empty());
    EXPECT_FALSE(cv::imread((sharded / "precision.png").string()).empty());
}

TEST_F(Benchmark, ShardsSplitTheSortedNamesInTurn)
{
    const fs::path out = dir_ / "shard2";
    // Sequence k of the sorted list, counted from 1, goes to shard (k - 1) mod 3 + 1, which gives
    // the fourth back to the first shard.
    ASSERT_EQ(run(command() + "--shard 2/3 --out " + out.string()).status, 0);
    // Sorted s1..s4: shard 1 takes s1 and s4, shard 2 s2, shard 3 s3.
    EXPECT_TRUE(fs::exists(out / "s2" / "kcf.scores"));
    for (const char* other : {"s1", "s3", "s4"})
        EXPECT_FALSE(fs::exists(out / other)) << other;
}

TEST_F(Benchmark, AKilledRunResumesToTheSameResults)
{
    const fs::path whole = dir_ / "whole", resumed = dir_ / "resumed";
    // The tracker takes a second to start, so the run is still going when killed.
    const std::string slow = "\"sh -c 'sleep 1; exec " TRAX_TEST_SERVER "'\"";
    // The reference run uses the same slow command, because the program's name, here sh, becomes
    // the tracker's name in the files compared below.
    ASSERT_EQ(run(command(slow) + "--out " + whole.string()).status, 0);

    const std::string cmd = (fs::path(QUORUM_BINARY_DIR) / "tools" / command(slow)).string() + "--out " +
                            resumed.string() + " >/dev/null 2>&1";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The inner exec replaces the shell with quorum-run, so the child's process id is that of
        // quorum-run itself and the kill below hits it, not a shell around it.
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell cannot be started. _exit ends the child at once, so that it
        // does not carry on with the test as a second copy of it.
        _exit(127);
    }
    // kcf is the last tracker in the list, so its scores mean that s1 is finished while the slow
    // start of s2 still lies ahead.
    while (!fs::exists(resumed / "s1" / "kcf.scores"))
        usleep(20000);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int raw = 0;
    // Collects the ended child. A death by signal proves that the run had not finished by itself,
    // without which there would be nothing to resume.
    waitpid(child, &raw, 0);
    ASSERT_TRUE(WIFSIGNALED(raw));
    EXPECT_FALSE(fs::exists(resumed / "s4" / "kcf.scores"));

    // A scores file cut short is not taken for complete either.
    const std::vector<std::string> scores = linesOf(resumed / "s1" / "mosse.scores");
    // Keeps only the first two lines. mosse on s1 must therefore run again, and the message below
    // lists sh and kcf as kept, but not mosse.
    std::ofstream(resumed / "s1" / "mosse.scores") << scores[0] << '\n' << scores[1] << '\n';

    const Outcome o = run(command(slow) + "--out " + resumed.string());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, HasSubstr("s1: kept the complete results of sh, kcf"));
    EXPECT_EQ(untimed_summary(resumed / "summary.csv"), untimed_summary(whole / "summary.csv"));
    // The regions must match the uninterrupted run byte for byte, for kept and repeated results
    // alike.
    for (const char* seq : {"s1", "s2", "s3", "s4"})
        for (const char* tracker : {"sh", "mosse", "kcf"}) {
            const fs::path file = fs::path(seq) / (std::string(tracker) + ".txt");
            EXPECT_EQ(slurp(resumed / file), slurp(whole / file)) << file;
        }
    // Names that begin with a dot count as leftovers of the interrupted run, in the subfolders
    // too.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(resumed))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left over: " << e.path();

    // Run again: nothing left to do, the same report.
    const Outcome again = run(command(slow) + "--out " + resumed.string());
    EXPECT_EQ(again.status, 0) << again.err;
    // This time mosse is among the kept results, as the resumed run has completed it.
    EXPECT_THAT(again.err, HasSubstr("s4: kept the complete results of sh, mosse, kcf (nothing to run)"));
    EXPECT_EQ(untimed_summary(resumed / "summary.csv"), untimed_summary(whole / "summary.csv"));
}

TEST_F(Benchmark, ReportsByAttribute)
{
    // s2 shows occlusion on frames 4 to 6 (1-based) and nothing else.
    std::ofstream tags(dir_ / "bench" / "s2" / "occlusion.tag");
    for (int i = 1; i <= 12; ++i)
        tags << (i >= 4 && i <= 6 ? "1\n" : "0\n");
    // Closed by hand because the stream lives until the end of the test, and the programs below
    // would otherwise find its text still unwritten.
    tags.close();
    const fs::path out = dir_ / "attributes";
    ASSERT_EQ(run(command() + "--out " + out.string()).status, 0);
    const Outcome o = run("quorum-report --by-attribute " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> csv = linesOf(out / "attributes.csv");
    // The header and one row for each of the three trackers, in the order of the command line.
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0], "attribute,tracker,sequences,frames,mean_overlap,auc,precision_20px,status");
    // One sequence and three frames: the other sequences have no tags, and none of the flagged
    // frames is the initialisation.
    EXPECT_THAT(csv[1], testing::StartsWith("occlusion,trax_test_server,1,3,"));
    EXPECT_THAT(csv[3], testing::StartsWith("occlusion,kcf,1,3,"));
    EXPECT_THAT(o.out, ContainsRegex("occlusion +mosse +1 +3 "));
    EXPECT_FALSE(cv::imread((out / "success_occlusion.png").string()).empty());
}

struct ClusterCase {
    std::string name;
    std::string script;  // shell text; {tools} {out} {args} are filled in
};

// Shows a failing case by its name.
void PrintTo(const ClusterCase& c, std::ostream* os) { *os << c.name; }

class ClusterExamples : public Benchmark, public testing::WithParamInterface<ClusterCase> {};

// The examples/cluster scripts, run here: three shards, merged, equal one run.
TEST_P(ClusterExamples, MergeToOneRunsSummary)
{
    // Only this case needs a program that may not be installed, so it is skipped there instead of
    // failing.
    if (GetParam().name == "parallel" && std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    const fs::path single = dir_ / "cluster_single", out = dir_ / ("cluster_" + GetParam().name);
    ASSERT_EQ(run(command() + "--out " + single.string()).status, 0);

    // The same options as command() without the program's name, which the scripts supply
    // themselves.
    const std::string args = inputs_ + "--trax '" TRAX_TEST_SERVER "' --peer mosse,kcf --no-video";
    std::string script = GetParam().script;
    // Each key is replaced until no copy is left, as {out} stands twice in the Slurm case. The
    // loop ends because no value contains its own key.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"{examples}", QUORUM_SOURCE_DIR "/examples/cluster"}, {"{out}", out.string()}, {"{args}", args}})
        for (size_t at; (at = script.find(key)) != std::string::npos;)
            script.replace(at, key.size(), value);
    // Changing into the scratch folder first keeps whatever the scripts write to the current
    // folder inside it. QUORUM_TOOLS points them to the programs that were just built.
    const std::string cmd = "cd " + dir_.string() + " && export QUORUM_TOOLS=" QUORUM_BINARY_DIR "/tools && " + script +
                            " >" + (dir_ / "cluster.out").string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_ / "cluster.out");
    EXPECT_EQ(untimed_summary(out / "summary.csv"), untimed_summary(single / "summary.csv"));
}

// The three ways of starting the shards differ, but all must end in the same summary, each with
// three shards.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterExamples,
    testing::Values(ClusterCase{"local", "bash {examples}/local.sh 3 {out} {args}"},
                    ClusterCase{"parallel", "bash {examples}/parallel.sh 3 {out} {args}"},
                    // Slurm's array tasks, played by background processes with its variables set.
                    ClusterCase{"slurm_array", "sh -c 'for i in 1 2 3; do SLURM_ARRAY_TASK_ID=$i "
                                               "SLURM_ARRAY_TASK_COUNT=3 bash {examples}/shard.sbatch {out} {args} "
                                               "& done; wait' && \"$QUORUM_TOOLS/quorum-report\" {out}"}),
    [](const testing::TestParamInfo<ClusterCase>& info) { return info.param.name; });

struct RefusalCase {
    std::string name;
    std::string first;   // options of a run made first into the folder ("" none)
    std::string second;  // options of the refused run, or "report" for quorum-report of both folders
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public Benchmark, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, SayWhyAndExitNonZero)
{
    const RefusalCase& c = GetParam();
    const fs::path out = dir_ / ("refusal_" + c.name), other = dir_ / ("refusal_" + c.name + "_other");
    // Without first options the folder is new, so the refusal must come from the options of the
    // second run alone.
    if (!c.first.empty()) {
        ASSERT_EQ(run(command() + c.first + " --out " + out.string()).status, 0);
    }
    Outcome o;
    // "report " is seven characters long, and what follows are the options for a run into the
    // second folder. That run must succeed, as only merging the two folders is to be refused.
    if (c.second.rfind("report ", 0) == 0) {
        ASSERT_EQ(run(command() + c.second.substr(7) + " --out " + other.string()).status, 0);
        o = run("quorum-report " + out.string() + " " + other.string() + " --out " + (dir_ / "merged").string());
        EXPECT_THAT(o.err, testing::StartsWith("quorum-report: "));
    } else {
        o = run(command() + c.second + " --out " + out.string());
        EXPECT_THAT(o.err, testing::StartsWith("quorum-run: "));
    }
    // Refusals end with 2 like other wrong use, not with the 1 of a failed tracker.
    EXPECT_EQ(o.status, 2);
    EXPECT_THAT(o.err, HasSubstr(c.message));
}

// Three groups: malformed shards, a second run into a folder with other settings, and a merge of
// unlike folders. A second shard 2/2 would fit the first 1/2, so the extra option is what causes
// the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        RefusalCase{"shard_zero", "", "--shard 0/3", "--shard wants I/N with 1 <= I <= N (part I of N), got '0/3'"},
        RefusalCase{"shard_past_the_end", "", "--shard 4/3", "got '4/3'"},
        RefusalCase{"shard_not_a_number", "", "--shard x", "got 'x'"},
        RefusalCase{"resume_other_protocol", "--shard 1/2", "--shard 2/2 --reset",
                    "holds results of another run; choose another --out or remove them. They differ in\n"
                    "  protocol: supervised here, unsupervised there"},
        RefusalCase{"resume_other_tracker", "--shard 1/2", "--shard 2/2 --peer csrt",
                    "  trackers: trax_test_server,mosse,kcf,csrt here, trax_test_server,mosse,kcf there"},
        RefusalCase{"merge_other_protocols", "--shard 1/2", "report --shard 2/2 --reset",
                    "the folders hold results of different settings, which are not merged:\n  protocol: "
                    "unsupervised in "},
        RefusalCase{"merge_other_commands", "--shard 1/2", "report --shard 2/2 --starts gt,left", "  starts: plain in "}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(Tools, ScoresAVideoAgainstAGroundTruthFile)
{
    // The block below closes both the video and the truth file before the run reads them.
    const fs::path video = dir_ / "scored.avi", truth = dir_ / "scored_truth.txt";
    {
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        std::ofstream gt(truth);
        for (int i = 0; i < 8; ++i) {
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(20 * i, 100, 200)));
            // The sum is formed before the output, so the lines start with 10, 11 and so on up to
            // 17.
            gt << 10 + i << ",10,20,16\n";
        }
    }
    const fs::path out = dir_ / "scored";
    // No --box is needed, since the truth file gives the region to start from.
    const Outcome o = run("quorum-run " + video.string() + " --groundtruth " + truth.string() + " --trax '" TRAX_TEST_SERVER
                          "' --no-video --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    // The echo tracker moves by (1, 2) a frame, as the truth moves by (1, 0): 7 scored frames.
    EXPECT_THAT(slurp(out / "summary.csv"), ContainsRegex("\nscored,trax_test_server,8,7,0\\.[0-9]+,"));
    // run.txt records which truth file was used along with the run.
    EXPECT_THAT(slurp(out / "run.txt"), HasSubstr("groundtruth " + truth.string()));
}

TEST_F(Tools, ReportsATrackerThatCannotStart)
{
    const Outcome o = run("quorum-run " + (dir_ / "synthetic").string() +
                          " --trax /nonexistent/tracker --peer mosse --no-video --out " + (dir_ / "broken").string());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr("quorum-run: tracker on synthetic: could not start"));
    // The printed table marks missing scores with dashes, whereas the CSV below leaves the cells
    // empty.
    EXPECT_THAT(o.out, ContainsRegex("synthetic +tracker +30 +failed +- +- +- +-\n"));
    EXPECT_THAT(o.out, ContainsRegex("synthetic +mosse +30 +[0-9]"));
    EXPECT_THAT(slurp(dir_ / "broken" / "summary.csv"), HasSubstr("\nsynthetic,tracker,30,,,,,,,failed\n"));
    // The peer is still scored on the same sequence, although the tracker listed before it never
    // started.
    EXPECT_THAT(slurp(dir_ / "broken" / "summary.csv"), ContainsRegex("\nsynthetic,mosse,30,29,.*,ok\n"));
}
#endif

}  // namespace
