// Tests of the simhessian (detector).
#include "src/detector/keypoints/simhessian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// The patch side 41, the factor 5.196152 and the descriptor arguments 4, 8, 0.2, 41 are the ones
// tests below pass to SimShape and SIFTDescriptor directly, so a keypoint's bytes can be
// recomputed outside the detector. Change them in both places or that comparison breaks.
SimHessianDetector makeDetector(const cv::Mat& image) {
    return SimHessianDetector(HessianSettings{}, 41, 5.196152f, 4, 8, 0.2f, 41, image);
}

// x (or y when vertical) as the grey value: bilinear sampling reproduces it.
cv::Mat ramp(int rows, int cols, bool vertical) {
    cv::Mat img(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) img.at<float>(r, c) = float(vertical ? r : c);
    return img;
}

// 320 x 240 uniform noise blurred with sigma 2: keypoints everywhere.
cv::Mat blurredNoise(int seed) {
    cv::Mat img(240, 320, CV_32F);
    cv::RNG rng(seed);
    rng.fill(img, cv::RNG::UNIFORM, 0.0f, 255.0f);
    // A kernel size of 0 x 0 lets OpenCV derive the kernel from sigma.
    cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
    return img;
}

// Adds to what is already there, so blobs may overlap and a negative amplitude makes a dark one.
// At a distance of sigma the addition has fallen to exp(-0.5), about 0.61 of the amplitude;
// nothing is limited to 0..255.
void addBlob(cv::Mat& img, float cx, float cy, float sigma, float amplitude) {
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            const float d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
            img.at<float>(r, c) += amplitude * std::exp(-d2 / (2.0f * sigma * sigma));
        }
}

}  // namespace

TEST(SimShape, PatchStepForUnitScale) {
    SimShape shape(41, 5.196152f);
    // For s = 1 the half width is m = ceil(5.196) = 6, so 2 * 6 + 1 = 13 source pixels are spread
    // over 41 samples. Sample 20 is the middle one and lies on the keypoint itself.
    const float step = 13.0f / 41.0f;
    const cv::Mat img = ramp(60, 60, false);
    ASSERT_FALSE(shape.normalize(img, 30.0f, 25.0f, 1.0f));
    EXPECT_NEAR(shape.patch.at<float>(20, 20), 30.0f, 1e-4f);
    // On this ramp only the column matters, so the rows are picked freely. Column 0 is 20 steps
    // left of the centre: 30 - 20 * 13/41 = 23.66.
    EXPECT_NEAR(shape.patch.at<float>(7, 0), 30.0f - 20.0f * step, 1e-4f);
    EXPECT_NEAR(shape.patch.at<float>(33, 40), 30.0f + 20.0f * step, 1e-4f);
    EXPECT_NEAR(shape.patch.at<float>(0, 21), 30.0f + step, 1e-4f);

    // The vertical ramp checks the other axis: rows must follow y, which a patch with swapped axes
    // would fail.
    ASSERT_FALSE(shape.normalize(ramp(60, 60, true), 30.0f, 25.0f, 1.0f));
    EXPECT_NEAR(shape.patch.at<float>(0, 20), 25.0f - 20.0f * step, 1e-4f);
    EXPECT_NEAR(shape.patch.at<float>(40, 3), 25.0f + 20.0f * step, 1e-4f);

    // s = 1.5: m = ceil(7.794) = 8, step 17/41.
    ASSERT_FALSE(shape.normalize(img, 30.0f, 25.0f, 1.5f));
    EXPECT_NEAR(shape.patch.at<float>(5, 40), 30.0f + 20.0f * 17.0f / 41.0f, 1e-4f);
}

TEST(SimShape, MarginToTheBorder) {
    // s = 1: the outermost samples lie 20 * 13/41 = 6.3415 pixels out.
    struct Case {
        float x, y;
        bool outside;
    };
    SimShape shape(41, 5.196152f);
    const cv::Mat img = ramp(100, 100, false);
    // The right and bottom limit is 99, not 100, because bilinear sampling also reads the next
    // pixel: 92.65 + 6.3415 = 98.99 still fits, 92.67 + 6.3415 = 99.01 does not. On the left, 6.35
    // leaves 0.0085 and 6.33 falls below 0.
    for (const Case& c : {Case{6.35f, 50.0f, false}, Case{6.33f, 50.0f, true}, Case{50.0f, 6.35f, false},
                          Case{50.0f, 6.33f, true}, Case{92.65f, 50.0f, false}, Case{92.67f, 50.0f, true},
                          Case{50.0f, 92.65f, false}, Case{50.0f, 92.67f, true}}) {
        EXPECT_EQ(shape.normalize(img, c.x, c.y, 1.0f), c.outside) << c.x << "," << c.y;
    }
}

