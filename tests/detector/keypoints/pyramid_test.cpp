// Tests of the pyramid (detector).
#include "src/detector/keypoints/pyramid.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Four floats and an int, laid out without padding on the usual platforms. The vectorised test
// compares arrays of Found with memcmp, so a member that brings in padding would make that
// comparison unreliable.
struct Found {
    float x, y, s;
    int type;
    float response;
};

struct Recorder : HessianKeypointCallback {
    std::vector<Found> found;
    void onHessianKeypointDetected(const cv::Mat&, float x, float y, float s, float, int type,
                                   float response) override {
        found.push_back({x, y, s, type, response});
    }
};

// Grey 128 background with a Gaussian blob of the given amplitude and sigma.
cv::Mat blobImage(int size, float cx, float cy, float sigma, float amplitude) {
    cv::Mat img(size, size, CV_32F);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            // cx goes with the column and cy with the row, matching the x and y of a reported
            // keypoint. A negative amplitude gives a dark blob: -90 takes the centre from 128 down
            // to 38.
            const float d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
            img.at<float>(r, c) = 128.0f + amplitude * std::exp(-d2 / (2.0f * sigma * sigma));
        }
    return img;
}

// Second moment of an image about its centroid, per axis.
double spreadVariance(const cv::Mat& img) {
    // Only the column direction is measured. Dividing by the total makes the result independent of
    // the brightness, but the image must not sum to zero.
    double total = 0, mx = 0;
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            total += img.at<float>(r, c);
            mx += c * img.at<float>(r, c);
        }
    mx /= total;
    double var = 0;
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) var += (c - mx) * (c - mx) * img.at<float>(r, c);
    return var / total;
}

}  // namespace

TEST(HessianDetector, LimitsFollowTheSettings) {
    HessianDetector det{HessianSettings{}};
    EXPECT_FLOAT_EQ(det.edgeScoreLimit, 12.1f);
    EXPECT_FLOAT_EQ(det.finalLimit, 11.650844f);
    EXPECT_FLOAT_EQ(det.positiveLimit, 9.320675f);
    EXPECT_FLOAT_EQ(det.negativeLimit, -9.320675f);

    // 0.8 scales the squared threshold; 0.8f * t * t would round to 0.800320089 here.
    HessianSettings par;
    par.responseThreshold = 1.0002f;
    const HessianDetector other{par};
    // Exact comparison is needed: the two candidate values are neighbouring floats, and
    // EXPECT_FLOAT_EQ, which accepts a distance of four, would let the wrong rounding pass.
    EXPECT_EQ(other.positiveLimit, 0.800320029f);
    EXPECT_EQ(other.negativeLimit, -0.800320029f);
}

TEST(HessianDetector, UniformImageHasNoKeypoints) {
    HessianDetector det{HessianSettings{}};
    Recorder rec;
    det.keypointCallback = &rec;
    // A flat image has zero second derivatives, so its response stays at 0, inside both limits.
    // The empty image on the next line must simply produce no report.
    det.detectPyramidKeypoints(cv::Mat(120, 160, CV_32F, cv::Scalar(77.0f)));
    det.detectPyramidKeypoints(cv::Mat());
    EXPECT_TRUE(rec.found.empty());
}

// The blurred levels of an octave have sigma 1.6 * 2^(k/3); a delta image blurred
// from the first level (taken as sigma 1.6) spreads by sigma_k^2 - 1.6^2.
TEST(HessianDetector, OctaveLevelSigmas) {
    HessianDetector det{HessianSettings{}};
    // An odd side puts the single bright pixel exactly in the middle, and 40 pixels on each side
    // leave room for the widest blur.
    cv::Mat delta = cv::Mat::zeros(81, 81, CV_32F);
    delta.at<float>(40, 40) = 1000.0f;
    cv::Mat next;
    det.detectOctaveKeypoints(delta, 1.0f, next);
    const double base2 = 1.6 * 1.6;
    const double lowerSigma = 3.2000003, levelSigma = 4.0317478;
    // After the search the two members hold the last two levels of the octave. The expected
    // variances are 3.2^2 - 1.6^2 = 7.68 and 4.03^2 - 1.6^2 = 13.7, each allowed 2 percent for the
    // sampled and cut-off kernel.
    EXPECT_NEAR(spreadVariance(det.lowerLevelImage), lowerSigma * lowerSigma - base2, 0.02 * 7.68);
    EXPECT_NEAR(spreadVariance(det.levelImage), levelSigma * levelSigma - base2, 0.02 * 13.7);
    // The next octave starts from the level of sigma 3.2, decimated.
    EXPECT_EQ(next.size(), cv::Size(40, 40));
}

