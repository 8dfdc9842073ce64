#pragma once

// Small helpers the test suites share.

#include <iostream>
#include <sstream>
#include <string>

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

}  // namespace quorum_test
