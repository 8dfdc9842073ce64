// Result files written under a temporary name and renamed into place when complete.
#include "tools/eval/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/eval/sequence.h"

namespace fs = std::filesystem;

namespace {

// Writes files through a temporary sibling that replaces the target in one rename, and reads files
// back whole. write_file uses in_place to choose between that route and writing straight to the
// path, and commit_file does the rename. temporary_path and is_temporary_name describe the same
// name pattern and must change together, or leftovers are no longer recognised. Failed writes
// throw InputError with the system's reason, while failed reads are reported through the return
// value and `ok`.
bool in_place(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(p, ec);
    return !ec && fs::exists(s) && !fs::is_regular_file(s);
}

[[noreturn]] void cannot_write(const std::string& path, int error)
{
    throw InputError("cannot write " + path + ": " + std::strerror(error));
}

// Accepts a dot, at least one digit and another dot, such as ".4711.scores.csv", but not ".12" or
// ".cache.x". Any number matches, since leftovers carry the pid of the run that made them.
bool is_temporary_name(const std::string& name)
{
    if (name.size() < 3 || name[0] != '.')
        return false;
    size_t i = 1;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    return i > 1 && i < name.size() && name[i] == '.';
}

}  // namespace

std::string temporary_path(const std::string& path)
{
    const fs::path p(path);
    // Staying in the same folder keeps both names on one file system, which rename needs.
    return (p.parent_path() / ("." + std::to_string(getpid()) + "." + p.filename().string())).string();
}

void write_file(const std::string& path, const std::string& content)
{
    const bool direct = in_place(path);
    const std::string target = direct ? path : temporary_path(path);
    std::FILE* f = std::fopen(target.c_str(), "wb");
    if (!f)
        cannot_write(path, errno);
    // Flushing here brings errors of buffered data to light while errno still tells their cause.
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size() && std::fflush(f) == 0;
    // Saved at once, because fclose may overwrite errno.
    const int error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        const int why = written ? errno : error;
        if (!direct)
            std::remove(target.c_str());
        // EIO stands in when no cause was recorded; strerror(0) would report success.
        cannot_write(path, why ? why : EIO);
    }
    if (!direct)
        commit_file(target, path);
}

void commit_file(const std::string& temporary, const std::string& path)
{
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before remove can change it.
        const int error = errno;
        std::remove(temporary.c_str());
        cannot_write(path, error);
    }
}

void remove_stale_temporaries(const std::string& dir)
{
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (is_temporary_name(e.path().filename().string()))
            fs::remove(e.path(), ec);
}

std::string read_file(const std::string& path, bool* ok)
{
    // Only regular files: a device or FIFO standing in for a result never ends.
    std::error_code ec;
    const bool regular = fs::is_regular_file(path, ec);
    std::ifstream in;
    // A path that is not a regular file leaves the stream closed, so is_open answers for both
    // cases.
    if (regular)
        in.open(path, std::ios::binary);
    if (ok)
        *ok = in.is_open();
    if (!in.is_open())
        return "";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string file_digest(const std::string& path)
{
    bool ok = false;
    const std::string bytes = read_file(path, &ok);
    if (!ok)
        return "";
    unsigned long long h = 1469598103934665603ull;
    // As unsigned char, bytes from 0x80 up do not sign-extend into the high bits of the hash. An
    // empty file still yields 16 digits, so "" always means unreadable.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", h);
    return hex;
}