// The level scales are carried in double from the float step, so the octave's
// blurs are 0.7664210 sigma for sigma 1.6, 2.0158737, 2.5398419, 3.2000003,
// each rounded to float once; the chain must match bit for bit.
TEST(HessianDetector, OctaveBlursFollowTheLevelScales) {
    const float levelSigmas[] = {1.6f, 2.0158737f, 2.5398419f, 3.2000003f, 4.0317478f};
    const float step = std::pow(2.0f, 1.0f / 3.0f);
    // The start value is the float 1.6f widened to double; the double 1.6 differs from it in the
    // last digits and could change a rounded level.
    double sigma = 1.6f;
    for (float expected : levelSigmas) {
        EXPECT_EQ(static_cast<float>(sigma), expected);
        sigma *= step;
    }
    cv::Mat img(40, 44, CV_32F);
    cv::RNG(11).fill(img, cv::RNG::UNIFORM, 0.0f, 255.0f);
    HessianDetector det{HessianSettings{}};
    cv::Mat next;
    det.detectOctaveKeypoints(img, 1.0f, next);
    // Variances add under blurring, so going from sigma to step * sigma takes a blur of sigma *
    // sqrt(step^2 - 1). With step = 2^(1/3) the root is 0.766421, which makes the first blur about
    // 1.2263.
    const float blurFactor = std::sqrt(step * step - 1.0f);
    cv::Mat chain = img;
    sigma = 1.6f;
    for (int level = 0; level < 4; ++level) {
        chain = gaussianBlur(chain, static_cast<float>(blurFactor * sigma));
        sigma *= step;
        // The third blur reaches sigma 3.2, twice the base. Halving the image brings that back to
        // 1.6 in the new pixels, so the next octave starts at the same sigma as this one.
        if (level == 2) {
            const cv::Mat half = halfImage(chain);
            EXPECT_EQ(cv::norm(next, half, cv::NORM_INF), 0.0);
        }
    }
    EXPECT_EQ(cv::norm(det.levelImage, chain, cv::NORM_INF), 0.0);
}

TEST(HessianDetector, OctavesSearchedFollowTheImageSize) {
    struct Case {
        int side;
        cv::Size lastSearched; // size of the last octave's visited map
    };
    // With the default border of 5 an octave is searched only if its side is above 12. Side 25
    // halves to 12 and stops after one octave, while 26 halves to 13 and gets a second. For side
    // 12 the visited map is never allocated.
    for (const Case& c : {Case{12, cv::Size()}, Case{13, cv::Size(13, 13)}, Case{25, cv::Size(25, 25)},
                          Case{26, cv::Size(13, 13)}}) {
        HessianDetector det{HessianSettings{}};
        det.detectPyramidKeypoints(blobImage(c.side, c.side / 2.0f, c.side / 2.0f, 2.0f, 80.0f));
        EXPECT_EQ(det.visited.size(), c.lastSearched) << "side " << c.side;
    }
}

