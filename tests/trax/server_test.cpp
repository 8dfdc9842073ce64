// Tests of the server (trax).
#include <cstdlib>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/trax/wire.h"

namespace {

// The greeting expected from a server built with region code 4, image code 1 and empty names: the
// three name properties are still sent, with nothing after the equals sign. It has no LF because
// both read_line and LineReader hand lines over without one.
const char* const kHelloQuorum =
    "@@TRAX:hello \"trax.version=1\" \"trax.region=polygon;\" \"trax.image=path;\" \"trax.name=\" "
    "\"trax.description=\" \"trax.family=\"";

// A server on two pipes handed over through TRAX_IN / TRAX_OUT; the test
// holds the other ends.
class ServerTest : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body. TRAX_SOCKET is cleared because the
    // server prefers it to the two descriptors, so a value inherited from the environment would
    // leave the pipes unused.
    void SetUp() override
    {
        ASSERT_EQ(pipe(toServer_), 0);
        ASSERT_EQ(pipe(fromServer_), 0);
        unsetenv("TRAX_SOCKET");
        setenv("TRAX_IN", std::to_string(toServer_[0]).c_str(), 1);
        setenv("TRAX_OUT", std::to_string(fromServer_[1]).c_str(), 1);
    }

    // Who closes the server's two ends depends on whether start() ran: a server closes them
    // itself, otherwise they are still the fixture's. The test's reading end is closed last, so
    // the server never outlives the reader of its output.
    void TearDown() override
    {
        if (!server_) {
            close(toServer_[0]);
            close(fromServer_[1]);
        }
        server_.reset();  // closes the server's ends
        unsetenv("TRAX_IN");
        unsetenv("TRAX_OUT");
        if (toServer_[1] >= 0)
            close(toServer_[1]);
        close(fromServer_[0]);
    }

    // Needs the variables set by SetUp, since the server picks its channel while it is
    // constructed. Call it once per test: a second server would be built on the same descriptor
    // numbers before the first is destroyed and closes them.
    trax::Server& start(const trax::Metadata& metadata = trax::Metadata(4, 1, "", "", ""),
                        trax::Logging logging = trax::Logging(trax_no_log))
    {
        server_ = std::make_unique<trax::Server>(metadata, logging);
        return *server_;
    }

    // A failed assertion here returns from feed only, and the calling test goes on. The write
    // blocks once the pipe is full, so input larger than the pipe's capacity must come from
    // another thread while the server reads.
    void feed(const std::string& bytes) { ASSERT_TRUE(trax::wire::write_all(toServer_[1], bytes)); }

    // The test holds the only writing end, so closing it gives the server an end of input. The -1
    // tells TearDown not to close the descriptor again, by which time its number could belong to
    // something else.
    void end_input()
    {
        close(toServer_[1]);
        toServer_[1] = -1;
    }