// A general sampling matrix: sample (i, j) of the grid lies at centre + A (i, j);
// on the plane v = x + 2 y bilinear sampling gives v there.
TEST(SimShape, InterpolateWithAShearedMatrix) {
    cv::Mat plane(60, 60, CV_32F);
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 60; ++c) plane.at<float>(r, c) = float(c + 2 * r);
    cv::Mat res(9, 9, CV_32F);
    // This matrix is a rotation with cosine 0.8 and sine 0.6. Its off-diagonal terms make x depend
    // on the row as well. For i = j = 4 the sample lies at x = 30.25 + 3.2 - 2.4 = 31.05 and y =
    // 28.5 + 2.4 + 3.2 = 34.1, where the plane is 99.25.
    const float a11 = 0.8f, a12 = -0.6f, a21 = 0.6f, a22 = 0.8f;
    ASSERT_FALSE(interpolate(plane, 30.25f, 28.5f, a11, a12, a21, a22, res));
    for (int j = -4; j <= 4; ++j)
        for (int i = -4; i <= 4; ++i) {
            const float x = 30.25f + a11 * i + a12 * j, y = 28.5f + a21 * i + a22 * j;
            EXPECT_NEAR(res.at<float>(j + 4, i + 4), x + 2 * y, 1e-3f) << i << "," << j;
        }
    // res still holds the values of the call above, where element (8, 0) was about 83. The 0
    // expected next therefore shows that samples outside are written and not just skipped.
    EXPECT_TRUE(interpolate(plane, 3.0f, 30.0f, a11, a12, a21, a22, res));
    EXPECT_EQ(res.at<float>(8, 0), 0.0f); // x = 3 - 3.2 - 2.4 lies outside
}

struct GridCase {
    const char* name;
    float x, y, step;
    int imageCols = 60; // of a 50-row image
    int side = 41;      // of the patch
};

class UnshearedGrid : public testing::TestWithParam<GridCase> {};

// An unsheared grid interpolates the source rows once and blends them; every
// sample still equals bilinear interpolation at its own position, bit for
// bit, and samples outside are 0 and reported. Patch sides off whole vectors
// of 8 and images of one or two columns included.
TEST_P(UnshearedGrid, EverySampleIsItsBilinearValue) {
    const GridCase g = GetParam();
    cv::Mat img(50, g.imageCols, CV_32F);
    cv::RNG rng(9);
    rng.fill(img, cv::RNG::UNIFORM, 0.0f, 255.0f);
    cv::Mat res(g.side, g.side, CV_32F);
    // Zero off-diagonal terms and one step for both axes describe the unsheared grid.
    const bool outside = interpolate(img, g.x, g.y, g.step, 0.0f, 0.0f, g.step, res);
    // A sample needs its right and lower neighbours, so it must lie strictly below the last column
    // and row (49 of 50). In the one-column image maxX is 0 and no sample can be inside.
    const float maxX = float(g.imageCols - 1);
    const int half = g.side / 2;
    bool expectOutside = false;
    for (int j = -half; j < g.side - half; ++j)
        for (int i = -half; i < g.side - half; ++i) {
            // The position is computed afresh from the index, not by adding up steps, and the
            // blend below runs along x first and then along y. Float rounding depends on this
            // order, so the exact comparison holds only while interpolate rounds alike.
            const float wx = g.x + i * g.step, wy = g.y + j * g.step;
            float expected = 0.0f;
            if (wx >= 0.0f && wy >= 0.0f && wx < maxX && wy < 49.0f) {
                const int x0 = int(wx), y0 = int(wy);
                const float fx = wx - x0, fy = wy - y0;
                expected = (1.0f - fy) * ((1.0f - fx) * img.at<float>(y0, x0) + fx * img.at<float>(y0, x0 + 1)) +
                           fy * ((1.0f - fx) * img.at<float>(y0 + 1, x0) + fx * img.at<float>(y0 + 1, x0 + 1));
            } else {
                expectOutside = true;
            }
            ASSERT_EQ(res.at<float>(j + half, i + half), expected) << "sample " << i << ", " << j;
        }
    EXPECT_EQ(outside, expectOutside);
}

