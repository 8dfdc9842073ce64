// Tests of the freak (detector).
#include "src/detector/freak.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "src/detector/freak_pairs.h"

namespace {

// The settings the tests share. The pixel counts they expect, such as the 23 pixel border and the
// 22 / 36 scale, rest on the 22.0f given here.
Freak makeFreak() { return Freak(false, true, 22.0f, 4); }

// Smoothed noise, fixed seed, so every pattern point sees a different value.
cv::Mat texture(int rows, int cols, int seed) {
    cv::Mat img(rows, cols, CV_8U);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so 256 lets the full byte range appear.
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.8);
    return img;
}

// Size 7 is the smallest pattern: its border is ceil(22) + 1 = 23 pixels.
cv::KeyPoint smallKeypoint(float x, float y) { return cv::KeyPoint(x, y, 7.0f, 45.0f); }

// Reads the bit of pair n by searching for the byte B and bit g that hold it. Groups of 16 bytes
// hold 128 pairs each, with the bytes in reverse order: pair 0 is bit 0 of byte 15, and pair 200 =
// 128 + 16 * 4 + 8 is bit 4 of byte 23.
bool bitOf(const cv::Mat& descriptors, int row, int n) {
    for (int B = 0; B < 64; ++B)
        for (int g = 0; g < 8; ++g)
            if (128 * (B / 16) + 16 * g + (15 - B % 16) == n)
                return (descriptors.at<unsigned char>(row, B) >> g) & 1;
    // Reached only for n outside 0 ... 511, since the formula gives each number in that range
    // exactly once.
    ADD_FAILURE() << "no bit for pair " << n;
    return false;
}

}  // namespace

TEST(Freak, RowsOf64BytesForKeptKeypoints) {
    const cv::Mat img = texture(200, 240, 1);
    // The size 31 keypoint lies 100 rows from the top and bottom, just clear of the 97 pixels its
    // pattern needs.
    std::vector<cv::KeyPoint> kps = {cv::KeyPoint(120, 100, 31.0f), cv::KeyPoint(60, 70, 12.0f),
                                     smallKeypoint(150, 50)};
    cv::Mat desc;
    makeFreak().compute(img, kps, desc);
    EXPECT_EQ(kps.size(), 3u);
    EXPECT_EQ(desc.rows, 3);
    EXPECT_EQ(desc.cols, 64);
    EXPECT_EQ(desc.type(), CV_8U);
}

TEST(Freak, BorderKeypointsErasedOthersKeptInOrder) {
    // With a border of 23, a small keypoint stays only if 23 < x < 97 and 23 < y < 77. Both limits
    // are strict: x = 23.0 and 97.0 go, 23.5 and 96.9 stay.
    const cv::Mat img = texture(100, 120, 2);
    std::vector<cv::KeyPoint> kps = {
        smallKeypoint(23.0f, 50.0f),  smallKeypoint(23.5f, 50.0f),  smallKeypoint(60.0f, 23.0f),
        smallKeypoint(60.0f, 76.9f),  smallKeypoint(96.9f, 40.0f),  smallKeypoint(97.0f, 40.0f),
        smallKeypoint(60.0f, 77.0f),  smallKeypoint(60.0f, 23.1f),
        cv::KeyPoint(60.0f, 50.0f, 31.0f), // scale 34 needs 97 pixels
    };
    cv::Mat desc;
    makeFreak().compute(img, kps, desc);
    const std::vector<cv::Point2f> kept = {{23.5f, 50.0f}, {60.0f, 76.9f}, {96.9f, 40.0f}, {60.0f, 23.1f}};
    // Fatal, because the loop indexes kps by the positions of kept.
    ASSERT_EQ(kps.size(), kept.size());
    ASSERT_EQ(desc.rows, int(kept.size()));
    for (size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(kps[k].pt, kept[k]) << k;
        // smallKeypoint sets 45 degrees, so 0 shows that compute overwrites the angle of the
        // keypoints it keeps.
        EXPECT_EQ(kps[k].angle, 0.0f);
    }
}

