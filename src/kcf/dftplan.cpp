// Reused OpenCV transform plans for the KCF tracker's spectra.
#include "src/kcf/dftplan.h"

#include "src/check.h"

// Both transform directions pass through here with their own cached plan, which is rebuilt only
// when size or flags differ from the previous call, so alternating sizes replans every time.
void DftPlans::run(Plan& plan, const cv::Mat& src, cv::Mat& dst, int dstChannels, int flags)
{
    QUORUM_ASSERT(src.depth() == CV_32F && !src.empty());
    // Must precede the flag tests, which read the continuity and address of the final output
    // buffer.
    dst.create(src.size(), CV_MAKETYPE(CV_32F, dstChannels));
    // The flags cv::dft derives from its arguments.
    if (src.isContinuous() && dst.isContinuous())
        flags |= CV_HAL_DFT_IS_CONTINUOUS;
    if (src.data == dst.data)
        flags |= CV_HAL_DFT_IS_INPLACE;
    // Channel counts need no comparison, because each plan serves one direction with fixed counts.
    if (!plan.dft || plan.size != src.size() || plan.flags != flags) {
        plan.dft = cv::hal::DFT2D::create(src.cols, src.rows, CV_32F, src.channels(), dstChannels, flags, 0);
        plan.size = src.size();
        plan.flags = flags;
    }
    plan.dft->apply(src.data, src.step, dst.data, dst.step);
}

void DftPlans::forward(const cv::Mat& real, cv::Mat& spectrum)
{
    QUORUM_ASSERT(real.channels() == 1);
    run(forward_, real, spectrum, 2, 0);
}

void DftPlans::inverse(const cv::Mat& spectrum, cv::Mat& real)
{
    QUORUM_ASSERT(spectrum.channels() == 2);
    // Scaling divides by rows * cols: a 4 x 4 patch of ones has a zero-frequency term of 16, and
    // 16 / 16 restores 1.
    run(inverse_, spectrum, real, 1, CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE);
}
