#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>

// OpenCV's 2-D float transforms of the KCF tracker, planned once per size:
// cv::dft plans again (factors, twiddles, buffers) on every call. Each call
// gives the bits cv::dft gives for the same arguments, since cv::dft runs
// the same plan with the same flags.
class DftPlans {
public:
    // cv::dft(real, spectrum, DFT_COMPLEX_OUTPUT); real is 32FC1.
    void forward(const cv::Mat& real, cv::Mat& spectrum);
    // cv::dft(spectrum, real, DFT_INVERSE | DFT_SCALE | DFT_REAL_OUTPUT);
    // spectrum is 32FC2.
    void inverse(const cv::Mat& spectrum, cv::Mat& real);

private:
    struct Plan {
        cv::Ptr<cv::hal::DFT2D> dft;
        cv::Size size;
        int flags = -1;
    };
    static void run(Plan& plan, const cv::Mat& src, cv::Mat& dst, int dstChannels, int flags);

    Plan forward_, inverse_;
};
