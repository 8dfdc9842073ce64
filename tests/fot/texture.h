#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Smooth random texture, the same for a given seed, so optical flow has
// structure everywhere.
inline cv::Mat makeTexture(int rows, int cols, int seed)
{
    cv::Mat noise(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    return noise;
}

// The image warped by x' = s (x - cx) + cx + dx (y likewise), bilinear.
inline cv::Mat warped(const cv::Mat& image, double dx, double dy, double s = 1.0, double cx = 0, double cy = 0)
{
    const cv::Mat m = (cv::Mat_<double>(2, 3) << s, 0, (1 - s) * cx + dx, 0, s, (1 - s) * cy + dy);
    cv::Mat out;
    cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}
