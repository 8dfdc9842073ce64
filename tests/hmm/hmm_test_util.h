#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "src/hmm/hmm.h"
#include "tests/support/test_support.h"

namespace hmm_test {

using quorum_test::CoutCapture;

// A three-tracker model with three observations per tracker (as first
// released unless told otherwise), init output swallowed.
inline HMMclass makeModel(Properties properties = Properties::reference())
{
    HMMclass hmm;
    CoutCapture quiet;
    hmm.init(3, 3, properties);
    return hmm;
}

// What `std::cout << value` prints with the stream's default format.
template <typename T>
std::string printed(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

inline cv::Mat unitVector(int size, int index, double value = 1.0)
{
    cv::Mat v = cv::Mat::zeros(size, 1, CV_64F);
    v.at<double>(index) = value;
    return v;
}

inline std::string stateMask(int state)
{
    std::string mask;
    for (int k = 0; k < 3; ++k)
        mask += ((7 - state) >> (2 - k)) & 1 ? '1' : '0';
    return mask;
}

}  // namespace hmm_test
