// Tests of the complexmat (kcf).
#include "src/kcf/complexmat.h"

#include <complex>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/kcf/kcf.h"

namespace {

using Complex = std::complex<float>;
using CMat = ComplexMat_<float>;

// A matrix whose every element of every channel is `value`.
CMat filled(int cols, int rows, int channels, Complex value)
{
    // The ComplexMat_ constructor takes columns before rows, while cv::Mat takes rows before
    // columns, so the two lines here pass the same shape in opposite orders.
    CMat m(cols, rows, channels);
    cv::Mat data(rows, cols, CV_32FC2, cv::Scalar(value.real(), value.imag()));
    for (int c = 0; c < channels; ++c)
        m.set_channel(c, data);
    return m;
}

// Reduces a matrix operation to arithmetic on one complex number, so an expected value can be
// worked out by hand.
CMat single(Complex value) { return filled(1, 1, 1, value); }

// Uniform noise in [lo, hi), seeded so failures repeat.
cv::Mat noise(int rows, int cols, unsigned seed)
{
    cv::Mat m(rows, cols, CV_32F);
    cv::RNG rng(seed);
    // The bounds are fixed at -5 and 5, and the result depends on nothing but shape and seed.
    // Callers that need several different planes must pass a different seed for each.
    rng.fill(m, cv::RNG::UNIFORM, -5.0, 5.0);
    return m;
}

struct ArithmeticCase {
    std::string name;
    // Held as a function so that the operation runs inside the test body, not while the parameter
    // list is being built. A failure is then reported under the name of its case.
    std::function<CMat()> compute;
    Complex expected;
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct.
void PrintTo(const ArithmeticCase& c, std::ostream* os) { *os << c.name; }

class ComplexArithmetic : public testing::TestWithParam<ArithmeticCase> {};

TEST_P(ComplexArithmetic, GivesTheExpectedElement)
{
    const CMat result = GetParam().compute();
    // These two checks must be fatal, because the read of p_data[0][0] below needs one channel
    // holding one element.
    ASSERT_EQ(result.n_channels, 1);
    ASSERT_EQ(result.p_data[0].size(), 1u);
    const Complex got = result.p_data[0][0];
    const Complex want = GetParam().expected;
    EXPECT_NEAR(got.real(), want.real(), 1e-6f) << "got " << got << ", want " << want;
    EXPECT_NEAR(got.imag(), want.imag(), 1e-6f) << "got " << got << ", want " << want;
}

// The product is (1*3 - 2*4) + (1*4 + 2*3)i = -5 + 10i. The quotient is (1 + 2i)(3 - 4i) / 25 =
// (11 + 2i) / 25, which is 0.44 + 0.08i; neither part is exact in binary, hence the tolerance in
// the test.
INSTANTIATE_TEST_SUITE_P(
    Elements, ComplexArithmetic,
    testing::Values(
        ArithmeticCase{"Sum", [] { return single({1, 2}) + single({3, 4}); }, {4, 6}},
        ArithmeticCase{"Product", [] { return single({1, 2}) * single({3, 4}); }, {-5, 10}},
        ArithmeticCase{"Quotient", [] { return single({1, 2}) / single({3, 4}); }, {0.44f, 0.08f}},
        ArithmeticCase{"ScalarSumTouchesRealOnly", [] { return single({1, 2}) + 5.f; }, {6, 2}},
        ArithmeticCase{"ScalarProductScalesBoth", [] { return single({1, 2}) * 3.f; }, {3, 6}},
        ArithmeticCase{"SquaredMagnitude", [] { return single({3, 4}).sqr_mag(); }, {25, 0}},
        ArithmeticCase{"Conjugate", [] { return single({3, 4}).conj(); }, {3, -4}}),
    [](const testing::TestParamInfo<ArithmeticCase>& info) { return info.param.name; });

TEST(ComplexMat, ElementWiseOperationsPairCorrespondingElementsOfEveryChannel)
{
    CMat a(2, 1, 2), b(2, 1, 2);
    cv::Mat a0 = (cv::Mat_<cv::Vec2f>(1, 2) << cv::Vec2f(1, 0), cv::Vec2f(0, 1));
    cv::Mat a1 = (cv::Mat_<cv::Vec2f>(1, 2) << cv::Vec2f(2, 0), cv::Vec2f(0, 2));
    cv::Mat b0 = (cv::Mat_<cv::Vec2f>(1, 2) << cv::Vec2f(3, 0), cv::Vec2f(0, 3));
    cv::Mat b1 = (cv::Mat_<cv::Vec2f>(1, 2) << cv::Vec2f(5, 0), cv::Vec2f(1, 1));
    a.set_channel(0, a0);
    a.set_channel(1, a1);
    b.set_channel(0, b0);
    b.set_channel(1, b1);
    // The channels hold different numbers, so mixing up channels or elements would change a
    // result. The last element, for example, is 2i * (1 + i) = -2 + 2i.
    const CMat p = a * b;
    EXPECT_EQ(p.p_data[0][0], Complex(3, 0));
    EXPECT_EQ(p.p_data[0][1], Complex(-3, 0));
    EXPECT_EQ(p.p_data[1][0], Complex(10, 0));
    EXPECT_EQ(p.p_data[1][1], Complex(-2, 2));
    // The operands are left as they were.
    EXPECT_EQ(a.p_data[1][1], Complex(0, 2));
}

TEST(ComplexMat, SquaredNormSumsOverChannelsAndIsZeroWithoutChannels)
{
    EXPECT_EQ(CMat().sqr_norm(), 0.f);
    // Each element contributes 1 + 4 = 5, and there are 3 * 2 * 4 = 24 of them, so the norm is
    // 120.
    EXPECT_FLOAT_EQ(filled(3, 2, 4, {1, 2}).sqr_norm(), 3 * 2 * 4 * 5.f);
}

TEST(ComplexMat, ConvertsBackToRowMajorOpenCvMatrices)
{
    // Two rows by three columns, with row and column both encoded in the value, so a transposed
    // copy cannot pass. Element (1, 1) is (11, -1) and sits at index 1 * 3 + 1 = 4.
    cv::Mat data(2, 3, CV_32FC2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            data.at<cv::Vec2f>(r, c) = cv::Vec2f(static_cast<float>(10 * r + c), static_cast<float>(-c));
    CMat m(3, 2, 2);
    m.set_channel(0, data);
    m.set_channel(1, data * 2);
    EXPECT_EQ(m.p_data[0][4], Complex(11, -1));  // element (1, 1)
    // A largest absolute difference of 0 means exact equality. The single-matrix conversion yields
    // channel 0, not the doubled channel 1.
    EXPECT_EQ(cv::norm(m.to_cv_mat(), data, cv::NORM_INF), 0.0);
    const std::vector<cv::Mat> channels = m.to_cv_mat_channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(cv::norm(channels[1], data * 2, cv::NORM_INF), 0.0);
}

TEST(ComplexMatFft, ForwardThenInverseReturnsTheInput)
{
    const cv::Mat input = noise(4, 6, 1);
    const CMat spectrum = KCF_Tracker::fft2(input);
    // The spectrum keeps the full width of 6 and is not packed into a half spectrum.
    EXPECT_EQ(spectrum.cols, 6);
    EXPECT_EQ(spectrum.rows, 4);
    EXPECT_EQ(spectrum.n_channels, 1);
    // The unscaled DC term is the sum of the input.
    EXPECT_NEAR(spectrum.p_data[0][0].real(), cv::sum(input)[0], 1e-4);
    const cv::Mat back = KCF_Tracker::ifft2(spectrum);
    ASSERT_EQ(back.type(), CV_32FC1);
    // Since the forward transform is unscaled, the inverse has to divide by the 24 elements for
    // this difference to vanish.
    const double err = cv::norm(back, input, cv::NORM_INF);
    EXPECT_LT(err, 1e-5) << "round trip error " << err;
}

TEST(ComplexMatFft, WindowedChannelsInvertToOneRealChannelEach)
{
    std::vector<cv::Mat> features;
    for (unsigned k = 0; k < 31; ++k)
        features.push_back(noise(5, 7, 10 + k));
    // Seed 99 lies outside the feature seeds 10 to 40, so the window differs from every channel.
    const cv::Mat window = noise(5, 7, 99);
    const CMat spectra = KCF_Tracker::fft2(features, window);
    ASSERT_EQ(spectra.n_channels, 31);
    const cv::Mat back = KCF_Tracker::ifft2(spectra);
    ASSERT_EQ(back.type(), CV_32FC(31));
    ASSERT_EQ(back.size(), cv::Size(7, 5));
    std::vector<cv::Mat> planes;
    cv::split(back, planes);
    for (int k = 0; k < 31; ++k) {
        // Comparing with the feature times the window shows that the window is applied before the
        // transform, channel by channel.
        const double err = cv::norm(planes[k], features[k].mul(window), cv::NORM_INF);
        EXPECT_LT(err, 1e-4) << "channel " << k << " error " << err;
    }
}

struct MismatchCase {
    std::string name;
    CMat lhs, rhs;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

// googletest runs suites whose names end in DeathTest ahead of the others, so renaming this one
// would change the order.
class ComplexMatDeathTest : public testing::TestWithParam<MismatchCase> {};

// EXPECT_DEATH reads this text as a regular expression. Nothing in it needs escaping: the dots
// match any character, including themselves.
const char* const kShapeMessage =
    "mat_rhs.n_channels == n_channels && mat_rhs.cols == cols && mat_rhs.rows == rows";

TEST_P(ComplexMatDeathTest, ElementWiseOperationsOnDifferentShapesEndTheProcess)
{
    const CMat& a = GetParam().lhs;
    const CMat& b = GetParam().rhs;
    // Each statement runs in a child process, so the parent survives to try the next operator.
    EXPECT_DEATH(a + b, kShapeMessage);
    EXPECT_DEATH(a * b, kShapeMessage);
    EXPECT_DEATH(a / b, kShapeMessage);
    // The kernel correlation of two feature sets pairs them up the same way.
    EXPECT_DEATH(KCF_Tracker::gaussian_correlation(a, b, 0.5, false), kShapeMessage);
}

// Each pair differs in one respect only. The transposed pair has 24 elements and one channel on
// both sides, so comparing element counts would not catch it.
INSTANTIATE_TEST_SUITE_P(Shapes, ComplexMatDeathTest,
                         testing::Values(MismatchCase{"Channels", filled(4, 6, 2, {1, 0}), filled(4, 6, 3, {1, 0})},
                                         MismatchCase{"Transposed", filled(4, 6, 1, {1, 0}),
                                                      filled(6, 4, 1, {1, 0})}),
                         [](const testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

TEST(ComplexMatDeathTest, ChannelIndexOutOfRangeEndsTheProcess)
{
    // With two channels the valid indices are 0 and 1, so 2 and -1 are the nearest values outside
    // either end.
    CMat m(2, 2, 2);
    const cv::Mat data(2, 2, CV_32FC2, cv::Scalar(0, 0));
    // Worded as the C library's assert words it: function, then the expression.
    EXPECT_DEATH(m.set_channel(2, data), "set_channel.*: Assertion `idx >= 0 && idx < n_channels' failed");
    EXPECT_DEATH(m.set_channel(-1, data), "idx >= 0 && idx < n_channels");
}

TEST(ComplexMatDeathTest, ConversionWithoutChannelsEndsTheProcess)
{
    // The parentheses are escaped because they would otherwise form a group in the regular
    // expression and not match the literal text.
    EXPECT_DEATH(CMat().to_cv_mat(), "p_data.size\\(\\) >= 1");
}

}  // namespace
