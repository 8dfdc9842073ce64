// The TraX client: starts a tracker process and drives it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/trax/wire.h"

// Runs a tracker as a child process and exchanges one request for one reply at a time with it,
// over its stdin and stdout, a passed pair of pipes, or a local TCP connection. Client is a thin
// front over Impl, which holds the process, its descriptors and the session state. start() must
// succeed first: it forks, connects and checks the hello, and that sets the open flag which
// exchange() requires. Waiting for replies goes through poll_step(), which also empties the side
// streams so that the tracker does not block on a full pipe. Failures inside a session go through
// fail(), which ends the child, so a broken session is not resumed.
extern char** environ;

namespace trax {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kFirstPort = 9090;
// The reference client's grace before SIGTERM and again before SIGKILL.
constexpr milliseconds kQuitGrace(500);
// A tracker's stderr kept for the caller; older text is dropped beyond it.
constexpr std::size_t kMaxStderr = std::size_t(1) << 20;

// Moves a new descriptor to 3 or above (the child's 0-2 are dup2 targets)
// and keeps it close-on-exec.
int above_stdio(int fd)
{
    // A failed call's -1 passes straight through, so callers can wrap socket() or open() directly
    // and test the result once.
    if (fd < 0 || fd > 2)
        return fd;
    // A low number turns up when the host runs with a standard stream closed. Left there, it could
    // be overwritten by an earlier dup2 in the child, or stay close-on-exec because dup2 onto
    // itself changes nothing.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// On failure one end may still be open in fds; the caller's cleanup closes it.
bool make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fds[0] = above_stdio(fds[0]);
    fds[1] = above_stdio(fds[1]);
    return fds[0] >= 0 && fds[1] >= 0;
}

// Setting -1 makes a second call harmless, which the shared cleanup in spawn() relies on.
void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// execve does not search PATH, and the search must happen before fork.
std::string find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    // The search uses this process's PATH; a PATH given in the options reaches the child but does
    // not affect which program is found.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The bound is <= so that an empty last entry still counts: for "/a:" the second round has
    // begin = end = 3 and tries ".", then begin = 4 ends the loop.
    for (std::size_t begin = 0; begin <= dirs.size();) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat info;
        // The regular-file test is needed because a directory also passes access() with X_OK.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return "";
}

