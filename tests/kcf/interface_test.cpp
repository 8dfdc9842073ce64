// Every public operation and member of the KCF subsystem, called in the form
// the fusion core uses, with the stated member types and defaults.

#include <array>
#include <complex>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "src/kcf/complexmat.h"
#include "src/kcf/fhog.h"
#include "src/kcf/kcf.h"
#include "tests/support/test_support.h"

using quorum_test::CoutCapture;
using quorum_test::rectBox;

namespace {

// The blur spreads the noise into patches several pixels wide, which gives the tracker structure
// to follow. The fixed seed makes the frame the same on every run.
cv::Mat texturedFrame()
{
    cv::Mat noise(120, 160, CV_8UC3);
    cv::RNG rng(11);
    // The upper bound is exclusive for integer noise, so 256 is needed to reach 255.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    return noise;
}

}  // namespace

TEST(KCFInterface, TrackerMembersAndOperations)
{
    // These checks run at compile time, so a changed type, a renamed member or one made private
    // stops the build before any test runs.
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_confidence), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_center_x), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_center_y), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_width), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_height), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_half_resolution), bool>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_padding), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_output_sigma_factor), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_output_sigma), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_kernel_sigma), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_lambda), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_interp_factor), double>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_cell_size), int>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_window_size), std::array<int, 2>>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_cos_window), cv::Mat>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_fhog), FHoG>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_yf), ComplexMat_<float>>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_model_alphaf), ComplexMat_<float>>);
    static_assert(std::is_same_v<decltype(KCF_Tracker::p_model_xf), ComplexMat_<float>>);

    // The defaults have to be read before init, which replaces several of them: p_confidence, for
    // instance, goes from 0 to 1.
    KCF_Tracker kcf;
    EXPECT_EQ(kcf.p_confidence, 0.0);
    EXPECT_EQ(kcf.p_center_x, 0.0);
    EXPECT_EQ(kcf.p_center_y, 0.0);
    EXPECT_EQ(kcf.p_width, 0.0);
    EXPECT_EQ(kcf.p_height, 0.0);
    EXPECT_FALSE(kcf.p_half_resolution);
    EXPECT_EQ(kcf.p_padding, 1.5);
    EXPECT_EQ(kcf.p_output_sigma_factor, 0.1);
    EXPECT_EQ(kcf.p_kernel_sigma, 0.5);
    EXPECT_EQ(kcf.p_lambda, 1e-4);
    EXPECT_EQ(kcf.p_interp_factor, 0.02);
    EXPECT_EQ(kcf.p_cell_size, 4);
    EXPECT_TRUE(kcf.p_cos_window.empty());
    // Having no channels marks the label spectrum and both model parts as not yet trained.
    EXPECT_EQ(kcf.p_yf.n_channels, 0);
    EXPECT_EQ(kcf.p_model_alphaf.n_channels, 0);
    EXPECT_EQ(kcf.p_model_xf.n_channels, 0);

    CoutCapture capture;
    cv::Mat image = texturedFrame();
    BBox box = rectBox(60, 40, 20, 20);
    kcf.init(image, box);
    EXPECT_EQ(kcf.p_confidence, 1.0);
    // The box of 20 is enlarged by the padding: 20 * (1 + 1.5) = 50. That is not a multiple of the
    // cell size 4, so the member holds the size without rounding to whole cells.
    EXPECT_EQ(kcf.p_window_size[0], 50);
    EXPECT_EQ(kcf.p_window_size[1], 50);
    // The model has one channel for each of the 31 maps that FHoG extracts.
    EXPECT_EQ(kcf.p_model_xf.n_channels, 31);
    EXPECT_EQ(kcf.p_cos_window.type(), CV_32FC1);

    // Tracking on the frame used for init means that the target has not moved, so a positive
    // confidence is the least to expect.
    kcf.track(image);
    double confidence = kcf.p_confidence;
    EXPECT_GT(confidence, 0.0);
    BBox current = kcf.getBBox();
    // The remaining calls check only that these forms compile and run. Note the argument order:
    // updateTrackerPosition takes the flag before the image, setTrackerPosition takes it after.
    kcf.updateTrackerPosition(box, true, image);
    kcf.updateTrackerPosition(box, false, image);
    kcf.setTrackerPosition(box, image, false, 1.0);
    kcf.setTrackerPosition(current, image, true, 0.5);
}

