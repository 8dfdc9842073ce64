#pragma once

// Small helpers the test suites share.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "src/bbox.h"

namespace quorum_test {

// The axis-aligned box with top-left (x, y), width w and height h.
inline BBox rectBox(float x, float y, float w, float h)
{
    BBox b;
    b.tl = {x, y};
    b.tr = {x + w, y};
    b.bl = {x, y + h};
    b.br = {x + w, y + h};
    return b;
}

// Sends std::cout to a string for the lifetime of the object.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::stringstream buffer_;
    std::streambuf* old_;
};

// What a program a test ran printed, and its exit status.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The whole file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file's lines, without their line ends.
inline std::vector<std::string> linesOf(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

}  // namespace quorum_test
