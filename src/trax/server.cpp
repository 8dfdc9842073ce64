// The TraX server: the tracker's end of a session.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "src/trax/wire.h"

namespace trax {

namespace {

// The client listens before it starts the tracker, so the first attempt
// normally succeeds; the bound matches the clients' usual 30 s time-out.
constexpr int kConnectAttempts = 30;

// The value of an environment variable, empty when unset.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Accepts digits only, so a sign or a blank is refused, and `value` is left alone on failure. The
// limit of ten digits keeps the number within a 64-bit long.
bool parse_decimal(const std::string& text, long low, long high, int& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long v = std::stol(text);
    if (v < low || v > high)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Returns a connected descriptor that the caller must close, or -1 with `error` set. Attempts are
// a second apart, so up to 29 seconds go by in sleeping.
int connect_local(int port, std::string& error)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (attempt > 0)
            sleep(1);
        // Each attempt takes a new socket, since the state of one whose connect failed is
        // unspecified.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const int one = 1;
            // Messages are short and each side waits for the other, so a line must go out at once
            // instead of being held back to fill a packet.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
    }
    error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return -1;
}

std::string format_words(int formats)
{
    std::string words;
    if (formats & TRAX_REGION_RECTANGLE)
        words += "rectangle;";
    if (formats & TRAX_REGION_POLYGON)
        words += "polygon;";
    // When neither flag is set, both formats are announced.
    return words.empty() ? "rectangle;polygon;" : words;
}

}  // namespace

Metadata::Metadata(int region_formats, int image_formats, std::string name, std::string description,
                   std::string family)
    : region_formats(region_formats), image_formats(image_formats), name(std::move(name)),
      description(std::move(description)), family(std::move(family))
{
}

// Holds the channel and the state of the session. It starts Broken, becomes Open once the channel
// is up, turns Ended on a quit or the end of input, and goes back to Broken when a read or write
// fails. While it is Open, `pending` makes requests and replies alternate: take_initialize and
// take_frame set it, and Server::reply clears it.
struct Server::Impl {
    enum class State { Open, Ended, Broken };

    Logging logging;
    int inFd = -1;
    int outFd = -1;
    std::vector<int> owned;  // descriptors closed with the server
    std::unique_ptr<wire::LineReader> reader;
    State state = State::Broken;
    bool initialized = false;  // a frame needs an initialization first
    bool pending = false;      // a request waits for its state
    std::string error;

    explicit Impl(Logging logging) : logging(logging) {}

    ~Impl()
    {
        for (const int fd : owned)
            close(fd);
    }

    // Returns TRAX_ERROR so that callers can write `return fail(...)`. It leaves `state` alone:
    // after a malformed request the session is still open, and callers that lose the channel set
    // Broken themselves.
    int fail(const std::string& reason)
    {
        error = reason;
        std::cerr << "trax: " << reason << std::endl;
        return TRAX_ERROR;
    }

    void log(const char* direction, const std::string& line)
    {
        // Cut at the newline, because outgoing lines carry one and std::endl adds another.
        if (logging.stream)
            *logging.stream << direction << line.substr(0, line.find('\n')) << std::endl;
    }

    // The descriptor named by an environment variable, or `fallback` when it is unset.
    bool pick_descriptor(const char* name, int fallback, int& fd)
    {
        const std::string text = env(name);
        if (text.empty()) {
            fd = fallback;
            return true;
        }
        // F_GETFD changes nothing and fails on a number that is not an open descriptor.
        if (!parse_decimal(text, 0, 1 << 30, fd) || fcntl(fd, F_GETFD) == -1) {
            fail(std::string(name) + " is not an open descriptor: \"" + text + "\"");
            return false;
        }
        // Descriptors 0 to 2 stay open for the rest of the process. When both variables name the
        // same descriptor it is listed once, since a second close could hit an unrelated file that
        // has reused the number.
        if (fd > 2 && std::find(owned.begin(), owned.end(), fd) == owned.end())
            owned.push_back(fd);
        return true;
    }