TEST(HessianDetector, BlobsFoundAtTheirCentres) {
    struct Case {
        float amplitude;
        int type;
    };
    for (const Case& c : {Case{90.0f, 0}, Case{-90.0f, 1}}) {
        // Reset for each amplitude, since the reported scale has to grow with sigma only within
        // one series of blobs.
        float lastScale = 0.0f;
        for (float sigma : {2.5f, 4.0f, 6.0f}) {
            // Fractional and unequal coordinates, so that a missing sub-pixel step or swapped axes
            // would miss the 0.25 tolerance.
            const float cx = 60.3f, cy = 57.6f;
            HessianDetector det{HessianSettings{}};
            Recorder rec;
            det.keypointCallback = &rec;
            det.detectPyramidKeypoints(blobImage(120, cx, cy, sigma, c.amplitude));
            int blobs = 0;
            for (const Found& f : rec.found) {
                // Type 2 marks a negative response, a saddle. Such points may turn up around a
                // blob and do not count as one.
                if (f.type == 2) continue;
                ++blobs;
                EXPECT_EQ(f.type, c.type);
                EXPECT_NEAR(f.x, cx, 0.25f) << "sigma " << sigma;
                EXPECT_NEAR(f.y, cy, 0.25f) << "sigma " << sigma;
                EXPECT_NEAR(f.s, sigma, 0.25f * sigma);
                EXPECT_GT(f.s, lastScale);
                lastScale = f.s;
                EXPECT_GT(f.response, 0.0f);
            }
            // Exactly one report over all levels and octaves: the same blob must not come back at
            // a neighbouring scale.
            EXPECT_EQ(blobs, 1) << "amplitude " << c.amplitude << " sigma " << sigma;
        }
    }
}

// Refinement of one candidate on hand-made responses: a paraboloid with its peak
// at (peakX, 15.2) around the candidate (10, 15), the levels below and above 1 lower.
TEST(HessianDetector, LocalizeFollowsThePeakForFivePasses) {
    struct Case {
        float peakX;
        bool reported;
    };
    // Moving one pixel per pass, five passes stand at columns 10 to 14. The peak at 14.4 is then
    // 0.4 away and the one at 15.3 is 1.3 away, and both are still reported; 15.6 is 1.6 away and
    // is dropped.
    for (const Case& c : {Case{10.3f, true}, Case{14.4f, true}, Case{15.3f, true}, Case{15.6f, false}}) {
        HessianDetector det{HessianSettings{}};
        Recorder rec;
        det.keypointCallback = &rec;
        // No search has run on this detector, so the state that localizeKeypoint reads has to be
        // prepared by hand: three responses, the level image and the visited map.
        det.curResponse.create(30, 30, CV_32F);
        for (int r = 0; r < 30; ++r)
            for (int x = 0; x < 30; ++x)
                det.curResponse.at<float>(r, x) = 40.0f - (x - c.peakX) * (x - c.peakX) - (r - 15.2f) * (r - 15.2f);
        // Lowering both neighbouring levels by the same amount puts the peak in scale exactly on
        // the middle level, which is why the reported scale has to stay at 2.0.
        det.lowResponse = det.curResponse - 1.0f;
        det.highResponse = det.curResponse - 1.0f;
        det.levelImage = cv::Mat::zeros(30, 30, CV_32F);
        det.visited = cv::Mat::zeros(30, 30, CV_8U);
        // The row comes first: 15 is y and 10 is x.
        det.localizeKeypoint(15, 10, 2.0f, 1.0f);
        ASSERT_EQ(rec.found.size(), c.reported ? 1u : 0u) << "peak " << c.peakX;
        if (!c.reported) continue;
        EXPECT_NEAR(rec.found[0].x, c.peakX, 1e-4f);
        EXPECT_NEAR(rec.found[0].y, 15.2f, 1e-4f);
        EXPECT_FLOAT_EQ(rec.found[0].s, 2.0f);
        // The level image is all zero, so its centre is not brighter than its neighbours, and a
        // positive response then counts as type 1.
        EXPECT_EQ(rec.found[0].type, 1);
        // The same position refined again from another level is a duplicate.
        det.localizeKeypoint(15, 10, 2.5f, 1.0f);
        // The visited map is kept between the calls, and the mark set by the first report blocks
        // the second although its scale differs.
        EXPECT_EQ(rec.found.size(), 1u);
    }
}

