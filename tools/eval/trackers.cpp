// Makes the tracker each command-line choice names.
#include "tools/eval/trackers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/core/version.hpp>

#include "src/trax/trax.h"
#include "tools/eval/files.h"

namespace {

// Where the command's program is: as given when it names a path, else the
// first match on PATH, as the client's exec would find it.
std::string program_file(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return program;
}

std::string digest_or_missing(const std::string& file)
{
    const std::string digest = file_digest(file);
    return digest.empty() ? "unreadable" : "fnv1a " + digest;
}

// The files this process's built-in Quorum comes from: the program and the
// Quorum library it loaded. Their digests change with every rebuild, which
// the configure-time version does not.
std::string builtin_binaries()
{
    std::string text = "program " + digest_or_missing("/proc/self/exe");
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos || line.find("libquorum", slash) == std::string::npos)
            continue;
        text += ", library " + digest_or_missing(line.substr(slash));
        break;
    }
    return text;
}

}  // namespace

std::string describe_tracker(const TrackerChoice& choice)
{
    switch (choice.kind) {
    case TrackerChoice::Kind::Quorum:
        return std::string("built-in Quorum ") + QUORUM_VERSION + " (" + builtin_binaries() + "); configuration " +
               (choice.command.empty() ? std::string("defaults")
                                       : choice.command + " (" + digest_or_missing(choice.command) + ")");
    case TrackerChoice::Kind::Trax: {
        const std::vector<std::string> words = trax::split_command(choice.command);
        const std::string program = words.empty() ? "" : program_file(words[0]);
        return "TraX command " + choice.command + "; program " + program + " (" + digest_or_missing(program) + ")";
    }
    case TrackerChoice::Kind::Peer:
        return "OpenCV " CV_VERSION " tracker " + choice.command;
    }
    throw std::logic_error("unknown tracker kind");
}

std::unique_ptr<Tracker> make_tracker(const TrackerChoice& choice, const std::string& dir)
{
    switch (choice.kind) {
    case TrackerChoice::Kind::Quorum:
        return make_quorum(choice.command, (std::filesystem::path(dir) / "quorum.log").string());
    case TrackerChoice::Kind::Trax:
        return make_trax_tracker(choice.command, dir);
    case TrackerChoice::Kind::Peer:
        return make_peer(choice.command);
    }
    throw std::logic_error("unknown tracker kind");
}