    // TRAX_SOCKET takes precedence; without it, input and output are chosen separately and default
    // to standard input and output. The one socket serves both directions and is therefore owned
    // once.
    bool open_channel()
    {
        const std::string socketText = env("TRAX_SOCKET");
        if (!socketText.empty()) {
            int port = 0;
            if (!parse_decimal(socketText, 1, 65535, port)) {
                fail("TRAX_SOCKET is not a port number: \"" + socketText + "\"");
                return false;
            }
            std::string why;
            inFd = outFd = connect_local(port, why);
            if (inFd < 0) {
                fail(why);
                return false;
            }
            owned.push_back(inFd);
            return true;
        }
        return pick_descriptor("TRAX_IN", STDIN_FILENO, inFd) && pick_descriptor("TRAX_OUT", STDOUT_FILENO, outFd);
    }

    bool send(const std::string& line)
    {
        // Pending diagnostics go first, so none can land inside the line.
        std::cout.flush();
        std::fflush(stdout);
        log("trax> ", line);
        if (wire::write_all(outFd, line))
            return true;
        state = State::Broken;
        fail(std::string("cannot write to the client: ") + std::strerror(errno));
        return false;
    }

    enum class Read { Line, End, TooLong, Failed };

    // Buffered lines are taken before more is read, because one read can bring several and a
    // further read could block. After fill() meets the end, take() gets one more turn to hand out
    // an unterminated last line; only then is End or Failed reported.
    Read next_line(std::string& line)
    {
        for (;;) {
            switch (reader->take(line)) {
            case wire::LineReader::Take::Line:
                return Read::Line;
            case wire::LineReader::Take::TooLong:
                return Read::TooLong;
            case wire::LineReader::Take::More:
                break;
            }
            if (reader->ended())
                return reader->failed() ? Read::Failed : Read::End;
            reader->fill();
        }
    }

    int take_initialize(const wire::Message& m, Image& image, Region& region, Properties& properties)
    {
        if (m.args.size() != 2)
            return fail("initialize needs 2 arguments (image and region), got " + std::to_string(m.args.size()));
        std::string why = wire::parse_image(m.args[0], image);
        if (why.empty())
            why = wire::parse_region(m.args[1], region);
        // A special region parses well but gives no place to start tracking from.
        if (why.empty() && region.type == TRAX_REGION_SPECIAL)
            why = "initialize needs a rectangle or polygon region, got the special region " +
                  std::to_string(region.code);
        if (!why.empty()) {
            // parse_image may already have stored the path when the region turns out bad, so both
            // are reset and the caller never sees half a request.
            image = Image();
            region = Region();
            return fail("initialize: " + why);
        }
        properties = m.properties;
        // `initialized` stays set for the rest of the session, so a later initialize simply starts
        // over, while `pending` lasts until the reply.
        initialized = pending = true;
        return TRAX_INITIALIZE;
    }

    int take_frame(const wire::Message& m, Image& image, Properties& properties)
    {
        if (m.args.size() != 1)
            return fail("frame needs 1 argument (image), got " + std::to_string(m.args.size()));
        if (!initialized)
            return fail("frame before any initialize");
        const std::string why = wire::parse_image(m.args[0], image);
        if (!why.empty()) {
            image = Image();
            return fail("frame: " + why);
        }
        properties = m.properties;
        pending = true;
        return TRAX_FRAME;
    }
};

// A failure does not throw: the state stays Broken, wait() returns TRAX_ERROR and error() holds
// the reason.
Server::Server(Metadata metadata, Logging logging) : impl_(std::make_unique<Impl>(logging))
{
    if (!impl_->open_channel())
        return;
    impl_->reader = std::make_unique<wire::LineReader>(impl_->inFd);
    // Must come before the hello is sent, because send() sets Broken when the write fails and a
    // later assignment would hide that.
    impl_->state = Impl::State::Open;

    Properties hello;
    hello.set("trax.version", "1");
    hello.set("trax.region", format_words(metadata.region_formats));
    // Only paths are offered, in line with parse_image, which refuses raw and encoded image data.
    hello.set("trax.image", "path;");
    hello.set("trax.name", metadata.name);
    hello.set("trax.description", metadata.description);
    hello.set("trax.family", metadata.family);
    impl_->send(wire::format_message("hello", {}, hello));
}

