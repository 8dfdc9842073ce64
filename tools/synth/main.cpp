// quorum-synth: writes the synthetic test sequence in VOT layout.

#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/eval/sequence.h"
#include "tools/synth/synth.h"

namespace {

const char* kUsage =
    "usage: quorum-synth [--frames N] [--size WxH] DIR\n"
    "Writes a synthetic sequence with exact ground truth into DIR: a textured\n"
    "target that moves, scales, rotates, is partly and then fully occluded,\n"
    "and reappears elsewhere; with an illumination change.\n"
    "\n"
    "  --frames N   number of frames (default 150, at least 10)\n"
    "  --size WxH   frame size (default 320x240, at least 64x48)\n"
    "  --help       this text\n";

// Accepts the text only if strtol consumes all of it, so "12x" and an empty string fail. The
// ceiling of 100000 also turns away the saturated result strtol gives on overflow, which keeps the
// cast to int lossless.
int positive(const std::string& text, const char* what, int minimum)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < minimum || v > 100000)
        throw InputError(std::string(what) + " must be a whole number of at least " + std::to_string(minimum) +
                         ", got '" + text + "'");
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        SyntheticSequence::Options options;
        std::string dir;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Fetches the option's argument only when called, so --help takes none.
            auto value = [&] { return optionValue(i, argc, argv); };
            if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "--frames") {
                options.frames = positive(value(), "--frames", 10);
            } else if (arg == "--size") {
                const std::string v = value();
                const size_t x = v.find('x');
                if (x == std::string::npos)
                    throw InputError("--size wants WxH, got '" + v + "'");
                // The split is at the first x: "320x240" gives 320 and 240, while "320x240x3"
                // leaves "240x3", which positive() rejects, as it does an empty half.
                options.size = {positive(v.substr(0, x), "the width", 64), positive(v.substr(x + 1), "the height", 48)};
            } else if (arg.size() > 1 && arg[0] == '-') {
                throw InputError("unknown option " + arg + " (see --help)");
            } else if (dir.empty()) {
                dir = arg;
            } else {
                throw InputError("one output folder only (see --help)");
            }
        }
        if (dir.empty())
            throw InputError("no output folder given (see --help)");
        // Runs after the whole command line has been checked, so a bad argument leaves the disk
        // untouched.
        write_synthetic_sequence(dir, options);
    } catch (const std::exception& e) {
        // Errors from parsing and from writing both end here, with exit status 2.
        std::cerr << "quorum-synth: " << e.what() << std::endl;
        return 2;
    }
    return 0;
}
