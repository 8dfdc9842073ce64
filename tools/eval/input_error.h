// The tools' error for what the user gave them: files, folders, options.
#pragma once

#include <stdexcept>
#include <string>

// Worded for the user; the programs print it and exit with status 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value after option argv[i], stepping i onto it.
inline std::string optionValue(int& i, int argc, char** argv)
{
    if (i + 1 >= argc)
        throw InputError(std::string(argv[i]) + " needs a value");
    return argv[++i];
}