    // The next line the server wrote, without its LF; empty after 2 s of silence.
    std::string read_line()
    {
        std::string line;
        char c;
        for (;;) {
            // Reading one byte at a time leaves everything after the LF in the pipe for the next
            // call or for nothing_written().
            pollfd p = {fromServer_[0], POLLIN, 0};
            // A timeout, a closed pipe and a read error end the line just as an LF does. The bytes
            // gathered so far are returned, so a caller sees a truncated line rather than a hang.
            // The two seconds apply to each byte, not to the whole line.
            if (poll(&p, 1, 2000) != 1 || read(fromServer_[0], &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    // Consumes nothing. A closed pipe makes poll return 1 for the hangup, so this is true only
    // while the pipe is open and stays silent for 50 ms.
    bool nothing_written()
    {
        pollfd p = {fromServer_[0], POLLIN, 0};
        return poll(&p, 1, 50) == 0;
    }

    // Starts a session and answers one initialization.
    trax::Server& initialized()
    {
        trax::Server& server = start();
        // The greeting is consumed here and the state below, so the caller's first read_line()
        // returns what the server writes next.
        read_line();
        feed("@@TRAX:initialize file:///first.jpg 1,2,3,4\n");
        trax::Image image;
        trax::Region region;
        trax::Properties properties;
        // This has to be EXPECT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a reference.
        EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_INITIALIZE);
        // Without this answer the next wait() would fail, since a request is still open until it
        // is replied to.
        server.reply(region, {});
        read_line();
        return server;
    }

    // In both pairs index 0 is the reading end and index 1 the writing end, so the server is given
    // toServer_[0] and fromServer_[1]. A value of -1 means there is nothing to close.
    int toServer_[2] = {-1, -1};
    int fromServer_[2] = {-1, -1};
    // Null until start() is called, which is how TearDown knows that the server's ends have no
    // other owner.
    std::unique_ptr<trax::Server> server_;
};

TEST_F(ServerTest, HelloAnnouncesVersionFormatsAndEmptyNames)
{
    start();
    EXPECT_EQ(read_line(), kHelloQuorum);
}

TEST_F(ServerTest, HelloEscapesNamesAndSpellsOnlyReadableRegionFormats)
{
    // The special and mask bits and the memory image bit are set, yet the greeting must leave them
    // out: only rectangle, polygon and path are announced. The quotes and the backslash in the
    // names must come out with a backslash in front.
    start(trax::Metadata(trax::TRAX_REGION_SPECIAL | trax::TRAX_REGION_RECTANGLE | trax::TRAX_REGION_POLYGON |
                             trax::TRAX_REGION_MASK,
                         trax::TRAX_IMAGE_PATH | trax::TRAX_IMAGE_MEMORY, "my \"tracker\"", "a\\b", "fam"));
    EXPECT_EQ(read_line(), "@@TRAX:hello \"trax.version=1\" \"trax.region=rectangle;polygon;\" \"trax.image=path;\" "
                           "\"trax.name=my \\\"tracker\\\"\" \"trax.description=a\\\\b\" \"trax.family=fam\"");
}

// One row of the reader tables: the bytes a client sends and what a single wait() must make of
// them. For an error row the path, region and properties are not compared, and for a quit row the
// path and region are not, so those are left empty.
struct ReaderCase {
    const char* name;
    bool afterInitialize;  // a session is initialized first, so frames are in order
    const char* input;
    bool endInput;  // the input is closed after it
    // The code wait() returns, one of the four constants defined above the tables.
    int result;
    const char* path;    // expected image path
    const char* region;  // expected region, as the server would write it
    // Compared as a sequence with values already unescaped, so the order of the pairs matters.
    std::vector<std::pair<std::string, std::string>> properties;
};

// gtest finds this through the argument's namespace and prints the case name in failure messages.
// Without it the parameter would be shown as a dump of its bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from ServerTest.
class ReaderTable : public ServerTest, public testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTable, ReadsWhatClientsSend)
{
    const ReaderCase& c = GetParam();
    trax::Server& server = c.afterInitialize ? initialized() : start();
    // initialized() has already read the greeting, while start() leaves it in the pipe.
    if (!c.afterInitialize)
        read_line();
    // Writing everything before wait() works on one thread because the table inputs are short
    // enough for the pipe to hold.
    feed(c.input);
    if (c.endInput)
        end_input();

    trax::Image image;
    trax::Region region;
    trax::Properties properties;
    // The server reports errors on stderr even with logging off, so the capture covers just the
    // wait() call and must hold one line for an error and nothing otherwise.
    testing::internal::CaptureStderr();
    const int result = server.wait(image, region, properties);
    const std::string printed = testing::internal::GetCapturedStderr();
    // Fatal because the checks below are chosen by the result and would only add noise after a
    // wrong one.
    ASSERT_EQ(result, c.result) << server.error();
    if (result == trax::TRAX_ERROR) {
        EXPECT_FALSE(server.error().empty());
        EXPECT_EQ(printed, "trax: " + server.error() + "\n");
        return;
    }
    EXPECT_EQ(printed, "");
    if (result != trax::TRAX_QUIT) {
        EXPECT_EQ(image.type, trax::TRAX_IMAGE_PATH);
        EXPECT_EQ(image.path, c.path);
    }
    // Only initialize carries a region. It is compared in written form, so 20,30,30,25 has to
    // match 20.0000,30.0000,30.0000,25.0000. After a frame or a quit the region's type must be
    // empty.
    if (result == trax::TRAX_INITIALIZE)
        EXPECT_EQ(trax::wire::format_region(region), c.region);
    else
        EXPECT_EQ(region.type, trax::TRAX_REGION_EMPTY);
    std::vector<std::pair<std::string, std::string>> got(properties.begin(), properties.end());
    EXPECT_EQ(got, c.properties);
}

constexpr int kInit = trax::TRAX_INITIALIZE;
constexpr int kFrame = trax::TRAX_FRAME;
constexpr int kQuit = trax::TRAX_QUIT;
constexpr int kError = trax::TRAX_ERROR;
// What the input region 1,2,3,4 becomes once it is parsed and written again with four decimals.
const char* const kR1234 = "1.0000,2.0000,3.0000,4.0000";

INSTANTIATE_TEST_SUITE_P(
    Accepted, ReaderTable,
    testing::Values(
        ReaderCase{"BareArguments", false,
                   "@@TRAX:initialize file:///data/seq/color/00000001.jpg 20,30,30,25\n", false, kInit,
                   "/data/seq/color/00000001.jpg", "20.0000,30.0000,30.0000,25.0000", {}},
        ReaderCase{"ExtraSpacesAndProperties", false,
                   "@@TRAX:initialize   \"file:///data/seq/color/00000001.jpg\"    \"20,30,30,25\"   mode=fast "
                   "\"note=two words\"\n",
                   false, kInit, "/data/seq/color/00000001.jpg", "20.0000,30.0000,30.0000,25.0000",
                   {{"mode", "fast"}, {"note", "two words"}}},
        ReaderCase{"PropertyBeforePositionals", false,
                   "@@TRAX:initialize \"note=first\" \"file:///data/x.jpg\" 20,30,30,25\n", false, kInit,
                   "/data/x.jpg", "20.0000,30.0000,30.0000,25.0000", {{"note", "first"}}},
        ReaderCase{"ReferenceClientBytes", false,
                   "@@TRAX:initialize \"file:///data/seq/color/00000001.jpg\" \"20.0000,30.0000,30.0000,25.0000\" "
                   "\"myparam=42\" \n",
                   false, kInit, "/data/seq/color/00000001.jpg", "20.0000,30.0000,30.0000,25.0000",
                   {{"myparam", "42"}}},
        ReaderCase{"PythonClientEscapedProperty", false,
                   "@@TRAX:initialize \"file:///d/1.jpg\" \"1,2,3,4\" \"param=x y\\\"z\" \"nl=a\\nb\" \n", false,
                   kInit, "/d/1.jpg", kR1234, {{"param", "x y\"z"}, {"nl", "a\nb"}}},
        ReaderCase{"Polygon", false, "@@TRAX:initialize \"file:///x.jpg\" \"20,30,49,30,49,54,20,54\"\n", false,
                   kInit, "/x.jpg", "20.0000,30.0000,49.0000,30.0000,49.0000,54.0000,20.0000,54.0000", {}},
        ReaderCase{"UpperCaseName", false, "@@TRAX:INITIALIZE a.jpg 1,2,3,4\n", false, kInit, "a.jpg", kR1234, {}},
        ReaderCase{"EqualsInsidePropertyValue", false, "@@TRAX:initialize a.jpg 1,2,3,4 \"k.v_1=x=y\"\n", false,
                   kInit, "a.jpg", kR1234, {{"k.v_1", "x=y"}}},
        ReaderCase{"LastDuplicateWins", false, "@@TRAX:initialize a.jpg 1,2,3,4 k=1 k=2\n", false, kInit, "a.jpg",
                   kR1234, {{"k", "2"}}},
        ReaderCase{"LongestKey", false,
                   "@@TRAX:initialize a.jpg 1,2,3,4 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=1\n",
                   false, kInit, "a.jpg", kR1234,
                   {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "1"}}},
        ReaderCase{"CarriageReturnsBetweenArguments", false, "@@TRAX:initialize \"a.jpg\" \r \"1,2,3,4\" \r\n",
                   false, kInit, "a.jpg", kR1234, {}},
        ReaderCase{"EscapedPath", true, "@@TRAX:frame \"file:///data/odd \\\"name\\\" \\\\dir/f 1.jpg\"\n", false,
                   kFrame, "/data/odd \"name\" \\dir/f 1.jpg", "", {}},
        ReaderCase{"EqualsInPathStaysPositional", true, "@@TRAX:frame \"file:///data/a=b.jpg\"\n", false, kFrame,
                   "/data/a=b.jpg", "", {}},
        ReaderCase{"FileColonPath", true, "@@TRAX:frame file:/data/x.jpg\n", false, kFrame, "/data/x.jpg", "", {}},
        ReaderCase{"CarriageReturnAfterBareArgumentIsKept", true, "@@TRAX:frame /data/3.jpg\r\n", false, kFrame,
                   "/data/3.jpg\r", "", {}},
        ReaderCase{"SkippedLines", true,
                   "some tracker-unrelated line\n"
                   "@@TRAX:unknownmessage \"must be ignored\"\n"
                   " @@TRAX:frame \"not a message: leading space\"\n"
                   "@@trax:frame \"lower-case prefix\"\n"
                   "@@TRAX:frame \"cr.jpg\"\r\n"
                   "@@TRAX:frame \"glued.jpg\"x\n"
                   "@@TRAX:frame \"unclosed.jpg\n"
                   "@@TRAX:quit\r\n"
                   "@@TRAX:frame\"glued-name.jpg\"\n"
                   "\n"
                   "@@TRAX:frame \"/data/ok.jpg\"\n",
                   false, kFrame, "/data/ok.jpg", "", {}},
        ReaderCase{"LastLineWithoutLineFeed", true, "@@TRAX:frame /data/last.jpg", true, kFrame, "/data/last.jpg",
                   "", {}},
        ReaderCase{"QuitWithReason", true, "@@TRAX:quit \"trax.reason=done\" \n", false, kQuit, "", "",
                   {{"trax.reason", "done"}}},
        ReaderCase{"BareQuit", false, "@@TRAX:quit \n", false, kQuit, "", "", {}},
        ReaderCase{"EndOfInput", true, "", true, kQuit, "", "", {}},
        ReaderCase{"EndOfInputAfterAFragment", true, "no line feed", true, kQuit, "", "", {}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// These lines are well-formed messages with a known name, so they are reported instead of skipped.
// An argument whose key is invalid is counted as positional: bad-key=1 becomes a second image for
// frame, and a key over 64 characters becomes a third argument for initialize, which takes exactly
// two. The same region and image texts are never half accepted: masks, special codes, in-memory
// images and URLs all give an error.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ReaderTable,
    testing::Values(
        ReaderCase{"InitializeWithoutRegion", false, "@@TRAX:initialize \"a.jpg\"\n", false, kError, "", "", {}},
        ReaderCase{"InitializeWithThreeArguments", false, "@@TRAX:initialize a.jpg 1,2,3,4 extra\n", false, kError,
                   "", "", {}},
        ReaderCase{"KeyTooLongIsAnArgument", false,
                   "@@TRAX:initialize a.jpg 1,2,3,4 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=1\n",
                   false, kError, "", "", {}},
        ReaderCase{"UnparsableRegion", false, "@@TRAX:initialize a.jpg 1,2,3\n", false, kError, "", "", {}},
        ReaderCase{"MaskRegion", false, "@@TRAX:initialize a.jpg mask:5,7,4,3,0,1,4,2\n", false, kError, "", "", {}},
        ReaderCase{"SpecialRegion", false, "@@TRAX:initialize a.jpg 0\n", false, kError, "", "", {}},
        ReaderCase{"MemoryImage", false, "@@TRAX:initialize \"image:2;2;rgb;AAAAAAAA\" 1,2,3,4\n", false, kError,
                   "", "", {}},
        ReaderCase{"BufferImage", false, "@@TRAX:initialize \"data:image/png;iVBORw0KGgo=\" 1,2,3,4\n", false,
                   kError, "", "", {}},
        ReaderCase{"UrlImage", false, "@@TRAX:initialize http://example.com/a.jpg 1,2,3,4\n", false, kError, "",
                   "", {}},
        ReaderCase{"EmptyPath", false, "@@TRAX:initialize file:// 1,2,3,4\n", false, kError, "", "", {}},
        ReaderCase{"FrameBeforeInitialize", false, "@@TRAX:frame a.jpg\n", false, kError, "", "", {}},
        ReaderCase{"FrameWithTwoImages", true, "@@TRAX:frame a.jpg b.jpg\n", false, kError, "", "", {}},
        ReaderCase{"FrameWithBadKey", true, "@@TRAX:frame a.jpg \"bad-key=1\"\n", false, kError, "", "", {}},
        ReaderCase{"StateFromTheClient", true, "@@TRAX:state 1,2,3,4\n", false, kError, "", "", {}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST_F(ServerTest, MalformedMessageLetsTheCallerQuitWithTheReason)
{
    trax::Server& server = start();
    read_line();
    feed("@@TRAX:initialize a.jpg 1,2,3\n");
    trax::Image image;
    trax::Region region;
    trax::Properties properties;
    // The capture keeps the expected error line out of the test's output. It has to be ended
    // before another capture can start.
    testing::internal::CaptureStderr();
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_ERROR);
    testing::internal::GetCapturedStderr();
    server.terminate(server.error());
    // The error text quotes the region it rejects, so those inner quotes have to arrive escaped
    // within the quoted trax.reason property.
    EXPECT_EQ(read_line(), "@@TRAX:quit \"trax.reason=initialize: region \\\"1,2,3\\\" has 3 numbers (a rectangle "
                           "has 4, a polygon an even count of at least 6)\"");
    // Once terminated, the server answers wait() with a quit although the client sent none and the
    // pipe is still open, and it refuses any reply.
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_QUIT);
    EXPECT_EQ(server.reply(region, {}), trax::TRAX_ERROR);
}

TEST_F(ServerTest, OneStatePerRequest)
{
    trax::Server& server = start();
    read_line();
    trax::Image image;
    trax::Region region;
    trax::Properties properties;
    testing::internal::CaptureStderr();
    // No request has been read yet, so there is nothing to answer: the reply is refused and no
    // byte may reach the client.
    EXPECT_EQ(server.reply(trax::Region::rectangle(1, 2, 3, 4), {}), trax::TRAX_ERROR);
    EXPECT_TRUE(nothing_written());

    // Both messages are sent at once so that the frame is already available when the second wait()
    // fails. The failure can then only come from the unanswered initialize.
    feed("@@TRAX:initialize a.jpg 1,2,3,4\n@@TRAX:frame b.jpg\n");
    ASSERT_EQ(server.wait(image, region, properties), trax::TRAX_INITIALIZE);
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_ERROR);  // not answered yet
    testing::internal::GetCapturedStderr();
    trax::Properties confidence;
    confidence.set("confidence", "0.9");
    // The refused wait() must not have dropped the open request, so this reply still succeeds.
    // Three vertices are written as six numbers in one argument.
    EXPECT_EQ(server.reply(trax::Region::polygon({{1.5, 2}, {3, 4}, {5, 6.25}}), confidence), trax::TRAX_OK);
    EXPECT_EQ(read_line(), "@@TRAX:state \"1.5000,2.0000,3.0000,4.0000,5.0000,6.2500\" \"confidence=0.9\"");
    // The frame sent earlier is still there: the refused wait() did not consume it.
    ASSERT_EQ(server.wait(image, region, properties), trax::TRAX_FRAME);
    // A special region has no written form of its own, so its code 2 is lost and the client gets a
    // rectangle of zeros.
    EXPECT_EQ(server.reply(trax::Region::special(2), {}), trax::TRAX_OK);
    EXPECT_EQ(read_line(), "@@TRAX:state \"0.0000,0.0000,0.0000,0.0000\"");
    EXPECT_TRUE(nothing_written());
}

TEST_F(ServerTest, AnOverLongLineIsAnErrorAndTheNextLineIsReadAgain)
{
    trax::Server& server = start();
    read_line();
    // The limit counts the characters before the LF: a line of exactly this length is still read,
    // and one more character makes it an error.
    const std::size_t limit = trax::wire::kMaxLine;
    // These lines are far larger than a pipe holds, so writing them on the test's own thread would
    // block before wait() could start reading.
    std::thread writer([&] {
        feed(std::string(limit, 'x') + "\n");  // at the limit: skipped as non-protocol
        feed(std::string(limit + 1, 'y') + "\n");
        feed("@@TRAX:initialize a.jpg 1,2,3,4\n");
    });
    trax::Image image;
    trax::Region region;
    trax::Properties properties;
    testing::internal::CaptureStderr();
    // This one call passes over the x line and fails on the y line. The rest of the y line must be
    // dropped too, or the next wait() would not get to the initialize.
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "trax: a line longer than 1 MiB\n");
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_INITIALIZE);
    // Destroying a thread that was not joined ends the process. The checks above are all EXPECT,
    // so none of them can return before this point.
    writer.join();
}

TEST_F(ServerTest, ProtocolLinesGoToTheLog)
{
    std::ostringstream log;
    trax::Server& server = start(trax::Metadata(2, 1, "n", "d", "f"), trax::Logging(&log));
    read_line();
    feed("noise\n@@TRAX:initialize a.jpg 1,2,3,4\n");
    trax::Image image;
    trax::Region region;
    trax::Properties properties;
    ASSERT_EQ(server.wait(image, region, properties), trax::TRAX_INITIALIZE);
    server.reply(region, {});
    // Lines sent are logged after "trax> " and messages received after "trax< ". The noise line
    // must not appear, as it is not a message.
    EXPECT_EQ(log.str(),
              "trax> @@TRAX:hello \"trax.version=1\" \"trax.region=rectangle;\" \"trax.image=path;\" "
              "\"trax.name=n\" \"trax.description=d\" \"trax.family=f\"\n"
              "trax< @@TRAX:initialize a.jpg 1,2,3,4\n"
              "trax> @@TRAX:state \"1.0000,2.0000,3.0000,4.0000\"\n");
}

TEST(ServerChannel, OneSocketCanServeBothDirections)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    unsetenv("TRAX_SOCKET");
    // Both variables name the same descriptor, so the server has to read and write through it and
    // still close it properly at the end.
    setenv("TRAX_IN", std::to_string(pair[0]).c_str(), 1);
    setenv("TRAX_OUT", std::to_string(pair[0]).c_str(), 1);
    {
        // The inner scope destroys the server before the output is read. Its closed end is what
        // stops the reading loop below, which would otherwise block after the second line.
        trax::Server server(trax::Metadata(4, 1), trax::Logging(trax_no_log));
        unsetenv("TRAX_IN");
        unsetenv("TRAX_OUT");
        ASSERT_TRUE(trax::wire::write_all(pair[1], "@@TRAX:initialize a.jpg 1,2,3,4\n"));
        trax::Image image;
        trax::Region region;
        trax::Properties properties;
        ASSERT_EQ(server.wait(image, region, properties), trax::TRAX_INITIALIZE);
        server.reply(region, {});
    }
    trax::wire::LineReader reader(pair[1]);
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        // Buffered lines are taken before more bytes are read, because one fill() may bring in
        // both lines. fill() returns false at the end of input, and that ends the loop.
        if (reader.take(line) == trax::wire::LineReader::Take::Line)
            lines.push_back(line);
        else if (!reader.fill())
            break;
    }
    ASSERT_EQ(lines.size(), 2u);  // and then end of input: the server closed its end
    EXPECT_EQ(lines[0], kHelloQuorum);
    EXPECT_EQ(lines[1], "@@TRAX:state \"1.0000,2.0000,3.0000,4.0000\"");
    close(pair[1]);
}