TEST(Freak, NothingToDescribe) {
    const Freak freak = makeFreak();
    // Starts non-empty, so the check below shows that old descriptors are cleared when there are
    // no keypoints.
    cv::Mat desc(3, 3, CV_8U);
    std::vector<cv::KeyPoint> none;
    freak.compute(texture(50, 50, 3), none, desc);
    EXPECT_TRUE(desc.empty());

    std::vector<cv::KeyPoint> kps = {smallKeypoint(5, 5)};
    // An empty image empties the keypoint list too, which keeps it in step with the descriptors.
    freak.compute(cv::Mat(), kps, desc);
    EXPECT_TRUE(desc.empty());
    EXPECT_TRUE(kps.empty());

    // In a 50 pixel image only coordinates between 23 and 27 fit the smallest pattern, so both
    // points go. The result then has no rows but keeps its 64 columns.
    kps = {smallKeypoint(5, 5), smallKeypoint(45, 25)};
    freak.compute(texture(50, 50, 3), kps, desc);
    EXPECT_TRUE(kps.empty());
    EXPECT_EQ(desc.rows, 0);
    EXPECT_EQ(desc.cols, 64);

    // A size of 0 takes the smallest pattern.
    kps = {cv::KeyPoint(25, 25, 0.0f)};
    freak.compute(texture(50, 50, 3), kps, desc);
    EXPECT_EQ(kps.size(), 1u);
    EXPECT_EQ(desc.rows, 1);
}

// Pattern points on a horizontal and a vertical ramp: the box mean is the box
// centre coordinate, so the points' positions and box sizes show.
TEST(Freak, PointIntensitiesFollowThePattern) {
    cv::Mat xRamp(120, 120, CV_8U), yRamp(120, 120, CV_8U);
    for (int r = 0; r < 120; ++r)
        for (int c = 0; c < 120; ++c) {
            xRamp.at<unsigned char>(r, c) = static_cast<unsigned char>(c);
            yRamp.at<unsigned char>(r, c) = static_cast<unsigned char>(r);
        }
    const Freak freak = makeFreak();
    // unit converts pattern units to pixels for the smallest pattern. The outer ring's radius 24
    // plus sigma 12 makes 36 units, or 22 pixels, the reach behind the 23 pixel border.
    const float cx = 60.0f, cy = 55.0f, unit = 22.0f / 36.0f;
    // Six points a ring, 60 degrees apart, are numbered ring by ring: point 7 is the second of
    // ring 1, at 30 + 60 = 90 degrees. Point 42 is the centre.
    struct Case {
        int point;
        double radius, sigma, angleDegrees;
    };
    // Ring 0 starts at 0 degrees, ring 1 at 30; the centre takes ring 6's sigma.
    for (const Case& c : {Case{0, 24, 12, 0}, Case{3, 24, 12, 180}, Case{7, 18, 9, 90}, Case{14, 13, 6.5, 120},
                          Case{36, 3, 1.5, 0}, Case{42, 0, 1.5, 0}}) {
        const double a = c.angleDegrees * CV_PI / 180.0;
        const float px = cx + float(c.radius * std::cos(a) * unit);
        const float py = cy + float(c.radius * std::sin(a) * unit);
        const float s = float(c.sigma * unit);
        // Rounded mean of the coordinates lo ... hi - 1. For lo = 3 and hi = 7 the sum is 9 * 4 /
        // 2 = 18 and (18 + 2) / 4 = 5, so 4.5 rounds up. The product is always even, because its
        // two factors differ in parity, and the halving is exact.
        auto centre = [](float p, float s) {
            const int lo = cvRound(p - s), hi = cvRound(p + s + 1.0f);
            const int area = hi - lo;
            const int sum = (lo + hi - 1) * area / 2;
            return (sum + area / 2) / area;
        };
        std::vector<cv::KeyPoint> kps = {smallKeypoint(cx, cy)};
        cv::Mat values;
        freak.pointIntensities(xRamp, kps, values);
        // cv::Size takes the width first: one row for the keypoint and 43 columns for the pattern
        // points.
        ASSERT_EQ(values.size(), cv::Size(43, 1));
        EXPECT_EQ(values.at<unsigned char>(0, c.point), centre(px, s)) << "point " << c.point;
        freak.pointIntensities(yRamp, kps, values);
        EXPECT_EQ(values.at<unsigned char>(0, c.point), centre(py, s)) << "point " << c.point;
    }
}

