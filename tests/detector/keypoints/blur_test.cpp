// Tests of the pyramid's own Gaussian blur against OpenCV's.
#include "src/detector/keypoints/blur.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

struct BlurCase {
    const char* name;
    int rows, cols;
    float sigma;
    int bands; // blurred as this many calls over consecutive row ranges
};

// Kernel side the pyramid uses: floor(6 sigma + 1), made odd.
int kernelSize(float sigma) {
    int k = static_cast<int>(std::floor(6.0f * sigma + 1.0f));
    return k + 1 - k % 2;
}

// Uniform noise of both signs, with runs of negative zeros, whose sign only
// survives where a sum starts from a product rather than from +0.
cv::Mat noise(int rows, int cols) {
    cv::Mat img(rows, cols, CV_32F);
    cv::RNG(11).fill(img, cv::RNG::UNIFORM, -255.0f, 255.0f);
    for (int r = 0; r < rows; r += 3)
        for (int c = 0; c < cols / 2; ++c) img.at<float>(r, c) = -0.0f;
    return img;
}

cv::Mat opencvBlur(const cv::Mat& img, float sigma) {
    const int k = kernelSize(sigma);
    cv::Mat out;
    cv::GaussianBlur(img, out, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

class OwnBlur : public testing::TestWithParam<BlurCase> {};

}  // namespace

// Every value equals cv::GaussianBlur's bit for bit, whichever rows a call
// covers.
TEST_P(OwnBlur, EqualsOpenCVBitForBit) {
    const BlurCase& c = GetParam();
    if (!blurRowsMatchesOpenCv(kernelSize(c.sigma), c.sigma))
        GTEST_SKIP() << "OpenCV sums otherwise here (or no AVX2 and FMA): the pyramid uses OpenCV's blur";
    const cv::Mat img = noise(c.rows, c.cols);
    const cv::Mat expected = opencvBlur(img, c.sigma);
    const cv::Mat kernel = cv::getGaussianKernel(kernelSize(c.sigma), c.sigma, CV_32F);
    cv::Mat out(img.size(), CV_32F, cv::Scalar(7.0f));
    for (int b = 0; b < c.bands; ++b) blurRows(img, out, kernel, c.rows * b / c.bands, c.rows * (b + 1) / c.bands);
    for (int r = 0; r < c.rows; ++r)
        for (int col = 0; col < c.cols; ++col)
            ASSERT_EQ(std::memcmp(&out.at<float>(r, col), &expected.at<float>(r, col), sizeof(float)), 0)
                << "first difference at row " << r << ", column " << col << ": " << out.at<float>(r, col)
                << " against " << expected.at<float>(r, col);
}

INSTANTIATE_TEST_SUITE_P(
    Images, OwnBlur,
    testing::Values(BlurCase{"Frame", 480, 640, 1.5198684f, 1}, BlurCase{"FrameInBands", 480, 640, 2.4525f, 3},
                    // 333 columns: ten vectors of 32, one of 8 and 5 single columns.
                    BlurCase{"AllTails", 241, 333, 1.2262f, 2}, BlurCase{"EightColumns", 37, 40, 1.9466f, 1},
                    BlurCase{"NarrowerThanTheKernel", 50, 6, 2.4525f, 4},
                    BlurCase{"KernelLongerThanTheImage", 5, 13, 4.3f, 1}, BlurCase{"OneRow", 1, 70, 1.5f, 1},
                    BlurCase{"OneColumn", 45, 1, 1.5f, 2}),
    [](const testing::TestParamInfo<BlurCase>& info) { return std::string(info.param.name); });

// Blurred in place in one call, an image gets the values of a blur into
// other storage.
TEST(OwnBlur, InPlaceEqualsOpenCV) {
    if (!blurRowsMatchesOpenCv(kernelSize(1.5450f), 1.5450f))
        GTEST_SKIP() << "OpenCV sums otherwise here (or no AVX2 and FMA): the pyramid uses OpenCV's blur";
    cv::Mat img = noise(61, 77);
    const cv::Mat expected = opencvBlur(img, 1.5450f);
    blurRows(img, img, cv::getGaussianKernel(kernelSize(1.5450f), 1.5450f, CV_32F), 0, img.rows);
    EXPECT_EQ(std::memcmp(img.data, expected.data, expected.total() * sizeof(float)), 0);
}
