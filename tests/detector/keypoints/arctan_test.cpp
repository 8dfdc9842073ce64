// The descriptor's batched arc tangent against the C library's atan2f, bit for
// bit: special values, the reduction's interval limits, wide random samples
// and the gradients of real keypoint patches.
#include "src/detector/keypoints/arctan.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "src/detector/keypoints/simhessian.h"

namespace {

// Copying the bytes reads the representation without breaking the aliasing rules. Comparing with
// == would not do: it takes -0 and +0 as equal and a NaN as different from itself.
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The inverse of bitsOf. For finite positive floats, adding 1 to the pattern gives the next larger
// float, which the tests use to step in ulps.
float fromBits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Index of the first element whose bits differ from atan2f's, or -1; NaNs
// compare by their bits too.
long firstMismatch(const std::vector<float>& y, const std::vector<float>& x) {
    // One call covers the whole list, so an element's position decides whether it falls in a group
    // of eight or in the remainder. The callers lay out their values with that in mind. y and x
    // must be equally long.
    std::vector<float> out(y.size());
    atan2Many(y.data(), x.data(), out.data(), static_cast<int>(y.size()));
    for (size_t i = 0; i < y.size(); ++i)
        if (bitsOf(out[i]) != bitsOf(atan2f(y[i], x[i]))) return static_cast<long>(i);
    return -1;
}

std::string describe(const std::vector<float>& y, const std::vector<float>& x, long i) {
    if (i < 0) return "all equal";
    char text[160];
    // %a prints the operands in hexadecimal without rounding, so a failing pair can be reproduced
    // exactly from the message.
    std::snprintf(text, sizeof text, "atan2f(%a, %a) at %ld of %zu", y[i], x[i], i, y.size());
    return text;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
// Below the smallest normal float, about 1.18e-38, so code that flushes denormals to zero would
// give itself away.
constexpr float kDenormal = 1.0e-40f;

// Magnitudes mostly, as the test applies all four sign combinations itself. The order is y before
// x, as in atan2f.
struct SpecialCase {
    const char* name;
    float y, x;
};

class Atan2Special : public testing::TestWithParam<SpecialCase> {};

// Each case fills all eight lanes, then sits in each lane among ordinary
// values, then follows the vectorised part as a remainder.
TEST_P(Atan2Special, MatchesTheCLibraryInEveryLane) {
    const SpecialCase c = GetParam();
    for (const float sy : {1.0f, -1.0f})
        for (const float sx : {1.0f, -1.0f}) {
            // The signs reach all four quadrants and also the signed zeros: -1 * 0.0f is -0.0f,
            // and atan2f(0, -0) is pi where atan2f(0, 0) is 0.
            const float y = sy * c.y, x = sx * c.x;
            // The list gets 8 + 64 + 1 = 73 elements: one uniform group, eight groups with the
            // case in one lane each, and a last element left over after nine full groups of eight.
            std::vector<float> ys(8, y), xs(8, x);
            for (int lane = 0; lane < 8; ++lane)
                for (int k = 0; k < 8; ++k) {
                    // For lane 0 the group is y, 4, 5, ... 10 over x, -1, 0, 1, ... 5. The
                    // neighbours have negative, zero and positive x, so a special path that
                    // spilled into other lanes would change their results.
                    ys.push_back(k == lane ? y : 3.0f + k);
                    xs.push_back(k == lane ? x : -2.0f + k);
                }
            ys.push_back(y);
            xs.push_back(x);
            const long bad = firstMismatch(ys, xs);
            EXPECT_EQ(bad, -1) << describe(ys, xs, bad);
        }
}

// HugeOverTiny has a quotient that overflows a float and TinyOverHuge one that underflows to zero,
// while HugeOverHuge stays near 1.03 although both operands are close to the float maximum. The
// names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Values, Atan2Special,
    testing::Values(SpecialCase{"ZeroOverZero", 0.0f, 0.0f}, SpecialCase{"ZeroOverOne", 0.0f, 1.0f},
                    SpecialCase{"OneOverZero", 1.0f, 0.0f}, SpecialCase{"ZeroOverDenormal", 0.0f, kDenormal},
                    SpecialCase{"DenormalOverZero", kDenormal, 0.0f},
                    SpecialCase{"DenormalOverOne", kDenormal, 1.0f},
                    SpecialCase{"OneOverDenormal", 1.0f, kDenormal},
                    SpecialCase{"DenormalOverDenormal", kDenormal, 3.0e-41f},
                    SpecialCase{"SmallestNormalOverOne", 1.17549435e-38f, 1.0f},
                    SpecialCase{"InfinityOverOne", kInf, 1.0f}, SpecialCase{"OneOverInfinity", 1.0f, kInf},
                    SpecialCase{"InfinityOverInfinity", kInf, kInf}, SpecialCase{"ZeroOverInfinity", 0.0f, kInf},
                    SpecialCase{"InfinityOverZero", kInf, 0.0f},
                    SpecialCase{"NaNOverOne", std::numeric_limits<float>::quiet_NaN(), 1.0f},
                    SpecialCase{"OneOverNaN", 1.0f, std::numeric_limits<float>::quiet_NaN()},
                    SpecialCase{"ZeroOverNaN", 0.0f, std::numeric_limits<float>::quiet_NaN()},
                    SpecialCase{"RatioTwoTo20", 1048576.0f, 1.0f}, SpecialCase{"RatioTwoTo21", 2097152.0f, 1.0f},
                    SpecialCase{"RatioTwoTo26", 1.0f, 1.4901161e-08f},
                    SpecialCase{"RatioTwoToMinus20", 1.0f, 1048576.0f},
                    SpecialCase{"RatioTwoToMinus21", 1.0f, 2097152.0f},
                    SpecialCase{"RatioTwoToMinus30", 9.313226e-10f, 1.0f},
                    SpecialCase{"HugeOverTiny", 3.0e38f, 2.0e-38f}, SpecialCase{"TinyOverHuge", 2.0e-38f, 3.0e38f},
                    SpecialCase{"HugeOverHuge", 3.0e38f, 2.9e38f}, SpecialCase{"XIsOne", 0.75f, 1.0f},
                    SpecialCase{"Equal", 5.5f, 5.5f}, SpecialCase{"Gradient", 37.25f, -12.5f}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// Quotients a few ulps around the limits between the reduction's intervals
// (0.4375, 0.6875, 1.1875, 2.4375), reached with several divisors.
TEST(Atan2Many, QuotientsAroundTheReductionLimits) {
    std::vector<float> ys, xs;
    for (const uint32_t limit : {0x3ee00000u, 0x3f300000u, 0x3f980000u, 0x401c0000u})
        for (int d = -64; d <= 64; ++d)
            for (const float x : {1.0f, 3.0f, -7.0f, 0.1f, 255.0f, -1.0e-3f}) {
                // d is converted to unsigned, so a negative one wraps around and yields the
                // pattern below the limit: d = -1 is the float just under it.
                const float q = fromBits(limit + d);
                // The product is rounded, so y / x can miss q slightly for divisors other than 1;
                // the 64 ulps on either side leave room for that.
                ys.push_back(q * x);
                xs.push_back(x);
                ys.push_back(-q * x);
                xs.push_back(x);
            }
    const long bad = firstMismatch(ys, xs);
    EXPECT_EQ(bad, -1) << describe(ys, xs, bad);
}

// Exponents are unbiased and both ends are included: -12 to 8 draws magnitudes from 2^-12 up to
// just under 2^9 = 512.
struct SampleCase {
    const char* name;
    int minExponent, maxExponent; // of both operands
    bool withZeros;
};

class Atan2Sample : public testing::TestWithParam<SampleCase> {};

// Random signs and mantissas over a range of exponents, fixed seed.
TEST_P(Atan2Sample, MatchesTheCLibrary) {
    const SampleCase c = GetParam();
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> exponent(c.minExponent, c.maxExponent);
    std::uniform_int_distribution<uint32_t> mantissa(0, (1u << 23) - 1);
    std::uniform_int_distribution<int> sign(0, 1), zero(0, 15);
    const auto draw = [&] {
        // About one operand in sixteen becomes a zero of random sign, so zero over zero turns up
        // as well.
        if (c.withZeros && zero(rng) == 0) return sign(rng) ? -0.0f : 0.0f;
        // Even the widest range, -126 to 127, gives 1 to 254 here. That avoids field value 0,
        // which means zero or denormal, and 255, which means infinity or NaN.
        const uint32_t biased = static_cast<uint32_t>(exponent(rng) + 127);
        // Sign in bit 31, exponent from bit 23, mantissa below: sign 0, exponent 0 and mantissa 0
        // give 0x3f800000, which is 1.0f.
        return fromBits((static_cast<uint32_t>(sign(rng)) << 31) | (biased << 23) | mantissa(rng));
    };
    const int n = 1 << 20;
    std::vector<float> ys(n), xs(n);
    for (int i = 0; i < n; ++i) {
        ys[i] = draw();
        xs[i] = draw();
    }
    const long bad = firstMismatch(ys, xs);
    EXPECT_EQ(bad, -1) << describe(ys, xs, bad);
}

INSTANTIATE_TEST_SUITE_P(Ranges, Atan2Sample,
                         testing::Values(SampleCase{"GreyLevelDifferences", -12, 8, true},
                                         SampleCase{"NearOne", -2, 2, false},
                                         SampleCase{"WideRatios", -40, 40, true},
                                         SampleCase{"WholeFloatRange", -126, 127, true}),
                         [](const testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

// The arguments the descriptor really meets: the gradients of the described
// patches of a video frame.
TEST(Atan2Many, GradientsOfTheKeypointPatchesOfAFrame) {
    const cv::Mat colour = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg", cv::IMREAD_COLOR);
    // imread reports a missing or unreadable file by an empty matrix, not by an exception.
    ASSERT_FALSE(colour.empty());
    cv::Mat grey(colour.size(), CV_32F);
    for (int r = 0; r < grey.rows; ++r)
        for (int c = 0; c < grey.cols; ++c) {
            const cv::Vec3b p = colour.at<cv::Vec3b>(r, c);
            // The mean stays a float and is not rounded to a grey level, so the patches hold
            // fractional values as well.
            grey.at<float>(r, c) = (float(p[0]) + float(p[1]) + float(p[2])) / 3.0f;
        }
    SimHessianDetector detector(HessianSettings{}, 41, 5.196152f, 4, 8, 0.2f, 41, grey);
    detector.detectPyramidKeypoints(grey);
    // Guards the sample: with few or no keypoints the comparison below would pass while checking
    // little.
    ASSERT_GT(detector.keypoints.size(), 500u);
    std::vector<float> ys, xs;
    // Shape and descriptor are built from the same numbers as the detector above (41, 5.196152, 4,
    // 8, 0.2), so the patches follow its settings.
    SimShape shape(41, 5.196152f);
    SIFTDescriptor sift(4, 8, 0.2f, 41);
    for (const Keypoint& k : detector.keypoints) {
        shape.normalize(grey, k.x, k.y, k.s);
        sift.computeSiftDescriptor(shape.patch);
        // The gradients are read after computeSiftDescriptor and copied out at once, because the
        // same sift object serves the next keypoint.
        ys.insert(ys.end(), sift.gradY.begin(), sift.gradY.end());
        xs.insert(xs.end(), sift.gradX.begin(), sift.gradX.end());
    }
    const long bad = firstMismatch(ys, xs);
    EXPECT_EQ(bad, -1) << describe(ys, xs, bad);
}

}  // namespace
