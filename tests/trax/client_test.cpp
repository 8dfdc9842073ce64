// Tests of the client (trax).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "src/trax/trax.h"

namespace {

using trax::Client;
using trax::ClientOptions;
using trax::Region;
using Channel = ClientOptions::Channel;

// A 32x24 colour frame under a path that needs quoting and escaping.
const std::string& frame_path()
{
    // The image is written once, on the first call, and later calls return the same path. The
    // process id keeps parallel test processes apart.
    static const std::string path = [] {
        const std::string dir = testing::TempDir() + "trax client " + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        const std::string file = dir + "/frame \"q\" \\b.png";
        cv::imwrite(file, cv::Mat(24, 32, CV_8UC3, cv::Scalar(10, 20, 30)));
        return file;
    }();
    return path;
}

// Takes the points by value, so the caller's polygon stays intact as the reference for later
// checks.
std::vector<cv::Point2d> moved(std::vector<cv::Point2d> points, double dx, double dy)
{
    for (cv::Point2d& p : points)
        p += cv::Point2d(dx, dy);
    return points;
}

// Compares whole lines: a fragment, or two lines run together, does not count as a match.
bool has_line(const std::vector<std::string>& lines, const std::string& wanted)
{
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Selects how client and tracker are connected; the session tests run once for each case.
struct ChannelCase {
    const char* name;
    Channel channel;
};

// GoogleTest finds this by argument lookup and prints the case name instead of raw bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ClientSession : public testing::TestWithParam<ChannelCase> {
protected:
    // Output and stderr are both kept because the session test inspects them after quitting.
    ClientOptions options() const
    {
        ClientOptions o;
        o.channel = GetParam().channel;
        o.timeoutSeconds = 10;
        o.keepOutput = true;
        o.captureStderr = true;
        return o;
    }
};

TEST_P(ClientSession, HandshakeRegionsPropertiesAndQuit)
{
    Client client({TRAX_TEST_SERVER}, options());
    ASSERT_TRUE(client.start()) << client.error();
    // The tracker's announcement is available as soon as start() has succeeded.
    const trax::Properties& hello = client.hello();
    EXPECT_EQ(hello.get("trax.version"), "1");
    EXPECT_EQ(hello.get("trax.region"), "polygon;");
    EXPECT_EQ(hello.get("trax.image"), "path;");
    EXPECT_EQ(hello.get("trax.name"), "echo");
    // The inner quotes had to be escaped on the wire and arrive here unescaped.
    EXPECT_EQ(hello.get("trax.description"), "moves the region by (1, 2) \"every\" frame");
    EXPECT_EQ(hello.get("trax.family"), "tests");

    const std::vector<cv::Point2d> quad = {{20, 30}, {50, 32}, {47, 55}, {19, 53.5}};
    trax::Properties props;
    // Commas, quotes, a backslash and a line break in one value. A message is a single line, so
    // the break must be escaped to get through; the echoed property below must equal this text
    // exactly.
    props.set("note", "two words, \"quoted\" \\ and\na new line");
    Region state;
    ASSERT_TRUE(client.initialize(frame_path(), Region::polygon(quad), state, props)) << client.error();
    ASSERT_EQ(state.type, trax::TRAX_REGION_POLYGON);
    // The reply to an initialization is the region as given; the shift starts with the first
    // frame.
    EXPECT_EQ(state.points, quad);
    EXPECT_EQ(client.stateProperties().get("note"), props.get("note"));
    // The tracker reports three channels, so it really opened the colour image behind the awkward
    // path.
    EXPECT_EQ(client.stateProperties().get("channels"), "3");

    ASSERT_TRUE(client.frame(frame_path(), state)) << client.error();
    ASSERT_TRUE(client.frame(frame_path(), state)) << client.error();
    // Two frames at (1, 2) each add up to (2, 4): the first vertex goes from (20, 30) to (22, 34).
    EXPECT_EQ(state.points, moved(quad, 2, 4));
    EXPECT_EQ(client.stateProperties().get("frame"), "2");

    // The tracker announces polygons only: a rectangle goes as its corners,
    // the far one at x+w-1, y+h-1, and a new initialization starts over.
    ASSERT_TRUE(client.initialize(frame_path(), Region::rectangle(20, 30, 30, 25), state)) << client.error();
    // The far corner is 20 + 30 - 1 = 49 and 30 + 25 - 1 = 54. None of the earlier shift is left
    // over.
    EXPECT_EQ(state.points, (std::vector<cv::Point2d>{{20, 30}, {49, 30}, {49, 54}, {20, 54}}));
    ASSERT_TRUE(client.frame(frame_path(), state)) << client.error();
    // The frame count restarts with the second initialization; without that it would be 3 here.
    EXPECT_EQ(client.stateProperties().get("frame"), "1");

    // Quitting first lets the tracker finish, so its status and last output are complete when they
    // are checked.
    client.quit();
    EXPECT_EQ(client.exitStatus(), 0);
    // Diagnostics between messages, flushed or not, reach the client as whole
    // lines and leave the exchange intact.
    EXPECT_TRUE(has_line(client.output(), "test server starting"));
    EXPECT_TRUE(has_line(client.output(), "got frame of 32x24"));
    EXPECT_TRUE(has_line(client.output(), "not flushed before the reply"));
    // The search includes the line break, so the note must have arrived as a finished line.
    EXPECT_NE(client.stderrText().find("stderr note 0\n"), std::string::npos) << client.stderrText();
}

TEST_P(ClientSession, EndOfInputEndsTheTrackerCleanly)
{
    Client client({TRAX_TEST_SERVER}, options());
    ASSERT_TRUE(client.start()) << client.error();
    Region state;
    ASSERT_TRUE(client.initialize(frame_path(), Region::polygon({{1, 1}, {9, 1}, {9, 9}}), state));
    // Nothing called quit() before this: asking for the exit status itself ends the session, and
    // the tracker leaves with 0. The frame after it must therefore be refused.
    EXPECT_EQ(client.exitStatus(), 0);
    EXPECT_FALSE(client.frame(frame_path(), state));
}

INSTANTIATE_TEST_SUITE_P(Client, ClientSession,
                         testing::Values(ChannelCase{"StandardStreams", Channel::Stdio},
                                         ChannelCase{"Descriptors", Channel::Fds},
                                         ChannelCase{"Socket", Channel::Socket}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

TEST(Client, StdoutCanBeSentToALogFile)
{
    const std::string log = testing::TempDir() + "trax_log_" + std::to_string(getpid());
    // Removes any leftover of the same name, so the text compared below comes from this run alone.
    std::remove(log.c_str());
    ClientOptions options;
    options.env = {{"QUORUM_LOG", log}};
    // Output is kept so that its emptiness below means something: the lines went to the log
    // instead of the client.
    options.keepOutput = true;
    Client client({TRAX_TEST_SERVER}, options);
    ASSERT_TRUE(client.start()) << client.error();
    Region state;
    ASSERT_TRUE(client.initialize(frame_path(), Region::rectangle(1, 2, 3, 4), state)) << client.error();
    // The tracker must have ended before the file is read, or its last lines might still be
    // unwritten.
    client.quit();
    EXPECT_TRUE(client.output().empty());
    std::ifstream file(log);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The exact text also fixes the order of the lines and shows that no protocol message ended up
    // in the log.
    EXPECT_EQ(text, "test server starting\ngot initialize of 32x24\nnot flushed before the reply\n");
    std::remove(log.c_str());
}

// The time a failing call takes: the client's time-out plus the quit grace,
// never the tracker's own pace.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    // The steady clock never goes backwards, so a change of the system time can't upset the
    // limits.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Client, SlowReplyTimesOut)
{
    ClientOptions options;
    options.timeoutSeconds = 1;
    Client client({TRAX_TEST_SERVER}, options);
    ASSERT_TRUE(client.start()) << client.error();
    trax::Properties props;
    // The delay is sent with the initialization, which is still answered within the second; it is
    // the frame after it that runs late.
    props.set("test.delay", "10000");
    Region state;
    ASSERT_TRUE(client.initialize(frame_path(), Region::rectangle(1, 2, 3, 4), state, props)) << client.error();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.frame(frame_path(), state));
    // The bound leaves about three seconds for ending the tracker after the one-second time-out.
    EXPECT_LT(seconds_since(start), 4);
    EXPECT_EQ(client.error(), "no state within 1 s");
    // A time-out ends the session for good. Otherwise a late state could be taken for the answer
    // to a newer frame.
    EXPECT_FALSE(client.frame(frame_path(), state));
    EXPECT_EQ(client.error(), "the session has ended");
}

TEST(Client, TrackerThatExitsIsEndOfInput)
{
    Client client({TRAX_TEST_SERVER});
    ASSERT_TRUE(client.start()) << client.error();
    trax::Properties props;
    // The tracker answers the initialization and then exits with this status when the frame comes.
    props.set("test.exit", "3");
    Region state;
    ASSERT_TRUE(client.initialize(frame_path(), Region::rectangle(1, 2, 3, 4), state, props));
    EXPECT_FALSE(client.frame(frame_path(), state));
    EXPECT_EQ(client.error(), "tracker closed the connection (exit status 3)");
    EXPECT_EQ(client.exitStatus(), 3);
}

TEST(Client, TrackerQuitCarriesItsReason)
{
    ClientOptions options;
    options.captureStderr = true;
    Client client({TRAX_TEST_SERVER}, options);
    ASSERT_TRUE(client.start()) << client.error();
    Region state;
    // The client passes the path on without opening it; the tracker finds that it can't be read
    // and quits with a reason.
    EXPECT_FALSE(client.initialize("/nonexistent/f.png", Region::rectangle(1, 2, 3, 4), state));
    // The prefix tells a tracker that quit by message from one that merely closed its connection.
    EXPECT_EQ(client.error(), "tracker quit: cannot read image /nonexistent/f.png");
    EXPECT_EQ(client.exitStatus(), 1);
    EXPECT_EQ(client.stderrText(), "cannot read image /nonexistent/f.png\n");
}

TEST(Client, SpecialRegionsAreNeverSent)
{
    Client client({TRAX_TEST_SERVER});
    ASSERT_TRUE(client.start()) << client.error();
    trax::Properties props;
    props.set("test.special", "1");
    Region state;
    // The refusal does not end the session: the next initialization on the same client succeeds.
    EXPECT_FALSE(client.initialize(frame_path(), Region::special(1), state));
    ASSERT_TRUE(client.initialize(frame_path(), Region::rectangle(1, 2, 3, 4), state, props)) << client.error();
    ASSERT_TRUE(client.frame(frame_path(), state)) << client.error();
    EXPECT_EQ(state.type, trax::TRAX_REGION_RECTANGLE);
    // With test.special set, the frame's state arrives as a rectangle of all zeros.
    EXPECT_EQ(state.rect, cv::Rect_<double>(0, 0, 0, 0));
}

// Trackers that misbehave, played by the shell.
const char* const kHello = R"(printf '@@TRAX:hello "trax.version=1" "trax.region=rectangle;" "trax.image=path;"\n'; )";

// A shell script in the role of the tracker and the error it must cause. The flag decides which
// call is expected to fail.
struct FakeCase {
    const char* name;
    std::string script;
    bool starts;        // start() succeeds
    const char* error;  // of start() or, if it starts, of initialize()
};

void PrintTo(const FakeCase& c, std::ostream* os) { *os << c.name; }

class FakeTracker : public testing::TestWithParam<FakeCase> {};

// Each script breaks the exchange at one point, and the client must report that point in words,
// within the time limit.
TEST_P(FakeTracker, FailsWithAClearReason)
{
    const FakeCase& c = GetParam();
    ClientOptions options;
    options.timeoutSeconds = 1;
    // The default options talk over standard input and output, so a script needs only printf and
    // read.
    Client client({"/bin/sh", "-c", c.script}, options);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.start(), c.starts) << client.error();
    // When start() is expected to fail, its own error is the one compared below; initialize() is
    // called only after an accepted hello.
    if (c.starts) {
        Region state;
        EXPECT_FALSE(client.initialize(frame_path(), Region::rectangle(1, 2, 3, 4), state));
    }
    EXPECT_EQ(client.error(), c.error);
    EXPECT_LT(seconds_since(start), 4);
}

// The loop "while read -r x" keeps a script alive until its input closes, so the error comes from
// the message and not from an early exit. A lone "read x" first takes the initialize message, so
// the bad answer comes as its reply. In the carriage-return case the line is not taken as a
// message at all, hence a time-out and not a parse error.
INSTANTIATE_TEST_SUITE_P(
    Client, FakeTracker,
    testing::Values(
        FakeCase{"NoHello", "while read -r x; do :; done", false, "no hello within 1 s"},
        FakeCase{"HelloWithArguments", R"(printf '@@TRAX:hello "x" "trax.version=1"\n'; while read -r x; do :; done)", false,
                 "hello has 1 positional arguments"},
        FakeCase{"VersionFour", R"(printf '@@TRAX:hello "trax.version=4"\n'; while read -r x; do :; done)", false,
                 "unsupported protocol version 4"},
        FakeCase{"NoPathImages", R"(printf '@@TRAX:hello "trax.image=memory;buffer;"\n'; while read -r x; do :; done)", false,
                 "tracker does not take image paths"},
        FakeCase{"EndsBeforeHello", "echo starting; exit 4", false,
                 "tracker closed the connection (exit status 4) before its hello"},
        FakeCase{"SpecialState", std::string(kHello) + "read x; printf '@@TRAX:state 2\\n'; while read -r x; do :; done", true,
                 "state carries the special region 2"},
        FakeCase{"TwoRegions", std::string(kHello) + "read x; printf '@@TRAX:state 1,2,3,4 5,6,7,8\\n'; while read -r x; do :; done",
                 true, "state has 2 positional arguments"},
        FakeCase{"BadRegion", std::string(kHello) + "read x; printf '@@TRAX:state 1,2,3\\n'; while read -r x; do :; done", true,
                 "state: region \"1,2,3\" has 3 numbers (a rectangle has 4, a polygon an even count of at least 6)"},
        FakeCase{"SecondHello", std::string(kHello) + "read x; " + kHello + "while read -r x; do :; done", true,
                 "expected state, got hello"},
        FakeCase{"CarriageReturnAfterQuote",
                 std::string(kHello) + "read x; printf '@@TRAX:state \"1,2,3,4\"\\r\\n'; while read -r x; do :; done", true,
                 "no state within 1 s"},
        FakeCase{"DiesAfterHello", std::string(kHello) + "exit 0", true, "tracker closed the connection (exit status 0)"}),
    [](const testing::TestParamInfo<FakeCase>& info) { return std::string(info.param.name); });

TEST(Client, ProgramsThatCannotRunAreReported)
{
    // Constructing a client runs nothing; the lookup of the program fails in start().
    Client missing({"quorum-no-such-program"});
    EXPECT_FALSE(missing.start());
    EXPECT_EQ(missing.error(), "cannot find program \"quorum-no-such-program\"");
    // This path exists but has no execute permission, so the error differs from that of a missing
    // program.
    Client notExecutable({"/dev/null"});
    EXPECT_FALSE(notExecutable.start());
    EXPECT_EQ(notExecutable.error(), "cannot run \"/dev/null\": Permission denied");
    Client empty({});
    EXPECT_FALSE(empty.start());
    // No process ever ran, so there is no status to give and -1 stands for that.
    EXPECT_EQ(empty.exitStatus(), -1);
}

TEST(Client, EnvironmentIsPassedAndInheritedChannelsAreDropped)
{
    // Stands in for a test run that itself inherited a TraX socket setting. Passed on, it would
    // point the child at a connection that isn't its own.
    setenv("TRAX_SOCKET", "1", 1);
    ClientOptions options;
    options.env = {{"QUORUM_TEST_VALUE", "a b"}, {"HOME", "/elsewhere"}};
    // The script reports its environment through the hello. "${TRAX_SOCKET-unset}" gives "unset"
    // only if the variable is absent; an empty value would show as empty.
    Client client({"/bin/sh", "-c",
                   R"(printf '@@TRAX:hello "trax.name=%s" "trax.family=%s" "trax.description=%s"\n' )"
                   R"("$QUORUM_TEST_VALUE" "${TRAX_SOCKET-unset}" "$HOME"; read x)"},
                  options);
    const bool started = client.start();
    // Cleared before the assertion, which returns from the test on failure and would leave the
    // variable set for later tests.
    unsetenv("TRAX_SOCKET");
    ASSERT_TRUE(started) << client.error();
    EXPECT_EQ(client.hello().get("trax.name"), "a b");
    EXPECT_EQ(client.hello().get("trax.family"), "unset");
    // A variable given in the options replaces the inherited one of the same name.
    EXPECT_EQ(client.hello().get("trax.description"), "/elsewhere");
}

TEST(Client, QuitEscalatesToSignals)
{
    // The script ignores SIGTERM and never reads its input, so neither a quit message nor a polite
    // signal ends it; only SIGKILL can.
    Client client({"/bin/sh", "-c", std::string("trap '' TERM; ") + kHello + "while :; do sleep 0.05; done"});
    ASSERT_TRUE(client.start()) << client.error();
    const auto start = std::chrono::steady_clock::now();
    client.quit();
    // Death by signal is reported as the shell does it: 128 + 9 = 137.
    EXPECT_EQ(client.exitStatus(), 128 + SIGKILL);
    EXPECT_LT(seconds_since(start), 4);
}

struct SplitCase {
    const char* command;
    std::vector<std::string> words;
};

TEST(Client, SplitCommandRespectsQuotes)
{
    // Blanks separate words only outside quotes, and quoted parts join their neighbours, so a"b
    // c"d is one word. Inside double quotes a backslash escapes a quote or a backslash but stays
    // before an n. Empty quotes give an empty word, and an unclosed quote runs to the end.
    const std::vector<SplitCase> cases = {
        {"quorum-trax", {"quorum-trax"}},
        {"  a   b\tc  ", {"a", "b", "c"}},
        {"run \"two words\" 'single \"q\"' x\\ y", {"run", "two words", "single \"q\"", "x y"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"esc \\\" \\\\ \\n\"", {"esc \" \\ \\n"}},
        {"empty \"\" ''", {"empty", "", ""}},
        {"open \"quote runs on", {"open", "quote runs on"}},
        {"", {}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(trax::split_command(c.command), c.words) << c.command;
}

}  // namespace