TEST(Freak, BitLayoutFollowsThePairTable) {
    const cv::Mat img = texture(160, 160, 4);
    std::vector<cv::KeyPoint> kps = {smallKeypoint(50, 60), cv::KeyPoint(80, 80, 14.0f)};
    const Freak freak = makeFreak();
    cv::Mat values, desc;
    // compute may erase keypoints and resets angles, so it works on a copy and leaves the list for
    // pointIntensities untouched.
    std::vector<cv::KeyPoint> same = kps;
    freak.pointIntensities(img, kps, values);
    freak.compute(img, same, desc);
    ASSERT_EQ(desc.rows, 2);
    for (int row = 0; row < 2; ++row)
        for (int n = 0; n < 512; ++n) {
            // Table entries number the pairs j < i as i * (i - 1) / 2 + j. For entry 4 the loop
            // stops at i = 3, as 3 * 4 / 2 = 6 exceeds 4, and j = 4 - 3 = 1.
            int i = 1;
            while (i * (i + 1) / 2 <= kFreakPairs[n]) ++i;
            const int j = kFreakPairs[n] - i * (i - 1) / 2;
            ASSERT_LT(j, i);
            const bool expected = values.at<unsigned char>(row, i) >= values.at<unsigned char>(row, j);
            ASSERT_EQ(bitOf(desc, row, n), expected) << "pair " << n << " (" << i << "," << j << ")";
        }
    // Ties give 1: a flat image sets every bit.
    std::vector<cv::KeyPoint> flat = {smallKeypoint(50, 60)};
    freak.compute(cv::Mat(120, 120, CV_8U, cv::Scalar(9)), flat, desc);
    // The comparison marks bytes equal to 255, so 64 marks mean that all 512 bits are set.
    EXPECT_EQ(cv::countNonZero(desc == 255), 64);
}

TEST(Freak, TablePairsAreDistinctAndValid) {
    // 43 points form 43 * 42 / 2 = 903 pairs. The range checks in the loop are fatal because the
    // entry then indexes this vector.
    std::vector<bool> seen(903, false);
    for (int n = 0; n < 512; ++n) {
        ASSERT_GE(kFreakPairs[n], 0);
        ASSERT_LT(kFreakPairs[n], 903);
        EXPECT_FALSE(seen[kFreakPairs[n]]) << "pair " << kFreakPairs[n] << " twice";
        seen[kFreakPairs[n]] = true;
    }
}

TEST(Freak, SameContentGivesSameDescriptors) {
    cv::Mat img = texture(200, 260, 5);
    // A copy of one patch elsewhere in the image, and the whole image shifted.
    img(cv::Rect(20, 20, 70, 70)).copyTo(img(cv::Rect(150, 110, 70, 70)));
    // Whole-pixel shifts keep the fractional part of every keypoint position, so the sampling
    // boxes round the same way in both images.
    const int dx = 13, dy = 7;
    cv::Mat shifted(img.rows, img.cols, CV_8U, cv::Scalar(0));
    img(cv::Rect(0, 0, img.cols - dx, img.rows - dy)).copyTo(shifted(cv::Rect(dx, dy, img.cols - dx, img.rows - dy)));

    const Freak freak = makeFreak();
    // The patch moved by (130, 90), and so does the keypoint. Its 23 pixel border stays inside the
    // 70 pixel patch, so nothing around the copy can influence the result.
    std::vector<cv::KeyPoint> copies = {smallKeypoint(55.3f, 55.6f), smallKeypoint(185.3f, 145.6f)};
    cv::Mat desc;
    freak.compute(img, copies, desc);
    ASSERT_EQ(desc.rows, 2);
    EXPECT_EQ(cv::norm(desc.row(0), desc.row(1), cv::NORM_HAMMING), 0.0);

    std::vector<cv::KeyPoint> kps, moved;
    for (float y = 40; y < 140; y += 27)
        for (float x = 40; x < 180; x += 31) {
            // The size depends on the unshifted x in both lists, so partners get the same pattern
            // scale.
            kps.emplace_back(x + 0.25f, y, 9.0f + x / 100);
            moved.emplace_back(x + 0.25f + dx, y + dy, 9.0f + x / 100);
        }
    cv::Mat a, b;
    freak.compute(img, kps, a);
    freak.compute(shifted, moved, b);
    // Rows are compared by index; a keypoint erased in one image only would pair up the wrong
    // ones.
    ASSERT_EQ(a.rows, b.rows);
    ASSERT_GT(a.rows, 10);
    for (int k = 0; k < a.rows; ++k) EXPECT_EQ(cv::norm(a.row(k), b.row(k), cv::NORM_HAMMING), 0.0) << k;
    // Different content differs.
    EXPECT_GT(cv::norm(a.row(0), a.row(1), cv::NORM_HAMMING), 0.0);
}

