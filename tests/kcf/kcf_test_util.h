#pragma once

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "src/bbox.h"
#include "tests/support/test_support.h"

namespace kcftest {

using quorum_test::rectBox;

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string printed(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Blurred noise, 8-bit grey, with structure at the scale of a few pixels.
inline cv::Mat texture(int rows, int cols, unsigned seed)
{
    cv::Mat noise(rows, cols, CV_8U);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    return noise;
}

// A colour frame: static background texture with a different texture pasted
// as the target at `target`.
inline cv::Mat frameWithTarget(const cv::Mat& background, const cv::Mat& patch, cv::Rect target)
{
    cv::Mat grey = background.clone();
    patch.copyTo(grey(target));
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

}  // namespace kcftest