TEST(HessianDetector, ResponseIsTheScaledHessianDeterminant) {
    // v = x^2 + 3 y^2 + x y: dxx = 2, dyy = 6, dxy = 1, det = 11.
    cv::Mat img(7, 9, CV_32F);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 9; ++c) img.at<float>(r, c) = float(c * c + 3 * r * r + c * r);
    HessianDetector det{HessianSettings{}};
    const cv::Mat res = det.hessianResponse(img, 2.0f);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 9; ++c) {
            // The outermost pixels lack a full 3 x 3 neighbourhood and are set to 0. Inside, the
            // determinant 2 * 6 - 1 * 1 = 11 is multiplied by the square of the argument, 4,
            // giving 44.
            const bool frame = r == 0 || c == 0 || r == 6 || c == 8;
            EXPECT_FLOAT_EQ(res.at<float>(r, c), frame ? 0.0f : 44.0f) << r << "," << c;
        }
}

TEST(HessianDetector, BorderBelowTwoIsAnAssertion) {
    HessianSettings par;
    par.border = 1;
    HessianDetector det{par};
    // The pattern contains the method name and the text of the assertion, so renaming or rewording
    // either breaks the test, and the assertion has to be compiled in. The image must be large
    // enough for a level to be searched at all.
    EXPECT_DEATH(det.detectPyramidKeypoints(cv::Mat::zeros(20, 20, CV_32F)),
                 "findLevelKeypoints.*: Assertion `par.border >= 2' failed");
}

TEST(PyramidHelpers, NeighbourhoodExtremaLetTiesPass) {
    cv::Mat m = (cv::Mat_<float>(3, 3) << 1, 2, 3, 4, 5, 5, 0, 1, 2);
    // The right neighbour is also 5 and does not prevent a maximum. 4.9 fails because the value
    // passed in is what gets compared, not the pixel at the centre.
    EXPECT_TRUE(isMax(5.0f, m, 1, 1, 1));
    EXPECT_FALSE(isMax(4.9f, m, 1, 1, 1));
    // 0 equals the smallest pixel, in the lower left corner, and passes as a tie; 0.5 lies above
    // that pixel and fails.
    EXPECT_TRUE(isMin(0.0f, m, 1, 1, 1));
    EXPECT_FALSE(isMin(0.5f, m, 1, 1, 1));
}

TEST(PyramidHelpers, PointTypeFromTheLevelCurvature) {
    float bright[3] = {1.0f, 3.0f, 1.0f};
    float dark[3] = {3.0f, 1.0f, 3.0f};
    // The pointer goes to the middle element because the left and right neighbours are read
    // through it.
    EXPECT_EQ(getHessianPointType(bright + 1, 5.0f), 0);
    EXPECT_EQ(getHessianPointType(dark + 1, 5.0f), 1);
    // The same bright row gives 2 once the response is negative, so the sign decides before the
    // curvature does.
    EXPECT_EQ(getHessianPointType(bright + 1, -5.0f), 2);
}

TEST(PyramidHelpers, SolveLinear3x3PivotsOnAZeroLeadingEntry) {
    float A[9] = {0, 2, 1, 1, 1, 1, 4, -1, 2};
    const cv::Mat Am(3, 3, CV_32F, A);
    const cv::Mat expected = (cv::Mat_<float>(3, 1) << 1, -2, 3);
    // The product is (-1, 2, 12). The first row starts with 0, so elimination without a row
    // exchange would divide by zero.
    cv::Mat bm = Am * expected;
    float b[3] = {bm.at<float>(0), bm.at<float>(1), bm.at<float>(2)};
    float Acopy[9];
    std::copy(A, A + 9, Acopy);
    solveLinear3x3(Acopy, b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], expected.at<float>(k), 1e-5f) << k;
}

TEST(PyramidHelpers, SingularSystemGivesNoFiniteSolution) {
    // The second row is twice the first, so a pivot becomes zero. solveLinear3x3 returns nothing,
    // which leaves a non-finite entry in b as the only sign that there is no solution.
    float A[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
    float b[3] = {1, 1, 1};
    solveLinear3x3(A, b);
    EXPECT_FALSE(std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]));
}

// The blur is filtered in bands of rows on large images; it must equal one
// blur of the whole image bit for bit.
TEST(PyramidHelpers, BlurEqualsOneWholeImageBlur) {
    cv::RNG rng(5);
    struct Case {
        int rows, cols;
        float sigma;
    };
    for (const Case& c : {Case{480, 640, 1.5198684f}, Case{241, 333, 2.4525f}, Case{60, 1100, 4.3f},
                          Case{13, 13, 1.2262f}}) {
        cv::Mat img(c.rows, c.cols, CV_32F);
        rng.fill(img, cv::RNG::UNIFORM, 0.0f, 255.0f);
        // The kernel side is floor(6 sigma + 1), raised to the next odd number: sigma 1.5198684
        // gives 10 and then 11, while 2.4525 gives 15 and keeps it. It has to match the size used
        // inside gaussianBlur.
        int k = int(std::floor(6.0f * c.sigma + 1.0f));
        k += 1 - k % 2;
        cv::Mat whole;
        cv::GaussianBlur(img, whole, cv::Size(k, k), c.sigma, c.sigma, cv::BORDER_REPLICATE);
        const cv::Mat blurred = gaussianBlur(img, c.sigma);
        ASSERT_EQ(blurred.size(), whole.size());
        // The sizes are asserted first because memcmp reads whole.total() floats from both
        // buffers.
        EXPECT_EQ(std::memcmp(blurred.data, whole.data, whole.total() * sizeof(float)), 0)
            << c.rows << "x" << c.cols << " sigma " << c.sigma;
        cv::Mat inPlace = img.clone();
        gaussianBlurInplace(inPlace, c.sigma);
        EXPECT_EQ(std::memcmp(inPlace.data, whole.data, whole.total() * sizeof(float)), 0);
    }
}

// A view into a larger image is searched as the image it shows: its own border
// is replicated, the pixels around it are never read.
TEST(HessianDetector, ViewIsSearchedAsItsOwnImage) {
    cv::Mat frame(140, 150, CV_32F);
    cv::RNG(3).fill(frame, cv::RNG::UNIFORM, 0.0f, 255.0f);
    const cv::Rect area(10, 12, 120, 110);
    // The blob sits near the upper left corner, so blurring reaches across the edge of the view.
    // Noise from the frame would then change the result if it were read.
    blobImage(120, 14.3f, 16.6f, 2.5f, 90.0f)(cv::Rect(0, 0, 120, 110)).copyTo(frame(area));
    const cv::Mat view = frame(area);
    Recorder fromView, fromCopy;
    HessianDetector det{HessianSettings{}};
    det.keypointCallback = &fromView;
    det.detectPyramidKeypoints(view);
    // The same detector runs both searches, so anything left over from the first that influenced
    // the second would show up as a difference.
    det.keypointCallback = &fromCopy;
    det.detectPyramidKeypoints(view.clone());
    ASSERT_FALSE(fromCopy.found.empty());
    ASSERT_EQ(fromView.found.size(), fromCopy.found.size());
    for (size_t k = 0; k < fromCopy.found.size(); ++k) {
        EXPECT_EQ(fromView.found[k].x, fromCopy.found[k].x) << k;
        EXPECT_EQ(fromView.found[k].y, fromCopy.found[k].y) << k;
        EXPECT_EQ(fromView.found[k].s, fromCopy.found[k].s) << k;
        EXPECT_EQ(fromView.found[k].response, fromCopy.found[k].response) << k;
    }
}

TEST(PyramidHelpers, HalfAndDoubleImage) {
    cv::Mat img(5, 7, CV_32F);
    // Each value spells out its own row and column, so the expectations below tell which input
    // pixels were used.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) img.at<float>(r, c) = float(10 * r + c);
    const cv::Mat half = halfImage(img);
    ASSERT_EQ(half.size(), cv::Size(3, 2));
    // The value is 24, the input pixel at twice the coordinates; averaging a 2 x 2 block would
    // give 29.5. The odd last row and column are dropped.
    EXPECT_FLOAT_EQ(half.at<float>(1, 2), img.at<float>(2, 4));

    const cv::Mat twice = doubleImage(img);
    ASSERT_EQ(twice.size(), cv::Size(14, 10));
    // Even positions copy input (2,3) = 23. Odd ones average the neighbours: 23 and 33 give 28, 23
    // and 24 give 23.5, and all four give 28.5.
    EXPECT_FLOAT_EQ(twice.at<float>(4, 6), 23.0f);
    EXPECT_FLOAT_EQ(twice.at<float>(5, 6), 28.0f);
    EXPECT_FLOAT_EQ(twice.at<float>(4, 7), 23.5f);
    EXPECT_FLOAT_EQ(twice.at<float>(5, 7), 28.5f);
    // The last row and column repeat their only neighbour.
    EXPECT_FLOAT_EQ(twice.at<float>(9, 13), 46.0f);
}