// Small frames are summed in 32 bits, frames whose sums could pass 2^31 in
// double: a patch at the far corner of a bright 3100x3100 frame (sums past
// 2^31 there) is described as the same patch cut out on its own.
TEST(Freak, LargeFramesDescribeAsSmallOnes) {
    cv::Mat big(3100, 3100, CV_8U);
    cv::RNG rng(9);
    rng.fill(big, cv::RNG::UNIFORM, 200, 256);
    cv::GaussianBlur(big, big, cv::Size(3, 3), 0.8);
    // Confirms that the frame really passes 2^31. Its mean near 227 over 9.61 million pixels gives
    // about 2.19e9.
    ASSERT_GT(cv::sum(big)[0], 2147483648.0);
    const cv::Rect crop(2900, 2900, 200, 200);
    // A clone has storage of its own, so sums over it start at the crop's corner and stay small.
    const cv::Mat small = big(crop).clone();

    // Partner lists: far holds near's positions moved by the crop's origin, with equal sizes. The
    // points keep at least 50 pixels from the crop's edges, because a pattern reaching past them
    // would be erased in the small image alone.
    std::vector<cv::KeyPoint> far, near;
    for (float y = 60; y < 150; y += 29)
        for (float x = 60; x < 150; x += 23) {
            far.emplace_back(x + crop.x + 0.5f, y + crop.y, 9.0f + x / 50);
            near.emplace_back(x + 0.5f, y, 9.0f + x / 50);
        }
    const Freak freak = makeFreak();
    cv::Mat a, b;
    freak.compute(big, far, a);
    freak.compute(small, near, b);
    ASSERT_EQ(a.rows, b.rows);
    ASSERT_GT(a.rows, 10);
    for (int k = 0; k < a.rows; ++k) EXPECT_EQ(cv::norm(a.row(k), b.row(k), cv::NORM_HAMMING), 0.0) << k;
}

TEST(Freak, RejectsWhatItCannotDo) {
    // Each call departs from makeFreak in one argument, the first here and the third below, so the
    // exception is down to that value.
    EXPECT_THROW(Freak(true, true, 22.0f, 4), cv::Exception);
    EXPECT_THROW(Freak(false, true, 5.0f, 4), cv::Exception);
}

namespace {

// Holds a function instead of an image, so the image is made when its test runs and not while the
// tests are being registered.
struct CompareCase {
    const char* name;
    cv::Mat (*make)();
};

cv::Mat smoothNoise() { return texture(180, 220, 12); }

// Eight grey levels: many points of a pattern share a value, so ties decide bits.
cv::Mat fewLevels() {
    cv::Mat img = texture(180, 220, 13);
    // Keeping the top three bits leaves 0, 32, ... 224; 200 becomes 192. The Mat_ header shares
    // img's pixels, so the loop changes img itself.
    for (unsigned char& v : cv::Mat_<unsigned char>(img)) v = static_cast<unsigned char>(v & 0xE0);
    return img;
}

// Black and white squares of 5 pixels: point values near 0 and 255, where a
// signed byte comparison would order them the other way.
cv::Mat extremes() {
    cv::Mat img(180, 220, CV_8U);
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) img.at<unsigned char>(r, c) = ((r / 5 + c / 5) % 2) ? 255 : 3;
    return img;
}

class FreakComparisons : public testing::TestWithParam<CompareCase> {};

}  // namespace

// Thirty-two comparisons at a time give the one-by-one descriptors bit for
// bit, over keypoints of many sizes.
TEST_P(FreakComparisons, EqualThePlainLoop) {
    const cv::Mat img = GetParam().make();
    std::vector<cv::KeyPoint> kps;
    // 11 rows of 13 points make 143 keypoints, with sizes from 8.5 to about 15. Larger patterns
    // near the edge may be erased, hence the looser bound of 50 below.
    for (float y = 30; y < 150; y += 11)
        for (float x = 30; x < 190; x += 13) kps.emplace_back(x + 0.3f, y + 0.6f, 7.0f + (x + y) / 40);
    Freak freak = makeFreak();
    // Copied before the first call, since compute edits its list; both runs must start from the
    // same keypoints.
    std::vector<cv::KeyPoint> plainKps = kps;
    cv::Mat fast, plain;
    freak.compute(img, kps, fast);
    // The one difference between the two runs: same object, image and keypoints, now with the
    // plain comparison loop.
    freak.vectorised = false;
    freak.compute(img, plainKps, plain);
    ASSERT_EQ(fast.size(), plain.size());
    ASSERT_GT(fast.rows, 50);
    for (int k = 0; k < fast.rows; ++k)
        EXPECT_EQ(cv::norm(fast.row(k), plain.row(k), cv::NORM_HAMMING), 0.0) << "keypoint " << k;
}

INSTANTIATE_TEST_SUITE_P(Images, FreakComparisons,
                         testing::Values(CompareCase{"SmoothNoise", smoothNoise}, CompareCase{"FewLevels", fewLevels},
                                         CompareCase{"Extremes", extremes}),
                         [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });
