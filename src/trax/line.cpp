// Line reading and writing on the TraX channel's descriptors.
#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include "src/trax/wire.h"

namespace trax::wire {

// Turns a byte stream into lines, and writes whole strings back out. The caller alternates between
// take(), which cuts lines out of buffer_, and fill(), which appends one read to it when take()
// answers More. start_ marks the first byte not yet taken, and scanned_ counts the bytes after it
// already searched for a newline.
bool LineReader::fill()
{
    if (ended_)
        return false;
    // Dropping taken bytes only now and then keeps long lines linear.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // scanned_ is relative to start_, so it stays valid when both shift.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        failed_ = n < 0;
        ended_ = true;
        return false;
    }
}

LineReader::Take LineReader::take(std::string& line)
{
    for (;;) {
        const std::size_t lf = buffer_.find('\n', start_ + scanned_);
        if (lf == std::string::npos) {
            const std::size_t pending = buffer_.size() - start_;
            if (discarding_) {
                buffer_.erase(start_);
                scanned_ = 0;
                return Take::More;
            }
            // An over-long line is reported once, before its end has arrived; discarding_ then
            // drops the rest without letting the buffer grow.
            if (pending > kMaxLine) {
                discarding_ = true;
                buffer_.erase(start_);
                scanned_ = 0;
                return Take::TooLong;
            }
            // At the end of input, a last line without a newline is still delivered.
            if (ended_ && pending > 0) {
                line.assign(buffer_, start_, pending);
                start_ = buffer_.size();
                scanned_ = 0;
                return Take::Line;
            }
            scanned_ = pending;
            return Take::More;
        }
        const std::size_t length = lf - start_;
        const std::size_t begin = start_;
        start_ = lf + 1;
        scanned_ = 0;
        // This newline ends the line already reported as too long, so its tail is skipped and the
        // search goes on.
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        if (length > kMaxLine)
            return Take::TooLong;
        line.assign(buffer_, begin, length);
        return Take::Line;
    }
}

bool write_all(int fd, const std::string& data)
{
    // SIGPIPE is held back for this thread while writing and a pending one
    // raised by this write is consumed, so a dead peer is only an EPIPE.
    sigset_t pipeSet, previous, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to someone else and must not be consumed
    // below.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    bool ok = true;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        ok = false;
        break;
    }
    // The calls below may change errno, and callers read it to explain a failed write.
    const int savedErrno = errno;
    if (!ok && savedErrno == EPIPE && !alreadyPending) {
        const timespec zero = {0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return ok;
}

}  // namespace trax::wire