TEST(ServerChannel, SocketComesFirstAndConnectsToTheLoopback)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The port is left at zero, so the system picks a free one. getsockname() below reads it back
    // in network byte order, hence the ntohs().
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening has to start before the server is constructed. The system completes the connection
    // while it waits in the queue, so accept() can come later on the same thread.
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

    setenv("TRAX_SOCKET", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    setenv("TRAX_IN", "999", 1);  // ignored: the socket wins
    trax::Server server(trax::Metadata(4, 1), trax::Logging(trax_no_log));
    unsetenv("TRAX_SOCKET");
    unsetenv("TRAX_IN");
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    trax::wire::LineReader reader(connection);
    std::string line;
    // The greeting may arrive in pieces, so reading goes on until a whole line is buffered. A
    // connection that ends early fails the test instead of looping.
    while (reader.take(line) != trax::wire::LineReader::Take::Line)
        ASSERT_TRUE(reader.fill());
    EXPECT_EQ(line, kHelloQuorum);
    ASSERT_TRUE(trax::wire::write_all(connection, "@@TRAX:quit\n"));
    trax::Image image;
    trax::Region region;
    trax::Properties properties;
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_QUIT);
    close(connection);
    close(listener);
}

// A channel variable with a value that cannot be used. The variable's name must also appear in the
// error text.
struct BadChannel {
    const char* name;
    const char* variable;
    const char* value;
};

