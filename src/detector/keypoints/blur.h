// The Gaussian blur of the pyramid's float levels (replicated border), eight
// columns at a time with AVX2 and FMA where the processor has both: the
// values OpenCV's own blur gives here, without its per-call set-up and with
// four rows of eight in flight at a time.
#pragma once

#include <opencv2/core.hpp>

// True when blurRows can run on this processor (AVX2 and FMA).
bool canBlurRows();

// True when blurRows runs here and gives, on a probe image, the bits
// cv::GaussianBlur gives for a k-tap kernel of this sigma (replicated
// border). OpenCV too chooses its code by processor, and where it sums
// otherwise the pyramid keeps OpenCV's blur, so its levels never change.
// Probed once per kernel; safe from any thread.
bool blurRowsMatchesOpenCv(int k, float sigma);

// Rows [rowBegin, rowEnd) of the blur of src (CV_32FC1) by the separable
// kernel (CV_32F, odd length, symmetric: cv::getGaussianKernel's) with a
// replicated border, into the same rows of dst (src's size and type). Each
// output is the row pass's products summed in kernel order with fused
// multiply-adds, then the column pass's sums of mirrored rows the same way
// from the centre out, which is how cv::GaussianBlur computes a float image;
// rows beyond the range are read, never written. dst may be src only when
// the range is all of its rows.
void blurRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, int rowBegin, int rowEnd);
