#pragma once

#include <string>

// Writing result files so that none ever looks finished before it is: the
// content goes to a hidden temporary name beside the file ("." + pid + "." +
// name, which keeps the extension for writers that go by it) and is renamed
// into place once flushed and closed without error. A path that exists and
// is not a regular file (a symlink, a device, a FIFO) is written in place,
// since renaming would replace what the user put there.

// The temporary name for `path` in this process.
std::string temporary_path(const std::string& path);

// Throws InputError "cannot write PATH: reason" when any step fails; the
// temporary file is removed then.
void write_file(const std::string& path, const std::string& content);

// Renames a finished temporary file into place; throws InputError.
void commit_file(const std::string& temporary, const std::string& path);

// Removes the temporary files that an interrupted run left in `dir`.
void remove_stale_temporaries(const std::string& dir);

// The whole regular file, or "" when it is not one or cannot be read; `ok` says which.
std::string read_file(const std::string& path, bool* ok = nullptr);

// A 64-bit FNV-1a digest of a file's bytes, in hex; "" when unreadable. It
// tells builds and configurations apart, not adversaries.
std::string file_digest(const std::string& path);