TEST(KCFInterface, HelpersAndTransforms)
{
    // Width comes before height here, as in cv::Size: the result has 5 columns and 4 rows.
    cv::Mat labels = KCF_Tracker::gaussian_shaped_labels(1.0, 5, 4);
    EXPECT_EQ(labels.size(), cv::Size(5, 4));
    EXPECT_EQ(labels.type(), CV_32FC1);
    cv::Mat window = KCF_Tracker::cosine_window_function(6, 4);
    EXPECT_EQ(window.size(), cv::Size(6, 4));
    EXPECT_EQ(window.type(), CV_32FC1);
    // 20 rows by 30 columns, so the patch asked for below is smaller than the image in both
    // directions.
    const cv::Mat input(20, 30, CV_32FC1, cv::Scalar(7));
    cv::Mat patch = KCF_Tracker::get_subwindow(input, 10, 10, 8, 6);
    EXPECT_EQ(patch.size(), cv::Size(8, 6));
    // Negative shifts must be accepted, and a circular shift keeps the size.
    cv::Mat shifted = KCF_Tracker::circshift(labels, -2, -2);
    EXPECT_EQ(shifted.size(), labels.size());

    KCF_Tracker kcf;
    // The transforms are static, but here they are called through an object. Both spellings have
    // to keep compiling.
    ComplexMat_<float> f1 = kcf.fft2(labels);
    EXPECT_EQ(f1.n_channels, 1);
    // All three entries are headers onto the pixels of labels, so writing to one feature would
    // change the others and labels too.
    std::vector<cv::Mat> features(3, labels);
    // A window of ones leaves the features as they are, so this call tests the channel count and
    // not the windowing.
    cv::Mat ones(labels.size(), CV_32FC1, cv::Scalar(1));
    ComplexMat_<float> f3 = kcf.fft2(features, ones);
    EXPECT_EQ(f3.n_channels, 3);
    cv::Mat back = kcf.ifft2(f1);
    EXPECT_EQ(back.type(), CV_32FC1);
    cv::Mat back3 = kcf.ifft2(f3);
    EXPECT_EQ(back3.channels(), 3);
    // The correlation merges all channels into one, whether or not the flag declares both
    // arguments to be the same signal.
    ComplexMat_<float> kauto = kcf.gaussian_correlation(f3, f3, 0.5, true);
    ComplexMat_<float> kcross = kcf.gaussian_correlation(f3, f3, 0.5, false);
    EXPECT_EQ(kauto.n_channels, 1);
    EXPECT_EQ(kcross.n_channels, 1);

    // Even a blank image has to yield the full set of maps: their number depends on the variant
    // and the orientations, not on the content.
    cv::Mat image(16, 16, CV_32FC1, cv::Scalar(0));
    std::vector<cv::Mat> maps = FHoG::extract(image, 2, 4, 9, -1, 0.2);
    EXPECT_EQ(maps.size(), 31u);
    // The same static function, reached through the tracker's own member and with its cell size.
    std::vector<cv::Mat> viaMember = kcf.p_fhog.extract(image, 2, kcf.p_cell_size, 9, -1, 0.2);
    EXPECT_EQ(viaMember.size(), 31u);
}

TEST(KCFInterface, ComplexMat)
{
    static_assert(std::is_same_v<decltype(ComplexMat_<float>::cols), int>);
    static_assert(std::is_same_v<decltype(ComplexMat_<float>::rows), int>);
    static_assert(std::is_same_v<decltype(ComplexMat_<float>::n_channels), int>);
    // The outer vector is indexed by channel and the inner one by element, row by row.
    static_assert(std::is_same_v<decltype(ComplexMat_<float>::p_data), std::vector<std::vector<std::complex<float>>>>);

    ComplexMat_<float> empty;
    EXPECT_EQ(empty.cols, 0);
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.n_channels, 0);
    // Asking an empty matrix for its norm is allowed and gives 0, so callers need no check
    // beforehand.
    EXPECT_EQ(empty.sqr_norm(), 0.0f);

    ComplexMat_<float> a(3, 2, 1);
    EXPECT_EQ(a.p_data.size(), 1u);
    // Three columns and two rows, written as (2, 3) for cv::Mat. All elements are alike, so the
    // first one stands for the rest in the checks below.
    a.set_channel(0, cv::Mat(2, 3, CV_32FC2, cv::Scalar(1, 2)));
    ComplexMat_<float> b(3, 2, 1);
    b.set_channel(0, cv::Mat(2, 3, CV_32FC2, cv::Scalar(3, 4)));

    cv::Mat m = a.to_cv_mat();
    EXPECT_EQ(m.type(), CV_32FC2);
    std::vector<cv::Mat> channels = a.to_cv_mat_channels();
    EXPECT_EQ(channels.size(), 1u);
    float norm = a.sqr_norm();
    // Six elements of 1 + 4 = 5 each. Small whole numbers are exact in float, so equality can be
    // tested.
    EXPECT_EQ(norm, 30.0f);
    ComplexMat_<float> mag = b.sqr_mag();
    ComplexMat_<float> conj = b.conj();
    ComplexMat_<float> sum = a + b;
    ComplexMat_<float> product = a * b;
    ComplexMat_<float> quotient = a / b;
    ComplexMat_<float> scaled = a * 2.0f;
    ComplexMat_<float> shifted = a + 1.0f;
    // Only the quotient needs a tolerance, because 11 / 25 and 2 / 25 have no exact binary form.
    // Adding a scalar changes the real part alone, so 1 + 2i plus 1 is 2 + 2i, while multiplying
    // by 2 scales both parts.
    EXPECT_EQ(mag.p_data[0][0], std::complex<float>(25, 0));
    EXPECT_EQ(conj.p_data[0][0], std::complex<float>(3, -4));
    EXPECT_EQ(sum.p_data[0][0], std::complex<float>(4, 6));
    EXPECT_EQ(product.p_data[0][0], std::complex<float>(-5, 10));
    EXPECT_NEAR(quotient.p_data[0][0].real(), 0.44f, 1e-6f);
    EXPECT_NEAR(quotient.p_data[0][0].imag(), 0.08f, 1e-6f);
    EXPECT_EQ(scaled.p_data[0][0], std::complex<float>(2, 4));
    EXPECT_EQ(shifted.p_data[0][0], std::complex<float>(2, 2));
}