// Listens on 127.0.0.1 at the first free port from 9090 upward.
int listen_local(int& port)
{
    // On success port holds the number that was bound. A failing socket() ends the search at once,
    // since it does not depend on the port.
    for (port = kFirstPort; port <= 65535; ++port) {
        const int fd = above_stdio(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd < 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

void put_env(std::vector<std::string>& env, const std::string& name, const std::string& value)
{
    const std::string entry = name + "=" + value;
    for (std::string& e : env) {
        // The '=' is part of the comparison, so setting "TRAX" does not replace "TRAX_IN=...".
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

// The words of a ';' list, or nothing if any word is unknown: the reference
// client then takes every format as supported.
int parse_words(const std::string& list, const std::vector<std::pair<std::string, int>>& known, int all)
{
    // With path and url known, "path;url;" gives both bits, while "path;other", "" and ";" all
    // give the full set.
    int formats = 0;
    for (std::size_t begin = 0; begin < list.size();) {
        std::size_t end = list.find(';', begin);
        if (end == std::string::npos)
            end = list.size();
        const std::string word = list.substr(begin, end - begin);
        begin = end + 1;
        if (word.empty())
            continue;
        const auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == word; });
        if (it == known.end())
            return all;
        formats |= it->second;
    }
    return formats == 0 ? all : formats;
}

std::string describe_status(int status)
{
    // Inverse of the encoding in reap(): 137 reads as "killed by signal 9".
    if (status >= 128)
        return "killed by signal " + std::to_string(status - 128);
    return "exit status " + std::to_string(status);
}

}  // namespace

// All state of one client. pid > 0 with reaped false means there is a child that still has to be
// waited for; reaped guards against signalling or waiting on a pid the system may have reused.
struct Client::Impl {
    std::vector<std::string> argv;
    ClientOptions options;
    pid_t pid = -1;
    int status = -1;
    bool reaped = false;
    bool started = false;
    bool open = false;  // hello read, no failure since
    // In Socket mode this is the same descriptor as the one in replies, so it must be closed once
    // only; requestIsSocket marks that case.
    int requestFd = -1;
    bool requestIsSocket = false;
    std::unique_ptr<wire::LineReader> replies;
    std::unique_ptr<wire::LineReader> stdoutLog;  // Fds and Socket channels with keepOutput
    std::unique_ptr<wire::LineReader> stderrLog;  // with captureStderr
    int regionFormats = TRAX_REGION_RECTANGLE | TRAX_REGION_POLYGON;
    Properties hello;
    Properties stateProperties;
    std::vector<std::string> output;
    std::string stderrText;
    std::string error;

    // Releases descriptors but does not end the child; Client's destructor calls stop()
    // beforehand.
    ~Impl()
    {
        for (auto* reader : {&replies, &stdoutLog, &stderrLog}) {
            if (*reader)
                close((*reader)->fd());
        }
        if (!requestIsSocket)
            close_fd(requestFd);
    }

    // Returns false so that callers can end with "return fail(...)". The text is built before
    // stop() runs, so an exit status in it is the tracker's own and not the result of being killed
    // here.
    bool fail(const std::string& why)
    {
        stop();
        error = why;
        return false;
    }

    Clock::time_point deadline() const
    {
        if (options.timeoutSeconds <= 0)
            return Clock::time_point::max();
        // Clamped so that the clock arithmetic cannot overflow.
        const double seconds = std::min(options.timeoutSeconds, 1e9);
        // At the clamp, 1e9 s is 1e18 ns, which still fits a signed 64-bit count (about 9.2e18).
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Milliseconds left (rounded up), -1 for no deadline.
    static int remaining(Clock::time_point deadline)
    {
        if (deadline == Clock::time_point::max())
            return -1;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return 0;
        // Rounding up keeps 0 for "expired": 0.3 ms left gives 1, not a busy loop of zero waits.
        // The cap of 2^30 ms, about 12 days, at worst wakes a caller early, and callers loop.
        return static_cast<int>(std::min<long long>(std::chrono::ceil<milliseconds>(left).count(), 1 << 30));
    }

    std::string timeout_text() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", options.timeoutSeconds);
        return std::string(text) + " s";
    }

    void keep_output(const std::string& line)
    {
        if (options.keepOutput)
            output.push_back(line);
    }

    void drain_side_streams()
    {
        std::string line;
        // The null test sits in the loop condition, so a stream that was not set up is skipped.
        for (wire::LineReader::Take t; stdoutLog && (t = stdoutLog->take(line)) != wire::LineReader::Take::More;) {
            if (t == wire::LineReader::Take::Line)
                keep_output(line);
        }
        for (wire::LineReader::Take t; stderrLog && (t = stderrLog->take(line)) != wire::LineReader::Take::More;) {
            if (t != wire::LineReader::Take::Line)
                continue;
            stderrText += line + '\n';
            // Cutting to the newest 512 KiB, not just back to the limit, avoids moving the whole
            // text again for each further line. The cut may fall inside a line.
            if (stderrText.size() > kMaxStderr)
                stderrText.erase(0, stderrText.size() - kMaxStderr / 2);
        }
    }

    // Waits up to `ms` (-1: no limit) for input on any open stream and on
    // `extra`; reads what came and keeps side-stream lines. True if the reply
    // channel or `extra` had input.
    bool poll_step(int ms, int extra = -1)
    {
        // Room for the three readers and extra.
        pollfd fds[4];
        int count = 0;
        const auto add = [&](const std::unique_ptr<wire::LineReader>& r) {
            // An ended stream would report a hangup on each poll and turn the callers' loops into
            // spinning, so it is left out. With nothing to watch, poll() simply sleeps for ms.
            if (!r || r->ended())
                return -1;
            fds[count] = {r->fd(), POLLIN, 0};
            return count++;
        };
        const int iReplies = add(replies);
        const int iOut = add(stdoutLog);
        const int iErr = add(stderrLog);
        int iExtra = -1;
        if (extra >= 0) {
            fds[count] = {extra, POLLIN, 0};
            iExtra = count++;
        }
        // Covers a timeout and an interrupted call alike; callers check their deadline and come
        // back.
        if (poll(fds, static_cast<nfds_t>(count), ms) <= 0)
            return false;
        // A hangup counts as input, because the reader has to be filled once more to notice the
        // end of the stream.
        const auto ready = [&](int i) { return i >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0; };
        if (ready(iOut))
            stdoutLog->fill();
        if (ready(iErr))
            stderrLog->fill();
        drain_side_streams();
        if (ready(iReplies))
            replies->fill();
        return ready(iReplies) || ready(iExtra);
    }

    enum class Got { Message, Timeout, End, TooLong };

    // Returns the next protocol message. Other lines, such as a tracker's own prints on a shared
    // stdout, go to keep_output(). Buffered lines are taken before the end of the stream and the
    // deadline are looked at, so a last message sent just before closing is still delivered.
    Got receive(wire::Message& message, Clock::time_point deadline)
    {
        for (;;) {
            std::string line;
            const auto taken = replies->take(line);
            if (taken == wire::LineReader::Take::TooLong)
                return Got::TooLong;
            if (taken == wire::LineReader::Take::Line) {
                const bool known = wire::parse_message(line, message) &&
                                   (message.name == "hello" || message.name == "state" ||
                                    message.name == "status" || message.name == "quit");
                if (known)
                    return Got::Message;
                keep_output(line);
                continue;
            }
            if (replies->ended())
                return Got::End;
            const int ms = remaining(deadline);
            if (ms == 0)
                return Got::Timeout;
            poll_step(ms);
        }
    }

    // Collects the exit status once; later calls return true without touching the pid. False means
    // still running, or interrupted, so the caller has to ask again.
    bool reap(bool block)
    {
        if (reaped)
            return true;
        int raw = 0;
        const pid_t r = waitpid(pid, &raw, block ? 0 : WNOHANG);
        if (r == 0)
            return false;
        if (r < 0 && errno == EINTR)
            return false;
        reaped = true;
        // A normal exit gives its code and a signal gives 128 plus its number, so SIGKILL (9)
        // becomes 137. -1 stands for a status that could not be obtained.
        status = r < 0 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
        return true;
    }

    // Waits for the child to end, reading its streams meanwhile.
    bool wait_exit(Clock::time_point until)
    {
        while (!reap(false)) {
            const int ms = remaining(until);
            if (ms == 0)
                return false;
            // A child's exit does not wake poll(), so the wait is cut into steps of at most 10 ms
            // with a reap() attempt between them.
            poll_step(ms < 0 ? 10 : std::min(ms, 10));
        }
        return true;
    }

    void close_request()
    {
        // The socket also carries the replies, so only its sending half is shut; the tracker sees
        // end of input while its output can still be read. A pipe end is simply closed.
        if (requestIsSocket)
            shutdown(requestFd, SHUT_WR);
        else
            close_fd(requestFd);
    }

    // Ends the child: quit, then SIGTERM, then SIGKILL.
    void stop()
    {
        // Both tests matter: kill() with pid -1 would signal every process it may reach, and a
        // reaped pid may belong to another one.
        if (pid > 0 && !reaped) {
            // The result is ignored, since the tracker may be gone already and the escalation
            // below deals with the rest.
            if (requestFd >= 0)
                wire::write_all(requestFd, wire::format_message("quit", {}, {}));
            close_request();
            if (!wait_exit(Clock::now() + kQuitGrace)) {
                kill(pid, SIGTERM);
                if (!wait_exit(Clock::now() + kQuitGrace)) {
                    kill(pid, SIGKILL);
                    // No deadline is needed, as SIGKILL cannot be caught or ignored. A tracker
                    // that ignores everything else costs two grace periods, about 1 s.
                    wait_exit(Clock::time_point::max());
                }
            }
        }
        open = false;
    }

    // Why the reply channel ended, with the exit status if the child is gone.
    std::string ended_text()
    {
        std::string why = "tracker closed the connection";
        // The connection can close slightly before the process can be waited for, so a short wait
        // usually lets the status into the message.
        if (wait_exit(Clock::now() + milliseconds(200)))
            why += " (" + describe_status(status) + ")";
        return why;
    }

    static std::string quit_text(const wire::Message& m)
    {
        const std::string reason = m.properties.get("trax.reason");
        return reason.empty() ? "tracker quit" : "tracker quit: " + reason;
    }

    bool spawn();
    bool accept_connection(int listenFd, Clock::time_point until);
    bool read_hello(Clock::time_point until);
    bool exchange(const std::string& line, Region& state);
};

// Prepares everything that allocates memory, forks, learns through a pipe whether exec worked,
// then opens the reply channel and reads the hello. Descriptors start at -1, which later means
// "not wanted", so one cleanup serves every early exit.
bool Client::Impl::spawn()
{
    const std::string program = find_program(argv[0]);
    if (program.empty())
        return fail("cannot find program \"" + argv[0] + "\"");

    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // Close-on-exec pipe: a successful exec closes it silently, a failed one sends errno through
    // it.
    int execError[2] = {-1, -1};
    int listenFd = -1, devNull = -1;
    const auto cleanup = [&] {
        for (int* fd : {&toChild[0], &toChild[1], &fromChild[0], &fromChild[1], &outPipe[0], &outPipe[1],
                        &errPipe[0], &errPipe[1], &execError[0], &execError[1], &listenFd, &devNull})
            close_fd(*fd);
    };
    const auto give_up = [&](const std::string& why) {
        cleanup();
        return fail(why + ": " + std::strerror(errno));
    };

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited channel variables are dropped so that the tracker does not pick up a channel
        // meant for this process.
        if (name != "TRAX_IN" && name != "TRAX_OUT" && name != "TRAX_SOCKET")
            env.push_back(entry);
    }
    // Applied before the channel's own variables are set below, so those win over the caller's for
    // the channel in use.
    for (const auto& [name, value] : options.env)
        put_env(env, name, value);

    const auto channel = options.channel;
    const bool sideStdout = channel != ClientOptions::Channel::Stdio;
    if (!make_pipe(execError) || (options.captureStderr && !make_pipe(errPipe)) ||
        (sideStdout && options.keepOutput && !make_pipe(outPipe)))
        return give_up("cannot make a pipe");
    if (channel == ClientOptions::Channel::Socket) {
        int port = 0;
        // Listening starts before the fork, so the tracker can connect at any moment and the
        // connection waits in the queue.
        listenFd = listen_local(port);
        if (listenFd < 0)
            return give_up("cannot listen on 127.0.0.1");
        put_env(env, "TRAX_SOCKET", std::to_string(port));
    } else {
        if (!make_pipe(toChild) || !make_pipe(fromChild))
            return give_up("cannot make a pipe");
        if (channel == ClientOptions::Channel::Fds) {
            // The numbers stay valid in the child because fork() copies descriptors under the same
            // numbers.
            put_env(env, "TRAX_IN", std::to_string(toChild[0]));
            put_env(env, "TRAX_OUT", std::to_string(fromChild[1]));
        }
    }
    if (sideStdout && (devNull = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC))) < 0)
        return give_up("cannot open /dev/null");

    // Child descriptors: stdin, stdout, stderr (-1 inherits) and the pair
    // that must survive exec in Fds mode.
    const int childIn = sideStdout ? devNull : toChild[0];
    // Without keepOutput, outPipe[1] is -1 here and the tracker shares this process's stdout.
    const int childOut = sideStdout ? outPipe[1] : fromChild[1];
    const int childErr = errPipe[1];
    const bool passPair = channel == ClientOptions::Channel::Fds;

    // These point into the strings of argv and env, which must not change before execve.
    std::vector<char*> argvp, envp;
    for (std::string& a : argv)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid = fork();
    if (pid < 0)
        return give_up("cannot fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        sigset_t none;
        sigemptyset(&none);
        // The signal mask and ignored signals survive exec, so both are reset; otherwise a tracker
        // could start with signals blocked or SIGPIPE ignored.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &defaultAction, nullptr);
        if (childIn >= 0)
            dup2(childIn, STDIN_FILENO);
        if (childOut >= 0)
            dup2(childOut, STDOUT_FILENO);
        if (childErr >= 0)
            dup2(childErr, STDERR_FILENO);
        if (passPair) {
            // Clearing close-on-exec lets just these two ends through to the tracker.
            fcntl(toChild[0], F_SETFD, 0);
            fcntl(fromChild[1], F_SETFD, 0);
        }
        execve(program.c_str(), argvp.data(), envp.data());
        const int code = errno;
        ssize_t ignored = write(execError[1], &code, sizeof code);
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }

    // The write end must be closed before the read below, or that read would not see the end of
    // the pipe. Likewise, a kept copy of fromChild[1] would hide the tracker's closing of its
    // output.
    close_fd(execError[1]);
    close_fd(toChild[0]);
    close_fd(fromChild[1]);
    close_fd(outPipe[1]);
    close_fd(errPipe[1]);
    close_fd(devNull);
    int code = 0;
    ssize_t n;
    while ((n = read(execError[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    close_fd(execError[0]);
    // 0 bytes means that exec succeeded; a whole int is the child's errno.
    if (n == static_cast<ssize_t>(sizeof code)) {
        // Reaping first makes the stop() inside fail() skip the quit message and the signals.
        reap(true);
        cleanup();
        return fail("cannot run \"" + program + "\": " + std::strerror(code));
    }

    // Ownership moves to the reader, whose descriptor ~Impl closes; -1 marks the local copy as
    // given away.
    if (outPipe[0] >= 0)
        stdoutLog = std::make_unique<wire::LineReader>(std::exchange(outPipe[0], -1));
    if (errPipe[0] >= 0)
        stderrLog = std::make_unique<wire::LineReader>(std::exchange(errPipe[0], -1));
    // One deadline covers both connecting and the hello.
    const Clock::time_point until = deadline();
    if (channel == ClientOptions::Channel::Socket) {
        const bool connected = accept_connection(listenFd, until);
        close_fd(listenFd);
        if (!connected)
            return false;
    } else {
        replies = std::make_unique<wire::LineReader>(std::exchange(fromChild[0], -1));
        requestFd = std::exchange(toChild[1], -1);
    }
    return read_hello(until);
}

// Waits for the tracker's connection while watching that the process is alive. replies is not set
// yet, so a true poll_step() means the listener is ready and accept4 should not have to wait.
bool Client::Impl::accept_connection(int listenFd, Clock::time_point until)
{
    for (;;) {
        if (reap(false))
            return fail("tracker ended before connecting (" + describe_status(status) + ")");
        const int ms = remaining(until);
        if (ms == 0)
            return fail("tracker did not connect within " + timeout_text());
        // Short steps, so a tracker that dies is noticed at once.
        if (!poll_step(ms < 0 ? 100 : std::min(ms, 100), listenFd))
            continue;
        const int fd = above_stdio(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd < 0)
            continue;
        const int one = 1;
        // Requests are short lines that each wait for an answer, so they should not be held back
        // to be merged with later data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        replies = std::make_unique<wire::LineReader>(fd);
        requestFd = fd;
        requestIsSocket = true;
        return true;
    }
}

bool Client::Impl::read_hello(Clock::time_point until)
{
    wire::Message m;
    switch (receive(m, until)) {
    case Got::Message:
        break;
    case Got::Timeout:
        return fail("no hello within " + timeout_text());
    case Got::End:
        return fail(ended_text() + " before its hello");
    case Got::TooLong:
        return fail("a line longer than 1 MiB from the tracker");
    }
    if (m.name == "quit")
        return fail(quit_text(m));
    if (m.name != "hello")
        return fail("expected hello, got " + m.name);
    if (!m.args.empty())
        return fail("hello has " + std::to_string(m.args.size()) + " positional arguments");
    // A hello without a version counts as version 1.
    const int version = m.properties.get("trax.version", 1);
    if (version < 1 || version > 3)
        return fail("unsupported protocol version " + m.properties.get("trax.version"));
    constexpr int kAllImages = TRAX_IMAGE_PATH | TRAX_IMAGE_URL | TRAX_IMAGE_MEMORY | TRAX_IMAGE_BUFFER;
    const int images = parse_words(
        m.properties.get("trax.image"),
        {{"path", TRAX_IMAGE_PATH}, {"url", TRAX_IMAGE_URL}, {"memory", TRAX_IMAGE_MEMORY}, {"buffer", TRAX_IMAGE_BUFFER}},
        kAllImages);
    if (!(images & TRAX_IMAGE_PATH))
        return fail("tracker does not take image paths");
    const std::string channels = m.properties.get("trax.channels");
    if (version >= 2 && !channels.empty() && channels != "color" && channels != "color;")
        return fail("tracker needs image channels other than colour: " + channels);
    regionFormats = parse_words(
        m.properties.get("trax.region"),
        {{"rectangle", TRAX_REGION_RECTANGLE}, {"polygon", TRAX_REGION_POLYGON}, {"mask", TRAX_REGION_MASK}},
        TRAX_REGION_RECTANGLE | TRAX_REGION_POLYGON | TRAX_REGION_MASK);
    hello = m.properties;
    // Set after all checks have passed; exchange() refuses to send before that.
    open = true;
    return true;
}

// Sends one request and waits for its one reply. state and stateProperties are written after the
// reply has passed every check, so on failure they keep their earlier values.
bool Client::Impl::exchange(const std::string& line, Region& state)
{
    if (!open)
        return fail(started ? "the session has ended" : "the tracker is not started");
    if (!wire::write_all(requestFd, line)) {
        // These errors mean that the tracker closed its end, so the exit status says more than the
        // errno text.
        if (errno == EPIPE || errno == ECONNRESET)
            return fail(ended_text());
        return fail(std::string("cannot send to the tracker: ") + std::strerror(errno));
    }
    wire::Message m;
    switch (receive(m, deadline())) {
    case Got::Message:
        break;
    case Got::Timeout:
        return fail("no state within " + timeout_text());
    case Got::End:
        return fail(ended_text());
    case Got::TooLong:
        return fail("a line longer than 1 MiB from the tracker");
    }
    if (m.name == "quit")
        return fail(quit_text(m));
    if (m.name != "state" && m.name != "status")
        return fail("expected state, got " + m.name);
    if (m.args.size() != 1)
        return fail("state has " + std::to_string(m.args.size()) + " positional arguments");
    Region region;
    const std::string why = wire::parse_region(m.args[0], region);
    if (!why.empty())
        return fail("state: " + why);
    if (region.type == TRAX_REGION_SPECIAL)
        return fail("state carries the special region " + std::to_string(region.code));
    state = region;
    stateProperties = m.properties;
    return true;
}

Client::Client(std::vector<std::string> argv, ClientOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->argv = std::move(argv);
    impl_->options = std::move(options);
}

// Must come before Impl is destroyed, since ending the child uses its descriptors.
Client::~Client() { impl_->stop(); }

bool Client::start()
{
    Impl& c = *impl_;
    // Sets the error directly instead of through fail(), which would stop the session that is
    // already running.
    if (c.started) {
        c.error = "already started";
        return false;
    }
    // Set before anything can go wrong, so a failed start cannot be retried on the same object.
    c.started = true;
    if (c.argv.empty()) {
        c.error = "empty command";
        return false;
    }
    return c.spawn();
}

const Properties& Client::hello() const { return impl_->hello; }

bool Client::initialize(const std::string& imagePath, const Region& region, Region& state, const Properties& props)
{
    Impl& c = *impl_;
    Region sent = region;
    // Converts when the tracker did not offer the region's format but offered the other one; with
    // neither on offer, the region is sent as it came.
    if (!(region.type & c.regionFormats)) {
        if (region.type == TRAX_REGION_RECTANGLE && (c.regionFormats & TRAX_REGION_POLYGON)) {
            const cv::Rect_<double>& r = region.rect;
            // The polygon runs through the corner pixels, hence the - 1: x = 10 with width 5
            // covers pixels 10 to 14, so right is 14.
            const double right = r.x + r.width - 1, bottom = r.y + r.height - 1;
            sent = Region::polygon({{r.x, r.y}, {right, r.y}, {right, bottom}, {r.x, bottom}});
        } else if (region.type == TRAX_REGION_POLYGON && (c.regionFormats & TRAX_REGION_RECTANGLE)) {
            const cv::Rect_<double> box = wire::bounds(region.points);
            sent = Region::rectangle(box.x, box.y, box.width, box.height);
        }
    }
    if (sent.type != TRAX_REGION_RECTANGLE && sent.type != TRAX_REGION_POLYGON) {
        // Nothing has been sent yet, so the session stays open and the caller may try again with
        // another region.
        c.error = "initialize needs a rectangle or polygon region";
        return false;
    }
    return c.exchange(wire::format_message("initialize", {"file://" + imagePath, wire::format_region(sent)}, props),
                      state);
}

bool Client::frame(const std::string& imagePath, Region& state)
{
    return impl_->exchange(wire::format_message("frame", {"file://" + imagePath}, {}), state);
}

const Properties& Client::stateProperties() const { return impl_->stateProperties; }

void Client::quit() { impl_->stop(); }

const std::string& Client::error() const { return impl_->error; }

// Ends the session by closing the request channel and waits without limit for the tracker to exit
// by itself; unlike quit() it sends no message and no signal. After quit() it returns the stored
// status at once, and -1 if no process was started.
int Client::exitStatus()
{
    Impl& c = *impl_;
    if (c.pid <= 0)
        return -1;
    c.open = false;
    c.close_request();
    c.wait_exit(Clock::time_point::max());
    return c.status;
}

const std::vector<std::string>& Client::output() const { return impl_->output; }

const std::string& Client::stderrText() const { return impl_->stderrText; }

}  // namespace trax
