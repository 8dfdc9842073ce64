// The tools' error for what the user gave them: files, folders, options.
#pragma once

#include <stdexcept>

// Worded for the user; the programs print it and exit with status 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