Server::~Server() = default;

// Blocks until a request, a quit or an error. The outputs are cleared first, so nothing from an
// earlier request remains in them; a quit fills only `properties`.
int Server::wait(Image& image, Region& region, Properties& properties)
{
    image = Image();
    region = Region();
    properties.clear();
    Impl& s = *impl_;
    if (s.state == Impl::State::Broken)
        return TRAX_ERROR;
    if (s.state == Impl::State::Ended)
        return TRAX_QUIT;
    // Nothing is read in this case, so the open request can still be answered with reply().
    if (s.pending)
        return s.fail("wait before the last request was answered");

    for (;;) {
        std::string line;
        switch (s.next_line(line)) {
        case Impl::Read::Line:
            break;
        case Impl::Read::End:
            s.state = Impl::State::Ended;
            return TRAX_QUIT;
        case Impl::Read::TooLong:
            return s.fail("a line longer than 1 MiB");
        case Impl::Read::Failed:
            s.state = Impl::State::Broken;
            return s.fail(std::string("cannot read from the client: ") + std::strerror(errno));
        }
        wire::Message m;
        // Lines that are no TraX message are skipped, and so are messages whose name matches none
        // of those below.
        if (!wire::parse_message(line, m))
            continue;
        if (m.name == "initialize") {
            s.log("trax< ", line);
            return s.take_initialize(m, image, region, properties);
        }
        if (m.name == "frame") {
            s.log("trax< ", line);
            return s.take_frame(m, image, properties);
        }
        if (m.name == "quit") {
            s.log("trax< ", line);
            properties = m.properties;
            s.state = Impl::State::Ended;
            return TRAX_QUIT;
        }
        // These names are known but wrong in this direction, so they are reported; the session
        // stays open.
        if (m.name == "hello" || m.name == "state" || m.name == "status") {
            s.log("trax< ", line);
            return s.fail("unexpected " + m.name + " message from the client");
        }
    }
}

int Server::reply(const Region& region, const Properties& properties)
{
    Impl& s = *impl_;
    if (s.state != Impl::State::Open || !s.pending)
        return s.fail("reply without a request to answer");
    // Cleared before sending, so each request gets one attempt at a reply, even if the write
    // fails.
    s.pending = false;
    return s.send(wire::format_message("state", {wire::format_region(region)}, properties)) ? TRAX_OK
                                                                                             : TRAX_ERROR;
}

// Does nothing unless the session is open, so a second call, or one after the client's own quit,
// sends nothing.
void Server::terminate(const std::string& reason)
{
    Impl& s = *impl_;
    if (s.state != Impl::State::Open)
        return;
    Properties properties;
    properties.set("trax.reason", reason);
    s.send(wire::format_message("quit", {}, properties));
    s.state = Impl::State::Ended;
}

const std::string& Server::error() const { return impl_->error; }

// On failure std::cout keeps its present target. Only std::cout is redirected: printf and direct
// writes to descriptor 1 still go where they did.
bool redirect_stdout_log(const char* path)
{
    // Appending keeps the logs of a tracker the client restarts per sequence.
    // The file is never destroyed: std::cout may still flush into it while
    // the process exits.
    static std::ofstream* current = nullptr;
    auto* file = new std::ofstream(path, std::ios::out | std::ios::app);
    if (!*file) {
        delete file;
        return false;
    }
    // Output buffered so far belongs to the old target and must reach it before the switch.
    std::cout.flush();
    std::cout.rdbuf(file->rdbuf());
    // The earlier file may go only now that std::cout no longer uses its buffer.
    delete current;
    current = file;
    return true;
}

}  // namespace trax