// RowThroughZero puts row j = 0 exactly on y = 0, which still counts as inside, while the rows
// above it are outside. WholePixelSteps makes both fractions 0. The narrow images use a step of
// 0.1 and a side of 9, so the samples reach just 0.4 pixels from the centre.
INSTANTIATE_TEST_SUITE_P(Grids, UnshearedGrid,
                         testing::Values(GridCase{"FinerThanPixels", 30.3f, 24.7f, 0.46f},
                                         GridCase{"CoarserThanPixels", 29.9f, 25.2f, 1.17f},
                                         GridCase{"LeavingLeftAndTop", 4.5f, 3.25f, 0.8f},
                                         GridCase{"LeavingRightAndBottom", 55.0f, 46.0f, 0.6f},
                                         GridCase{"RowThroughZero", 30.0f, 0.0f, 0.5f},
                                         GridCase{"WholePixelSteps", 30.0f, 25.0f, 1.0f},
                                         GridCase{"PatchNarrowerThanAVector", 30.3f, 24.7f, 0.7f, 60, 7},
                                         GridCase{"PatchOneBeyondTwoVectors", 30.3f, 24.7f, 0.9f, 60, 17},
                                         GridCase{"TwoColumnImage", 0.6f, 24.7f, 0.1f, 2, 9},
                                         GridCase{"OneColumnImage", 0.5f, 24.7f, 0.1f, 1, 9}),
                         [](const testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

TEST(SimShape, EvenPatchSideStaysInsideThePatch) {
    // With an even side of 8 the offsets can only run from -4 to 3; a loop reaching +4 would need
    // a ninth row and column.
    SimShape shape(8, 2.0f);
    EXPECT_FALSE(shape.normalize(ramp(40, 40, false), 20.0f, 20.0f, 1.0f));
    EXPECT_EQ(shape.patch.size(), cv::Size(8, 8));
}

TEST(SimHessianDetector, KeepsDescribedBlobsAndDropsThoseAtTheBorder) {
    cv::Mat img(160, 200, CV_32F, cv::Scalar(100.0f));
    addBlob(img, 100.4f, 80.2f, 4.0f, 90.0f);
    addBlob(img, 6.0f, 80.0f, 4.0f, -90.0f); // needs about 21 pixels of margin
    SimHessianDetector det = makeDetector(img);
    // The detector is its own keypoint callback, so after makeDetector has returned it the pointer
    // must hold the address of this very object.
    ASSERT_EQ(det.keypointCallback, static_cast<HessianKeypointCallback*>(&det));
    det.detectPyramidKeypoints(img);
    int blobs = 0;
    for (const Keypoint& k : det.keypoints) {
        EXPECT_GT(k.x - 3 * std::sqrt(3.0f) * k.s, 0.0f);
        // The result is in the fixed array of descriptor bytes; descriptorRow and shapeMatrix stay
        // unfilled by this detector.
        EXPECT_TRUE(k.descriptorRow.empty());
        for (float m : k.shapeMatrix) EXPECT_EQ(m, 0.0f);
        // Keypoints of type 2 may turn up beside the blobs and are not counted. Any other keypoint
        // must be the bright blob, so a described border blob would fail the type and position
        // checks as well as the count.
        if (k.type == 2) continue;
        ++blobs;
        EXPECT_EQ(k.type, 0);
        EXPECT_NEAR(k.x, 100.4f, 0.25f);
        EXPECT_NEAR(k.y, 80.2f, 0.25f);
        int sum = 0;
        for (unsigned char v : k.descriptor) sum += v;
        EXPECT_GT(sum, 0);
    }
    EXPECT_EQ(blobs, 1);
}

TEST(SimHessianDetector, DescriptorBytesMatchTheDescriptorOfThePatch) {
    cv::Mat img(120, 120, CV_32F, cv::Scalar(100.0f));
    addBlob(img, 60.0f, 61.0f, 3.0f, 80.0f);
    addBlob(img, 66.0f, 58.0f, 1.5f, -50.0f);
    SimHessianDetector det = makeDetector(img);
    det.detectPyramidKeypoints(img);
    ASSERT_FALSE(det.keypoints.empty());
    SimShape shape(41, 5.196152f);
    SIFTDescriptor sift(4, 8, 0.2f, 41);
    for (const Keypoint& k : det.keypoints) {
        // Resampling from the record's own x, y and s shows that they are the exact values the
        // detector described with.
        ASSERT_FALSE(shape.normalize(img, k.x, k.y, k.s));
        // This normalises shape.patch in place, which does no harm as the next normalize call
        // fills the patch again. The resulting entries are whole numbers up to 255, so storing
        // them as bytes loses nothing and they can be compared exactly.
        sift.computeSiftDescriptor(shape.patch);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(k.descriptor[i], sift.vec[i]) << i;
    }
}

// detectPyramidKeypoints describes on all cores; describing each keypoint as the
// pyramid reports it must give the same records, bit for bit, and the same
// scratch buffers.
TEST(SimHessianDetector, ParallelDescribingEqualsDescribingOneByOne) {
    const cv::Mat img = blurredNoise(11);
    SimHessianDetector parallel = makeDetector(img);
    parallel.detectPyramidKeypoints(img);
    SimHessianDetector oneByOne = makeDetector(img);
    // The qualified call bypasses the override and runs the base class search, which reports each
    // keypoint to the callback for describing at once.
    oneByOne.HessianDetector::detectPyramidKeypoints(img);
    ASSERT_GT(oneByOne.keypoints.size(), 50u);
    ASSERT_EQ(parallel.keypoints.size(), oneByOne.keypoints.size());
    for (size_t k = 0; k < oneByOne.keypoints.size(); ++k) {
        const Keypoint& a = parallel.keypoints[k];
        const Keypoint& b = oneByOne.keypoints[k];
        // Compares the raw bytes from the start of the record to the end of descriptor.
        // descriptorRow is left out, as a matrix header cannot be compared this way, and is
        // checked separately.
        ASSERT_EQ(std::memcmp(&a, &b, offsetof(Keypoint, descriptor) + sizeof(a.descriptor)), 0) << "keypoint " << k;
        EXPECT_TRUE(a.descriptorRow.empty());
    }
    // The detector's own patch and descriptor must end in the same state either way, so code that
    // reads them after a run does not depend on how the work was shared out.
    EXPECT_EQ(cv::norm(parallel.patch, oneByOne.patch, cv::NORM_INF), 0.0);
    EXPECT_EQ(parallel.siftDescriptor.vec, oneByOne.siftDescriptor.vec);
    EXPECT_EQ(cv::norm(parallel.siftDescriptor.ori, oneByOne.siftDescriptor.ori, cv::NORM_INF), 0.0);
}

// A cap keeps the strongest keypoints, described as without the cap and in
// detection order; every keypoint left out is at most as strong as the kept.
TEST(SimHessianDetector, CapKeepsTheStrongestInDetectionOrder) {
    const cv::Mat img = blurredNoise(17);
    SimHessianDetector all = makeDetector(img);
    all.detectPyramidKeypoints(img);
    // More than the largest cap of 100, so every cap below really has to drop keypoints.
    ASSERT_GT(all.keypoints.size(), 120u);
    for (const int cap : {1, 40, 100}) {
        SimHessianDetector capped = makeDetector(img);
        capped.maxKeypoints = cap;
        capped.detectPyramidKeypoints(img);
        ASSERT_EQ(capped.keypoints.size(), size_t(cap));
        size_t next = 0;
        float weakestKept = INFINITY;
        std::vector<bool> keptFlags(all.keypoints.size(), false);
        for (const Keypoint& k : capped.keypoints) {
            // next only moves forward, so finding each kept record also proves the order. If the
            // kept ones are records 3 and 7, next stops at 3, steps to 4 and stops at 7; a record
            // out of order would send it to the end of the list.
            while (next < all.keypoints.size() &&
                   std::memcmp(&all.keypoints[next], &k, offsetof(Keypoint, descriptor) + sizeof(k.descriptor)) != 0)
                ++next;
            ASSERT_LT(next, all.keypoints.size()) << "cap " << cap << ": a kept keypoint is missing or out of order";
            keptFlags[next++] = true;
            // Strength is the magnitude of the response, so a strong negative one ranks as high as
            // a positive one.
            weakestKept = std::min(weakestKept, std::fabs(k.response));
        }
        for (size_t i = 0; i < all.keypoints.size(); ++i) {
            if (!keptFlags[i]) {
                // Equality is allowed because keypoints of equal strength may fall on either side
                // of the cap.
                EXPECT_LE(std::fabs(all.keypoints[i].response), weakestKept) << "cap " << cap << ", " << i;
            }
        }
    }
}

// Searched at half size, a blob is found where it is in the full image and at
// about its full-size scale; at or below the limit nothing changes.
TEST(SimHessianDetector, HalfSizeSearchMapsBlobsBackToTheFullImage) {
    cv::Mat img(200, 200, CV_32F, cv::Scalar(128.0f));
    addBlob(img, 101.3f, 87.6f, 6.0f, 80.0f);
    // Returns a pointer into the detector's keypoint list, valid only while that list is
    // unchanged, or null when the list is empty.
    const auto nearest = [](const SimHessianDetector& d) {
        const Keypoint* best = nullptr;
        for (const Keypoint& k : d.keypoints)
            if (!best || std::hypot(k.x - 101.3f, k.y - 87.6f) < std::hypot(best->x - 101.3f, best->y - 87.6f))
                best = &k;
        return best;
    };
    SimHessianDetector full = makeDetector(img);
    full.detectPyramidKeypoints(img);
    SimHessianDetector half = makeDetector(img);
    // The image has 40000 pixels, above this limit of 10000, so it is searched at 100 x 100.
    half.halfAbovePixels = 100 * 100;
    half.detectPyramidKeypoints(img);
    const Keypoint* a = nearest(full);
    const Keypoint* b = nearest(half);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(b->x, 101.3f, 1.0f);
    EXPECT_NEAR(b->y, 87.6f, 1.0f);
    // Without the mapping back to full size this ratio would be near 0.5 and the position near
    // (51, 44).
    EXPECT_NEAR(b->s / a->s, 1.0f, 0.2f) << "full " << a->s << ", half " << b->s;

    SimHessianDetector atLimit = makeDetector(img);
    // Exactly the pixel count of the image: the limit must be exceeded before the search is
    // halved.
    atLimit.halfAbovePixels = 200 * 200;
    atLimit.detectPyramidKeypoints(img);
    ASSERT_EQ(atLimit.keypoints.size(), full.keypoints.size());
    for (size_t k = 0; k < full.keypoints.size(); ++k)
        EXPECT_EQ(std::memcmp(&atLimit.keypoints[k], &full.keypoints[k],
                              offsetof(Keypoint, descriptor) + sizeof(Keypoint::descriptor)),
                  0)
            << k;
}

// A detector kept from image to image, as the frame detector keeps it, gives
// each image the records a fresh detector gives, also when the size changes
// and with a cap.
TEST(SimHessianDetector, ReusedDetectorEqualsAFreshOne) {
    cv::Mat small;
    cv::resize(blurredNoise(23), small, cv::Size(200, 150), 0.0, 0.0, cv::INTER_AREA);
    // Large, small, large: state kept between runs has to cope with both a shrinking and a growing
    // image.
    const std::vector<cv::Mat> images = {blurredNoise(21), small, blurredNoise(22)};
    SimHessianDetector reused = makeDetector(images[0]);
    reused.maxKeypoints = 60;
    for (size_t i = 0; i < images.size(); ++i) {
        SimHessianDetector fresh = makeDetector(images[i]);
        fresh.maxKeypoints = reused.maxKeypoints;
        fresh.detectPyramidKeypoints(images[i]);
        // The detector holds the image given at construction, so reuse means replacing it and
        // emptying the keypoint list before the next run. Both steps belong to the caller.
        reused.image = images[i];
        reused.keypoints.clear();
        reused.detectPyramidKeypoints(images[i]);
        ASSERT_GT(fresh.keypoints.size(), 30u) << "image " << i;
        ASSERT_EQ(reused.keypoints.size(), fresh.keypoints.size()) << "image " << i;
        for (size_t k = 0; k < fresh.keypoints.size(); ++k)
            ASSERT_EQ(std::memcmp(&reused.keypoints[k], &fresh.keypoints[k],
                                  offsetof(Keypoint, descriptor) + sizeof(Keypoint::descriptor)),
                      0)
                << "image " << i << ", keypoint " << k;
        EXPECT_EQ(reused.siftDescriptor.vec, fresh.siftDescriptor.vec) << "image " << i;
    }
}