void PrintTo(const BadChannel& c, std::ostream* os) { *os << c.name; }

class ServerBadChannel : public testing::TestWithParam<BadChannel> {};

TEST_P(ServerBadChannel, EveryWaitFailsWithTheReason)
{
    const BadChannel& c = GetParam();
    // All three are cleared first so that the case's own variable is the only one the server
    // finds.
    unsetenv("TRAX_SOCKET");
    unsetenv("TRAX_IN");
    unsetenv("TRAX_OUT");
    setenv(c.variable, c.value, 1);
    // The message is printed during construction, so the capture covers just that. The constructor
    // does not throw: the failure is kept and returned by wait().
    testing::internal::CaptureStderr();
    trax::Server server(trax::Metadata(4, 1), trax::Logging(trax_no_log));
    const std::string printed = testing::internal::GetCapturedStderr();
    unsetenv(c.variable);
    trax::Image image;
    trax::Region region;
    trax::Properties properties;
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_ERROR);
    // Asked twice because a broken channel is permanent: the error must not turn into a quit or go
    // away after it was reported once.
    EXPECT_EQ(server.wait(image, region, properties), trax::TRAX_ERROR);
    EXPECT_NE(server.error().find(c.variable), std::string::npos) << server.error();
    EXPECT_EQ(printed, "trax: " + server.error() + "\n");
}

// The values fail for different reasons: text that is no number, 70000 above the highest port
// 65535, 987 as a valid number with no open descriptor behind it, and a negative descriptor.
INSTANTIATE_TEST_SUITE_P(Server, ServerBadChannel,
                         testing::Values(BadChannel{"SocketNotANumber", "TRAX_SOCKET", "localhost:9090"},
                                         BadChannel{"SocketOutOfRange", "TRAX_SOCKET", "70000"},
                                         BadChannel{"InputNotANumber", "TRAX_IN", "three"},
                                         BadChannel{"InputClosed", "TRAX_IN", "987"},
                                         BadChannel{"OutputNegative", "TRAX_OUT", "-1"}),
                         [](const testing::TestParamInfo<BadChannel>& info) { return std::string(info.param.name); });

}  // namespace
