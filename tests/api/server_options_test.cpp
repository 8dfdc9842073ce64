// quorum-trax's command line: --help and --version answer without starting a
// session, --config reads the file the library reads, and a file it cannot
// use stops it before the session.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "src/trax/trax.h"
#include "tests/api/api_sequence.h"

namespace {

// Checks the server program from outside, in two ways. The command line cases start it through a
// shell, collect its exit status and all it prints, and look for an expected text and for the
// absence of a TraX greeting. The configuration test writes a small YAML file, tracks a sequence
// in-process with it, then drives the server over TraX with the same file and compares corner by
// corner. A default status of -1 stands for a program that could not be started or did not exit
// normally.
struct Ran {
    int status = -1;
    std::string out;  // standard output and error
};

// The shell merges standard error into the pipe, so messages on either stream reach out. Standard
// input is /dev/null, so a server that did start a session would meet end of input instead of
// waiting for a client.
Ran run(const std::string& arguments)
{
    Ran r;
    const std::string command = std::string(QUORUM_TRAX_BIN) + " " + arguments + " 2>&1 </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    // Reads until the pipe reports no more data, which happens once its writing ends are closed;
    // only then is pclose called to collect the status.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.out.append(buffer, n);
    const int raw = pclose(pipe);
    // pclose returns a wait status, not the exit code itself. An exit with 2 is unpacked to 2,
    // while death by a signal becomes -1, which no case expects.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

struct CommandCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* arguments;
    int status;
    const char* output;  // part of what it prints
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class ServerCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ServerCommandLine, AnswersWithoutATraxSession)
{
    const CommandCase& c = GetParam();
    const Ran r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("@@TRAX:hello"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCommandLine,
    ::testing::Values(CommandCase{"help", "--help", 0, "usage: quorum-trax [--config FILE]"},
                      CommandCase{"version", "--version", 0, "quorum-trax " QUORUM_VERSION},
                      CommandCase{"unknown_option", "--fast", 2, "quorum-trax: unknown option --fast"},
                      CommandCase{"config_without_file", "--config", 2, "missing file after --config"},
                      CommandCase{"missing_config_file", "--config /nonexistent/quorum.yml", 2,
                                  "cannot open configuration file /nonexistent/quorum.yml"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(ServerConfig, TheServerTracksWithTheFileAsTheLibraryDoes)
{
    const std::string config = ::testing::TempDir() + "server_config.yml";
    // Both values differ from the defaults of 9 and 100, so a server that ignored --config would
    // track with other settings than the library. The temporary stream closes at the end of this
    // statement, before either reader opens the file.
    std::ofstream(config) << "%YAML:1.0\n---\nfot_klt_winSize: 5\nhmm_learningWin: 20\n";
    const Sequence s = api_test::sequence("otb_crossing", 20);

    quorum::Tracker::Options options;
    options.configFile = config;
    quorum::Tracker tracker(options);
    const api_test::Polygons library = api_test::track(tracker, api_test::frames(s), s.truth[0]);

    trax::ClientOptions o;
    o.timeoutSeconds = 120;
    o.captureStderr = true;
    o.env.push_back({"QUORUM_LOG", "/dev/null"});
    trax::Client client({QUORUM_TRAX_BIN, "--config", config}, o);
    ASSERT_TRUE(client.start()) << client.error();
    trax::Region state;
    const std::vector<cv::Point2d> start(s.truth[0].begin(), s.truth[0].end());
    ASSERT_TRUE(client.initialize(s.frames[0], trax::Region::polygon(start), state)) << client.error();
    // The library's list has no entry for the initial frame, so the answer to frame i is compared
    // with library[i - 1].
    for (size_t i = 1; i < s.frames.size(); ++i) {
        ASSERT_TRUE(client.frame(s.frames[i], state)) << client.error();
        ASSERT_EQ(state.points.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            // The server prints four decimals.
            EXPECT_NEAR(state.points[k].x, library[i - 1][k].x, 0.5e-4 + 1e-9) << "frame " << i;
            EXPECT_NEAR(state.points[k].y, library[i - 1][k].y, 0.5e-4 + 1e-9) << "frame " << i;
        }
    }
    client.quit();
}

}  // namespace