TEST(PyramidHelpers, UpscaledSearchReportsInputPixels) {
    HessianSettings par;
    par.upscale = 1;
    HessianDetector det{par};
    Recorder rec;
    det.keypointCallback = &rec;
    det.detectPyramidKeypoints(blobImage(60, 30.4f, 28.7f, 3.0f, 90.0f));
    ASSERT_FALSE(rec.found.empty());
    // The search runs on the doubled image, where the blob lies near 61, so the position has to be
    // scaled back before it is reported.
    EXPECT_NEAR(rec.found[0].x, 30.4f, 0.3f);
    EXPECT_NEAR(rec.found[0].y, 28.7f, 0.3f);
}

namespace {

// Images whose responses test the vectorised paths: ties from flat steps,
// NaNs, and widths that leave columns to the plain tail.
struct SearchCase {
    const char* name;
    cv::Mat (*make)();
};

cv::Mat blurredNoiseImage(int rows, int cols, uint64 seed) {
    cv::Mat img(rows, cols, CV_32F);
    cv::RNG(seed).fill(img, cv::RNG::UNIFORM, 0.0f, 255.0f);
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.2);
    return img;
}

cv::Mat noiseImage() { return blurredNoiseImage(120, 163, 5); }

// Steps of 16 grey levels: many equal responses side by side.
cv::Mat steppedImage() {
    cv::Mat img = blurredNoiseImage(97, 131, 6);
    // Mat_<float> shares the pixels of img because the element type matches, so the assignment
    // changes img itself. A value of 37.9 becomes 32.
    for (float& v : cv::Mat_<float>(img)) v = 16.0f * std::floor(v / 16.0f);
    return img;
}

cv::Mat imageWithNaNs() {
    cv::Mat img = blurredNoiseImage(90, 117, 7);
    // Set after the blur, so that each NaN stays a single pixel of the input. The last one lands
    // at row 80, column 104, inside the 90 x 117 image.
    for (int k = 0; k < 12; ++k) img.at<float>(7 * k + 3, 9 * k + 5) = std::nanf("");
    return img;
}

class VectorisedSearch : public testing::TestWithParam<SearchCase> {};

}  // namespace

// The vectorised responses and extremum search give what the plain loops
// give, bit for bit.
TEST_P(VectorisedSearch, EqualsThePlainLoops) {
    const cv::Mat img = GetParam().make();
    std::vector<Found> results[2];
    cv::Mat responses[2];
    for (int plain = 0; plain < 2; ++plain) {
        HessianDetector det{HessianSettings{}};
        // Index 0 holds the vectorised run and index 1 the plain one; each gets its own detector,
        // so no state passes between them.
        det.vectorised = plain == 0;
        Recorder rec;
        det.keypointCallback = &rec;
        det.detectPyramidKeypoints(img);
        results[plain] = rec.found;
        responses[plain] = det.hessianResponse(img, 1.7f);
    }
    // Comparing bytes lets a NaN match an identical NaN, which a float comparison would reject,
    // and also tells 0 from -0.
    EXPECT_EQ(std::memcmp(responses[0].data, responses[1].data, img.total() * sizeof(float)), 0);
    // Guards against an empty comparison: a search that reports nothing on both paths would
    // otherwise pass.
    ASSERT_GT(results[1].size(), 10u);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(Found)), 0);
}

// The lambda turns the case name into the suffix of the test name, so names have to be unique and
// made of characters gtest accepts there, without spaces.
INSTANTIATE_TEST_SUITE_P(Images, VectorisedSearch,
                         testing::Values(SearchCase{"Noise", noiseImage}, SearchCase{"Stepped", steppedImage},
                                         SearchCase{"WithNaNs", imageWithNaNs}),
                         [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });
