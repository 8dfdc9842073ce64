// Tests of the siftdesc (detector).
#include "src/detector/keypoints/siftdesc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

SIFTDescriptor makeDescriptor() { return SIFTDescriptor(4, 8, 0.2f, 41); }

// Smoothed uniform noise, fixed seed: gradients in every direction.
cv::Mat noisePatch(int seed) {
    cv::Mat patch(41, 41, CV_32F);
    cv::RNG rng(seed);
    rng.fill(patch, cv::RNG::UNIFORM, 0.0f, 255.0f);
    cv::GaussianBlur(patch, patch, cv::Size(5, 5), 1.0);
    return patch;
}

}  // namespace

TEST(CircularGaussMask, ValuesInsideAndOnTheCircle) {
    cv::Mat mask(41, 41, CV_32F);
    computeCircularGaussMask(mask);
    struct Case {
        int dr, dc;
        float expected;
    };
    // 399 is no sum of two squares; 397 and 392 are the nearest grid distances.
    for (const Case& c : {Case{0, 0, 1.0f}, Case{6, 19, std::exp(-397.0f / 360.0f)},
                          Case{14, -14, std::exp(-392.0f / 360.0f)}, Case{0, 20, 0.0f}, Case{-12, 16, 0.0f},
                          Case{20, 20, 0.0f}}) {
        EXPECT_NEAR(mask.at<float>(20 + c.dr, 20 + c.dc), c.expected, 1e-6f) << c.dr << "," << c.dc;
    }
}

TEST(SIFTDescriptor, BinTableCentresCellsAt8To32) {
    const SIFTDescriptor d = makeDescriptor();
    struct Case {
        int k;
        int lowerCell, upperCell;
        float lowerWeight, upperWeight;
    };
    for (const Case& c : {Case{0, 0, 0, 0.0f, 0.0f}, Case{4, 0, 0, 0.0f, 0.5f}, Case{8, 0, 1, 1.0f, 0.0f},
                          Case{12, 0, 1, 0.5f, 0.5f}, Case{16, 1, 2, 1.0f, 0.0f}, Case{24, 2, 3, 1.0f, 0.0f},
                          Case{32, 3, 3, 1.0f, 0.0f}, Case{36, 3, 3, 0.5f, 0.0f}, Case{40, 3, 3, 0.0f, 0.0f}}) {
        EXPECT_EQ(d.cellIndex[c.k], c.lowerCell * 8) << "k " << c.k;
        EXPECT_EQ(d.cellIndex[41 + c.k], c.upperCell * 8) << "k " << c.k;
        EXPECT_FLOAT_EQ(d.cellWeight[c.k], c.lowerWeight) << "k " << c.k;
        EXPECT_FLOAT_EQ(d.cellWeight[41 + c.k], c.upperWeight) << "k " << c.k;
    }
}

TEST(SIFTDescriptor, UnclippedEntriesStayAtMost102) {
    SIFTDescriptor d = makeDescriptor();
    cv::Mat patch = noisePatch(7);
    d.computeSiftDescriptor(patch);
    const std::vector<float> quantised = d.vec;
    // Redo the histogram on the same gradients to see that nothing was clipped.
    std::fill(d.vec.begin(), d.vec.end(), 0.0f);
    d.samplePatch();
    d.normalize();
    ASSERT_LT(*std::max_element(d.vec.begin(), d.vec.end()), 0.2f);
    for (size_t i = 0; i < quantised.size(); ++i) {
        EXPECT_EQ(quantised[i], std::floor(512.0f * d.vec[i])) << i;
        EXPECT_LE(quantised[i], 102.0f) << i;
    }
}

TEST(SIFTDescriptor, ClippedEntriesAreRenormalised) {
    SIFTDescriptor d = makeDescriptor();
    cv::Mat patch(41, 41, CV_32F);
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) patch.at<float>(r, c) = float(3 * c);
    d.computeSiftDescriptor(patch);
    // All gradients point along +x: only angle bin 0 of the cells gets weight.
    float maxEntry = 0.0f;
    for (size_t i = 0; i < d.vec.size(); ++i) {
        EXPECT_EQ(d.vec[i], std::floor(d.vec[i]));
        if (i % 8 != 0) {
            EXPECT_EQ(d.vec[i], 0.0f) << i;
        }
        maxEntry = std::max(maxEntry, d.vec[i]);
    }
    EXPECT_GT(maxEntry, 102.0f);
    EXPECT_LE(maxEntry, 255.0f);
}

// Every element gets its gradient, the border ones from one-sided differences,
// also outside the mask.
TEST(SIFTDescriptor, GradientsOfEveryElement) {
    SIFTDescriptor d = makeDescriptor();
    cv::Mat patch(41, 41, CV_32F);
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) patch.at<float>(r, c) = 100.0f + 0.3f * c - 0.5f * r + 0.01f * c * r;
    d.computeSiftDescriptor(patch); // patch is now normalised
    const auto at = [&](int r, int c) { return patch.at<float>(r, c); };
    struct Case {
        int r, c;
    };
    for (const Case& e : {Case{0, 0}, Case{0, 17}, Case{0, 40}, Case{23, 0}, Case{23, 40}, Case{40, 0},
                          Case{40, 29}, Case{40, 40}, Case{11, 31}}) {
        const float gx = e.c == 0 ? at(e.r, 1) - at(e.r, 0)
                         : e.c == 40 ? at(e.r, 40) - at(e.r, 39)
                                     : at(e.r, e.c + 1) - at(e.r, e.c - 1);
        const float gy = e.r == 0 ? at(1, e.c) - at(0, e.c)
                         : e.r == 40 ? at(40, e.c) - at(39, e.c)
                                     : at(e.r + 1, e.c) - at(e.r - 1, e.c);
        EXPECT_EQ(d.grad.at<float>(e.r, e.c), std::sqrt(gx * gx + gy * gy)) << e.r << "," << e.c;
        EXPECT_EQ(d.ori.at<float>(e.r, e.c), atan2f(gy, gx)) << e.r << "," << e.c;
    }
}

// Only positive weights are added: a NaN gradient leaves the histogram alone.
TEST(SIFTDescriptor, HistogramAddsPositiveWeightsOnly) {
    SIFTDescriptor d = makeDescriptor();
    d.grad.setTo(1.0f);
    d.grad.at<float>(12, 12) = 0.0f;
    d.ori.setTo(0.5f);
    std::fill(d.vec.begin(), d.vec.end(), 0.0f);
    d.samplePatch();
    const std::vector<float> clean = d.vec;
    d.grad.at<float>(12, 12) = std::nanf("");
    std::fill(d.vec.begin(), d.vec.end(), 0.0f);
    d.samplePatch();
    for (size_t i = 0; i < d.vec.size(); ++i) EXPECT_EQ(d.vec[i], clean[i]) << i;
}

TEST(SIFTDescriptor, FlatPatchGivesZeroDescriptor) {
    SIFTDescriptor d = makeDescriptor();
    cv::Mat patch(41, 41, CV_32F, cv::Scalar(90.0f));
    d.computeSiftDescriptor(patch);
    for (float v : d.vec) EXPECT_EQ(v, 0.0f);
    EXPECT_FLOAT_EQ(patch.at<float>(3, 3), 90.0f);
}

TEST(PhotometricNormalisation, MaskedMeanAndDeviation) {
    cv::Mat mask(41, 41, CV_32F);
    computeCircularGaussMask(mask);
    // A smooth wave stays within 128 +- 71 after normalisation, so nothing is limited.
    cv::Mat patch(41, 41, CV_32F);
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) patch.at<float>(r, c) = 40.0f + 3.0f * std::sin(0.7f * c + 0.3f * r);
    float mean = 0, deviation = 0;
    photometricallyNormalize(patch, mask, mean, deviation);
    EXPECT_GT(deviation, 0.0001f);
    // Masked pixels now have mean 128 and deviation 50.
    double sum = 0, sq = 0;
    int n = 0;
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c)
            if (mask.at<float>(r, c) > 0) {
                sum += patch.at<float>(r, c);
                ++n;
            }
    const double m = sum / n;
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c)
            if (mask.at<float>(r, c) > 0) sq += (patch.at<float>(r, c) - m) * (patch.at<float>(r, c) - m);
    EXPECT_NEAR(m, 128.0, 1e-2);
    EXPECT_NEAR(std::sqrt(sq / n), 50.0, 1e-2);
}

