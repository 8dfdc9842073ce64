#pragma once

// vot_book's first frames and the book's box in the first: the real scene
// several detector tests start from.

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "src/bbox.h"
#include "tests/support/test_support.h"

namespace detectortest {

inline BBox bookBox() { return quorum_test::rectBox(199, 49, 88, 64); }

// Frame `number` (from 1) of vot_book; empty when it cannot be read.
inline cv::Mat bookFrame(int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08d.jpg", number);
    return cv::imread(std::string(QUORUM_DATA_DIR "/sequences/vot_book/") + name);
}

}  // namespace detectortest