TEST(PhotometricNormalisation, ExtremesAreLimitedTo0And255) {
    cv::Mat mask(41, 41, CV_32F);
    computeCircularGaussMask(mask);
    cv::Mat patch(41, 41, CV_32F, cv::Scalar(100.0f));
    patch.at<float>(20, 20) = 10000.0f;
    patch.at<float>(20, 21) = -10000.0f;
    float mean = 0, deviation = 0;
    photometricallyNormalize(patch, mask, mean, deviation);
    EXPECT_FLOAT_EQ(patch.at<float>(20, 20), 255.0f);
    EXPECT_FLOAT_EQ(patch.at<float>(20, 21), 0.0f);
}

// The deviation limit is the double 0.0001: a deviation of exactly 0.0001f lies
// just below it and leaves the patch unchanged, twice that normalises.
TEST(PhotometricNormalisation, DeviationLimitIsTheDouble00001) {
    for (const float half : {0.0001f, 0.0002f}) {
        cv::Mat mask = cv::Mat::zeros(41, 41, CV_32F);
        mask.at<float>(0, 0) = 1.0f;
        mask.at<float>(0, 1) = 1.0f;
        cv::Mat patch = cv::Mat::zeros(41, 41, CV_32F);
        patch.at<float>(0, 1) = 2.0f * half;
        float mean = 0, deviation = 0;
        photometricallyNormalize(patch, mask, mean, deviation);
        ASSERT_EQ(deviation, half);
        const bool normalised = half > 0.0001f;
        EXPECT_NEAR(patch.at<float>(0, 0), normalised ? 78.0f : 0.0f, 1e-3) << "deviation " << deviation;
        EXPECT_NEAR(patch.at<float>(0, 1), normalised ? 178.0f : 2.0f * half, 1e-3) << "deviation " << deviation;
    }
}

namespace {

struct PatchCase {
    const char* name;
    cv::Mat (*make)();
};

// Texture at every scale, so every cell and bin gets weight.
cv::Mat texturedPatch() { return noisePatch(21); }

// Strong contrast: normalisation limits many pixels to 0 and 255, leaving
// zero gradients and angles of exact multiples of pi / 2.
cv::Mat clippedPatch() {
    cv::Mat patch = noisePatch(5);
    patch = (patch - 127.0f) * 40.0f + 127.0f;
    return patch;
}

// Gradients along the bin limits: angles of exact multiples of pi / 4.
cv::Mat diagonalPatch() {
    cv::Mat patch(41, 41, CV_32F);
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) patch.at<float>(r, c) = float((r + c) % 7 * 10 + (r - c + 41) % 5 * 3);
    return patch;
}

cv::Mat flatPatch() { return cv::Mat(41, 41, CV_32F, cv::Scalar(17.0f)); }

class VectorisedDescriptor : public testing::TestWithParam<PatchCase> {};

// The vectorised gradients, angles and histogram give the plain loops' bits.
TEST_P(VectorisedDescriptor, EqualsThePlainLoops) {
    SIFTDescriptor fast = makeDescriptor(), plain = makeDescriptor();
    plain.vectorised = false;
    cv::Mat a = GetParam().make(), b = a.clone();
    fast.computeSiftDescriptor(a);
    plain.computeSiftDescriptor(b);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    EXPECT_EQ(fast.gradX, plain.gradX);
    EXPECT_EQ(fast.gradY, plain.gradY);
    EXPECT_EQ(cv::norm(fast.grad, plain.grad, cv::NORM_INF), 0.0);
    EXPECT_EQ(std::memcmp(fast.ori.data, plain.ori.data, 41 * 41 * sizeof(float)), 0);
    for (size_t i = 0; i < plain.vec.size(); ++i) EXPECT_EQ(fast.vec[i], plain.vec[i]) << i;
    // The histogram before normalisation, compared bit for bit too.
    std::fill(fast.vec.begin(), fast.vec.end(), 0.0f);
    std::fill(plain.vec.begin(), plain.vec.end(), 0.0f);
    fast.samplePatch();
    plain.samplePatch();
    EXPECT_EQ(std::memcmp(fast.vec.data(), plain.vec.data(), fast.vec.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Patches, VectorisedDescriptor,
                         testing::Values(PatchCase{"Textured", texturedPatch}, PatchCase{"Clipped", clippedPatch},
                                         PatchCase{"Diagonal", diagonalPatch}, PatchCase{"Flat", flatPatch}),
                         [](const testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// A corner outside the mask with an infinite value: its gradients are
// infinite, which makes the whole-patch histogram fall back to the plain loop.
cv::Mat infiniteCornerPatch() {
    cv::Mat patch = noisePatch(9);
    patch.at<float>(0, 0) = INFINITY;
    return patch;
}

cv::Mat nanInsidePatch() {
    cv::Mat patch = noisePatch(10);
    patch.at<float>(20, 13) = std::nanf("");
    return patch;
}

class MaskedAngles : public testing::TestWithParam<PatchCase> {};

// Angles and shares only where the mask weighs give the descriptor of the
// whole patch, bit for bit, before and after normalisation.
TEST_P(MaskedAngles, GiveTheWholePatchDescriptor) {
    SIFTDescriptor whole = makeDescriptor(), masked = makeDescriptor();
    masked.maskedAnglesOnly = true;
    // Stale angles outside the mask must not matter.
    masked.ori.setTo(100.0f);
    // Described as they are, so that the infinity and the NaN stay.
    const cv::Mat patch = GetParam().make();
    whole.describeNormalizedPatch(patch);
    masked.describeNormalizedPatch(patch);
    EXPECT_EQ(std::memcmp(whole.vec.data(), masked.vec.data(), whole.vec.size() * sizeof(float)), 0);
    std::fill(whole.vec.begin(), whole.vec.end(), 0.0f);
    std::fill(masked.vec.begin(), masked.vec.end(), 0.0f);
    whole.samplePatch();
    masked.samplePatch();
    EXPECT_EQ(std::memcmp(whole.vec.data(), masked.vec.data(), whole.vec.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Patches, MaskedAngles,
                         testing::Values(PatchCase{"Textured", texturedPatch}, PatchCase{"Clipped", clippedPatch},
                                         PatchCase{"Diagonal", diagonalPatch}, PatchCase{"Flat", flatPatch},
                                         PatchCase{"InfiniteCorner", infiniteCornerPatch},
                                         PatchCase{"NaNInside", nanInsidePatch}),
                         [](const testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// Angles the plain loop alone handles (beyond +-4) leave the vectorised
// histogram to it: both agree.
TEST(SIFTDescriptor, UnusualAnglesFallBackToThePlainHistogram) {
    SIFTDescriptor fast = makeDescriptor(), plain = makeDescriptor();
    plain.vectorised = false;
    for (SIFTDescriptor* d : {&fast, &plain}) {
        cv::RNG rng(3);
        rng.fill(d->grad, cv::RNG::UNIFORM, 0.0f, 10.0f);
        rng.fill(d->ori, cv::RNG::UNIFORM, -3.0f, 3.0f);
        d->ori.at<float>(20, 20) = 5.5f;
        std::fill(d->vec.begin(), d->vec.end(), 0.0f);
        d->samplePatch();
    }
    EXPECT_EQ(std::memcmp(fast.vec.data(), plain.vec.data(), fast.vec.size() * sizeof(float)), 0);
}

}  // namespace

// Normalising up to four patches together gives each the bits it gets alone,
// a flat one (deviation below the limit) and a clipped one among them.
TEST(PhotometricNormalisation, ManyAtOnceEqualsOneByOne) {
    cv::Mat mask(41, 41, CV_32F);
    computeCircularGaussMask(mask);
    const std::vector<cv::Mat> inputs = {texturedPatch(), flatPatch(), clippedPatch(), diagonalPatch()};
    for (int count = 1; count <= 4; ++count) {
        std::vector<cv::Mat> together, alone;
        std::vector<cv::Mat*> pointers;
        for (int q = 0; q < count; ++q) {
            together.push_back(inputs[q].clone());
            alone.push_back(inputs[q].clone());
        }
        for (cv::Mat& m : together) pointers.push_back(&m);
        float means[4], deviations[4];
        photometricallyNormalizeMany(pointers.data(), count, mask, means, deviations);
        for (int q = 0; q < count; ++q) {
            float mean = 0, deviation = 0;
            photometricallyNormalize(alone[q], mask, mean, deviation);
            EXPECT_EQ(means[q], mean) << count << " images, image " << q;
            EXPECT_EQ(deviations[q], deviation) << count << " images, image " << q;
            EXPECT_EQ(cv::norm(together[q], alone[q], cv::NORM_INF), 0.0) << count << " images, image " << q;
        }
    }
}
