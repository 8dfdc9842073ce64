// Tests of the kcf tracking (kcf).
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/kcf/kcf.h"
#include "tests/kcf/kcf_test_util.h"

namespace {

using kcftest::rectBox;
using kcftest::texture;

using kcftest::contains;
using kcftest::printed;

double maxDifference(const ComplexMat_<float>& a, const ComplexMat_<float>& b)
{
    double worst = 0;
    for (int c = 0; c < a.n_channels; ++c)
        for (size_t i = 0; i < a.p_data[c].size(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(a.p_data[c][i] - b.p_data[c][i])));
    return worst;
}

// Box of `areaFactor` times the 40 x 40 target's area (stretched in x)
// centred at (cx, cy).
BBox scaled(double areaFactor, float cx = 110, float cy = 105)
{
    const float w = static_cast<float>(40 * areaFactor);
    return rectBox(cx - w / 2, cy - 20, w, 40);
}

// A box whose four corners coincide.
BBox point(float x, float y) { return rectBox(x, y, 0, 0); }

// A 40 x 40 target at (80, 80) of a 200 x 200 frame: area 1600.
class KcfReposition : public testing::Test {
protected:
    void SetUp() override
    {
        frame = texture(200, 200, 7);
        BBox b = rectBox(80, 80, 40, 40);
        printed([&] { kcf.init(frame, b); });
    }
    cv::Mat frame;
    KCF_Tracker kcf;
};

enum class Call { Set, SetSkip, Update };

struct RepositionCase {
    std::string name;
    Call call;
    BBox target;
    bool reinitialises;
};

void PrintTo(const RepositionCase& c, std::ostream* os) { *os << c.name; }

class KcfRepositionRules : public KcfReposition, public testing::WithParamInterface<RepositionCase> {};

TEST_P(KcfRepositionRules, ReinitialiseOnlyOnLargeAreaChanges)
{
    const RepositionCase& p = GetParam();
    BBox b = p.target;
    const std::string out = printed([&] {
        if (p.call == Call::Update)
            kcf.updateTrackerPosition(b, true, frame);
        else
            kcf.setTrackerPosition(b, frame, p.call == Call::SetSkip, 1.0);
    });
    EXPECT_EQ(contains(out, "KCF init : "), p.reinitialises) << out;
    if (p.call != Call::Update) {
        EXPECT_TRUE(contains(out, "KCF REINIT score : ")) << out;
        EXPECT_EQ(contains(out, "KCF SOFT RESET\n"), !p.reinitialises) << out;
    }
    if (p.call == Call::Update && !p.reinitialises) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(kcf.p_center_x, 100);
        EXPECT_EQ(kcf.p_center_y, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Areas, KcfRepositionRules,
    testing::Values(RepositionCase{"SameSizeSoftResets", Call::Set, scaled(1.0), false},
                    RepositionCase{"TwelvePercentReinitialises", Call::Set, scaled(1.12), true},
                    RepositionCase{"SkipAlwaysSoftResets", Call::SetSkip, scaled(3.0), false},
                    RepositionCase{"SkipSoftResetsOnAPoint", Call::SetSkip, point(90, 90), false},
                    RepositionCase{"PointReinitialises", Call::Set, point(90, 90), true},
                    RepositionCase{"FiftyPercentKeepsAll", Call::Update, scaled(1.5), false},
                    RepositionCase{"HalfAreaKeepsAll", Call::Update, scaled(0.66), false},
                    RepositionCase{"SixtyPercentReinitialises", Call::Update, scaled(1.6), true},
                    RepositionCase{"UpdateOnPointReinitialises", Call::Update, point(90, 90), true}),
    [](const testing::TestParamInfo<RepositionCase>& info) { return info.param.name; });

TEST_F(KcfReposition, ReinitialisingOnAPointGivesTheMinimumTarget)
{
    BBox b = point(90, 70);
    printed([&] { kcf.setTrackerPosition(b, frame, false, 1.0); });
    EXPECT_EQ(kcf.p_width, 5);
    EXPECT_EQ(kcf.p_height, 5);
    EXPECT_EQ(kcf.p_center_x, 90);
    EXPECT_EQ(kcf.p_center_y, 70);
    EXPECT_EQ(kcf.p_window_size[0], 12);
}

TEST_F(KcfReposition, UpdateWithoutScaleCheckOnlyMovesTheCentre)
{
    const ComplexMat_<float> model = kcf.p_model_xf;
    BBox b = scaled(2.0, 130, 60);
    EXPECT_EQ(printed([&] { kcf.updateTrackerPosition(b, false, frame); }), "");
    EXPECT_EQ(kcf.p_center_x, 130);
    EXPECT_EQ(kcf.p_center_y, 60);
    EXPECT_EQ(kcf.p_width, 40);
    EXPECT_EQ(maxDifference(model, kcf.p_model_xf), 0.0);
}

TEST_F(KcfReposition, SoftResetWithWeightOneReplacesTheModel)
{
    BBox b = scaled(1.0, 120, 90);
    const std::string out = printed([&] { kcf.setTrackerPosition(b, frame, false, 1.0); });
    EXPECT_EQ(out, "KCF REINIT score : 1\nKCF SOFT RESET\n");
    EXPECT_EQ(kcf.p_center_x, 120);
    EXPECT_EQ(kcf.p_center_y, 90);

    KCF_Tracker fresh;
    printed([&] { fresh.init(frame, b); });
    EXPECT_EQ(maxDifference(kcf.p_model_xf, fresh.p_model_xf), 0.0);
    EXPECT_EQ(maxDifference(kcf.p_model_alphaf, fresh.p_model_alphaf), 0.0);
    EXPECT_EQ(kcf.p_confidence, 1.0);
}

TEST(KcfRepositionHalf, OwnBoxScoresOne)
{
    cv::Mat frame = texture(300, 300, 8);
    KCF_Tracker kcf;
    BBox start = rectBox(90, 80, 120, 110);
    printed([&] { kcf.init(frame, start); });
    ASSERT_TRUE(kcf.p_half_resolution);
    BBox own = kcf.getBBox();
    EXPECT_EQ(printed([&] { kcf.setTrackerPosition(own, frame, false, 1.0); }),
              "KCF REINIT score : 1\nKCF SOFT RESET\n");
    EXPECT_EQ(kcf.p_center_x, 75);
    EXPECT_EQ(kcf.p_center_y, 67.5);
}

TEST(KcfTrack, IdenticalFramesKeepTheTargetWithConfidenceNearOne)
{
    cv::Mat frame = texture(240, 320, 3);
    KCF_Tracker kcf;
    BBox b = rectBox(120, 90, 48, 36);
    printed([&] { kcf.init(frame, b); });
    for (int i = 0; i < 5; ++i) {
        kcf.track(frame);
        EXPECT_EQ(kcf.p_center_x, 144);
        EXPECT_EQ(kcf.p_center_y, 108);
        EXPECT_NEAR(kcf.p_confidence, 1.0, 0.05) << "frame " << i;
    }
}

// Sum of waves whose periods divide `period` in both directions, 0..255.
cv::Mat periodicTexture(int rows, int cols, int period, unsigned seed)
{
    cv::RNG rng(seed);
    cv::Mat sum = cv::Mat::zeros(rows, cols, CV_32F);
    for (int wave = 0; wave < 12; ++wave) {
        const int kx = rng.uniform(-4, 5), ky = rng.uniform(-4, 5);
        const double phase = rng.uniform(0.0, 6.283185307179586);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                sum.at<float>(r, c) +=
                    static_cast<float>(std::sin(6.283185307179586 * (kx * c + ky * r) / period + phase));
    }
    cv::Mat out;
    cv::normalize(sum, out, 0, 255, cv::NORM_MINMAX, CV_8U);
    return out;
}

struct WrapCase {
    std::string name;
    cv::Point motion;  // content motion in pixels
    cv::Point moved;   // expected centre change
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class KcfPeakShift : public testing::TestWithParam<WrapCase> {};

// A 13-pixel target has a 32-pixel window of 8 x 8 cells. On a texture of
// period 32, with the window weights all 1, the response is a cyclic shift
// of the labels, so the peak sits exactly on the motion in cells: index 3 is
// kept, 5 becomes 5 - 8 = -3, and 4 (half the grid) is not wrapped.
TEST_P(KcfPeakShift, PeakPastHalfTheGridIsANegativeShift)
{
    const WrapCase& p = GetParam();
    const cv::Mat world = periodicTexture(256, 256, 32, 4);
    const cv::Rect view(64, 64, 128, 128);
    KCF_Tracker kcf;
    cv::Mat first = world(view).clone();
    BBox b = rectBox(58, 58, 13, 13);
    printed([&] { kcf.init(first, b); });
    ASSERT_EQ(kcf.p_yf.cols, 8);
    ASSERT_EQ(kcf.p_yf.rows, 8);
    kcf.p_cos_window.setTo(1);
    printed([&] { kcf.setTrackerPosition(b, first, true, 1.0); });

    // Content moving by +m is seen through a view moved by -m.
    cv::Mat moved = world(view - p.motion).clone();
    kcf.track(moved);
    EXPECT_EQ(kcf.p_center_x, 64.5 + p.moved.x);
    EXPECT_EQ(kcf.p_center_y, 64.5 + p.moved.y);
}

INSTANTIATE_TEST_SUITE_P(
    Motions, KcfPeakShift,
    testing::Values(WrapCase{"ThreeCellsRight", {12, 0}, {12, 0}}, WrapCase{"ThreeCellsLeft", {-12, 0}, {-12, 0}},
                    WrapCase{"ThreeCellsDown", {0, 12}, {0, 12}}, WrapCase{"ThreeCellsUp", {0, -12}, {0, -12}},
                    WrapCase{"HalfGridIsNotWrapped", {-16, 16}, {16, 16}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

struct MotionCase {
    std::string name;
    cv::Size target;
    std::vector<cv::Point> steps;
    double cell;  // tolerance: one cell, in image pixels
    bool merge = false;  // p_merge_spectra
    bool fastWindow = false;  // p_fast_window
};

void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

class KcfFollows : public testing::TestWithParam<MotionCase> {};

TEST_P(KcfFollows, TexturedTargetMovedByKnownOffsets)
{
    const MotionCase& p = GetParam();
    const cv::Mat background = texture(360, 480, 5);
    const cv::Mat patch = texture(p.target.height, p.target.width, 6);
    cv::Rect where(cv::Point(180, 120), p.target);
    KCF_Tracker kcf;
    kcf.p_merge_spectra = p.merge;
    kcf.p_fast_window = p.fastWindow;
    cv::Mat frame = kcftest::frameWithTarget(background, patch, where);
    BBox b = rectBox(static_cast<float>(where.x), static_cast<float>(where.y), static_cast<float>(where.width),
                 static_cast<float>(where.height));
    printed([&] { kcf.init(frame, b); });
    for (size_t i = 0; i < p.steps.size(); ++i) {
        where += p.steps[i];
        frame = kcftest::frameWithTarget(background, patch, where);
        kcf.track(frame);
        const BBox got = kcf.getBBox();
        const double cx = (got.tl.x + got.br.x) / 2, cy = (got.tl.y + got.br.y) / 2;
        const double tx = where.x + where.width / 2.0, ty = where.y + where.height / 2.0;
        EXPECT_LE(std::abs(cx - tx), p.cell) << "frame " << i + 1 << ": centre " << cx << ", truth " << tx;
        EXPECT_LE(std::abs(cy - ty), p.cell) << "frame " << i + 1 << ": centre " << cy << ", truth " << ty;
        EXPECT_GT(kcf.p_confidence, 0.5) << "frame " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KcfFollows,
    testing::Values(MotionCase{"Small", {40, 40}, {{3, 2}, {5, -4}, {-6, 3}, {0, 7}, {8, 0}, {-2, -9}}, 4},
                    MotionCase{"Wide", {64, 32}, {{-4, 4}, {-7, 1}, {2, -6}, {9, 3}}, 4},
                    MotionCase{"HalfResolution", {120, 100}, {{6, 4}, {-10, 8}, {12, -6}, {-4, -10}}, 8},
                    MotionCase{"SmallMerged", {40, 40}, {{3, 2}, {5, -4}, {-6, 3}, {0, 7}, {8, 0}, {-2, -9}}, 4, true},
                    MotionCase{"HalfResolutionMerged", {120, 100}, {{6, 4}, {-10, 8}, {12, -6}, {-4, -10}}, 8, true},
                    // 31 cells a side widened to 32.
                    MotionCase{"FastWindow", {50, 50}, {{3, 2}, {5, -4}, {-6, 3}, {0, 7}, {8, 0}, {-2, -9}}, 4, true, true}),
    [](const testing::TestParamInfo<MotionCase>& info) { return info.param.name; });

struct OcclusionCase {
    std::string name;
    double relativePeak;  // p_learn_relative_peak
    bool keepsModel;      // while the target is hidden
};

void PrintTo(const OcclusionCase& c, std::ostream* os) { *os << c.name; }

class KcfHiddenTarget : public testing::TestWithParam<OcclusionCase> {};

// A textured target sits still for four frames, then another texture covers
// it for three. Learning from every frame, the model takes in the cover;
// learning only from frames whose peak reaches half the mean, it keeps the
// target's model bit for bit and reports confidence 0 while the target is
// hidden, and learns again once the target is back.
TEST_P(KcfHiddenTarget, LearnsTheCoverOrKeepsTheTarget)
{
    const OcclusionCase& p = GetParam();
    const cv::Mat background = texture(240, 320, 5);
    const cv::Rect where(140, 100, 40, 40);
    const cv::Mat visible = kcftest::frameWithTarget(background, texture(40, 40, 6), where);
    const cv::Mat hidden = kcftest::frameWithTarget(background, texture(40, 40, 9), where);
    KCF_Tracker kcf;
    kcf.p_learn_relative_peak = p.relativePeak;
    BBox b = rectBox(140, 100, 40, 40);
    printed([&] { kcf.init(visible, b); });
    for (int i = 0; i < 4; ++i)
        kcf.track(visible);
    ASSERT_GT(kcf.p_confidence, 0.9);
    const ComplexMat_<float> before = kcf.p_model_xf;
    for (int i = 0; i < 3; ++i) {
        kcf.track(hidden);
        if (p.keepsModel)
            EXPECT_EQ(kcf.p_confidence, 0.0) << "hidden frame " << i;
        else
            EXPECT_GT(kcf.p_confidence, 0.0) << "hidden frame " << i;
    }
    EXPECT_EQ(maxDifference(kcf.p_model_xf, before) == 0, p.keepsModel);
    kcf.track(visible);
    EXPECT_GT(kcf.p_confidence, 0.5) << "the target is back";
    EXPECT_GT(maxDifference(kcf.p_model_xf, before), 0.0) << "and is learnt from";
}

INSTANTIATE_TEST_SUITE_P(Learning, KcfHiddenTarget,
                         testing::Values(OcclusionCase{"EveryFrame", 0, false},
                                         OcclusionCase{"OnlyWherePeakReachesHalfTheMean", 0.5, true}),
                         [](const testing::TestParamInfo<OcclusionCase>& info) { return info.param.name; });

// Summing the cross spectra before one inverse transform is the same kernel
// but for rounding.
class KcfMergedCorrelation : public testing::TestWithParam<bool> {};

TEST_P(KcfMergedCorrelation, MatchesTheChannelByChannelKernel)
{
    const bool autoCorrelation = GetParam();
    const cv::Mat window = KCF_Tracker::cosine_window_function(24, 20);
    std::vector<cv::Mat> x(31), y(31);
    for (int c = 0; c < 31; ++c) {
        texture(20, 24, 40 + c).convertTo(x[c], CV_32F, 1 / 255.0);
        texture(20, 24, 80 + c).convertTo(y[c], CV_32F, 1 / 255.0);
    }
    const ComplexMat_<float> xf = KCF_Tracker::fft2(x, window), yf = KCF_Tracker::fft2(y, window);
    const ComplexMat_<float>& other = autoCorrelation ? xf : yf;
    const ComplexMat_<float> separate = KCF_Tracker::gaussian_correlation(xf, other, 0.5, autoCorrelation, false);
    const ComplexMat_<float> merged = KCF_Tracker::gaussian_correlation(xf, other, 0.5, autoCorrelation, true);
    ASSERT_EQ(merged.n_channels, 1);
    // The kernel's spectrum sums 480 values of at most 1.
    EXPECT_LT(maxDifference(separate, merged), 1e-3) << "auto correlation " << autoCorrelation;
    EXPECT_GT(std::abs(separate.p_data[0][0]), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KcfMergedCorrelation, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Auto" : "Cross"; });

struct ScaleCase {
    std::string name;
    cv::Size start;       // target size in the first frame
    double growth;        // size ratio from one frame to the next
    int frames;
    int every = 1;        // p_scale_every
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class KcfScales : public testing::TestWithParam<ScaleCase> {};

// One texture drawn at a size that changes by a fixed ratio per frame,
// centred on a fixed point of a plain background (a textured static one
// fills most of the window and holds the best peak at the first scale). Searching three scales,
// the box follows the size within 10 % and the centre within a cell of the
// scaled window; at one scale the box keeps its first size, more than 20 %
// off by the last frame.
TEST_P(KcfScales, BoxFollowsAGrowingOrShrinkingTarget)
{
    const ScaleCase& p = GetParam();
    const cv::Mat background(400, 520, CV_8U, cv::Scalar(128));
    const cv::Mat master = texture(100, 100, 12);
    const cv::Point2d centre(260, 200);
    auto frameAt = [&](cv::Size2d size) {
        cv::Mat patch;
        const cv::Size whole(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
        cv::resize(master(cv::Rect(0, 0, 100, static_cast<int>(100 * size.height / size.width))), patch, whole, 0, 0,
                   cv::INTER_LINEAR);
        const cv::Rect where(cv::Point(static_cast<int>(std::lround(centre.x - whole.width / 2.0)),
                                       static_cast<int>(std::lround(centre.y - whole.height / 2.0))),
                             whole);
        return kcftest::frameWithTarget(background, patch, where);
    };
    for (const int scales : {3, 1}) {
        KCF_Tracker kcf;
        kcf.p_scales = scales;
        kcf.p_scale_every = p.every;
        cv::Size2d size(p.start.width, p.start.height);
        BBox b = rectBox(static_cast<float>(centre.x - size.width / 2), static_cast<float>(centre.y - size.height / 2),
                         static_cast<float>(size.width), static_cast<float>(size.height));
        printed([&] { kcf.init(frameAt(size), b); });
        cv::Mat frame;
        for (int i = 1; i <= p.frames; ++i) {
            size *= p.growth;
            frame = frameAt(size);
            kcf.track(frame);
            const BBox got = kcf.getBBox();
            const double width = got.tr.x - got.tl.x, height = got.bl.y - got.tl.y;
            const double error = std::abs(std::log(width / size.width));
            if (scales == 1) {
                EXPECT_NEAR(width, p.start.width, 1e-9) << "frame " << i;
                continue;
            }
            EXPECT_LT(error, std::log(1.1)) << "frame " << i << ": width " << width << ", truth " << size.width;
            EXPECT_NEAR(height / width, size.height / size.width, 0.01) << "frame " << i;
            const double cell = 4 * kcf.p_scale * (kcf.p_half_resolution ? 2 : 1);
            EXPECT_LE(std::abs((got.tl.x + got.br.x) / 2 - centre.x), cell) << "frame " << i;
            EXPECT_LE(std::abs((got.tl.y + got.br.y) / 2 - centre.y), cell) << "frame " << i;
            EXPECT_GT(kcf.p_confidence, 0.5) << "frame " << i;
        }
        if (scales == 1) {
            EXPECT_GT(std::abs(std::log(size.width / p.start.width)), std::log(1.2));
            continue;
        }
        // The rescaled box is the tracker's own size to its re-positioning:
        // handed back, it neither re-initialises nor changes the size.
        const BBox own = kcf.getBBox();
        const double width = kcf.p_width;
        EXPECT_EQ(printed([&] { kcf.updateTrackerPosition(own, true, frame); }), "");
        EXPECT_EQ(printed([&] { kcf.setTrackerPosition(own, frame, false, 1.0); }),
                  "KCF REINIT score : 1\nKCF SOFT RESET\n");
        EXPECT_EQ(kcf.p_width, width);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, KcfScales,
    testing::Values(ScaleCase{"Growing", {60, 48}, 1.02, 15}, ScaleCase{"Shrinking", {90, 72}, 1 / 1.02, 15},
                    ScaleCase{"HalfResolutionGrowing", {120, 96}, 1.02, 15},
                    ScaleCase{"SearchedEverySecondFrame", {60, 48}, 1.02, 15, 2}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

TEST(KcfTrack, TargetLeavingTheImageKeepsFiniteState)
{
    cv::Mat frame = texture(120, 160, 9);
    KCF_Tracker kcf;
    BBox b = rectBox(2, 3, 30, 30);
    printed([&] { kcf.init(frame, b); });
    cv::Mat blank = cv::Mat::zeros(120, 160, CV_8UC3);
    for (int i = 0; i < 3; ++i) {
        kcf.track(frame);
        kcf.track(blank);
    }
    EXPECT_TRUE(std::isfinite(kcf.p_confidence));
    EXPECT_TRUE(std::isfinite(kcf.p_center_x));
    EXPECT_TRUE(std::isfinite(kcf.p_center_y));
}

// A frame that could not be read arrives as an empty matrix: the tracker
// sees an all-zero window instead of ending the process with an exception.
TEST(KcfTrack, EmptyFrameIsAWindowOfZeros)
{
    for (const BBox& b : {rectBox(20, 20, 30, 30), rectBox(10, 10, 120, 100)}) {
        cv::Mat frame = texture(160, 200, 4);
        cv::Mat empty;
        KCF_Tracker kcf;
        BBox target = b;
        printed([&] { kcf.init(frame, target); });
        EXPECT_NO_THROW(kcf.track(empty));
        EXPECT_TRUE(std::isfinite(kcf.p_confidence));
        EXPECT_NO_THROW(printed([&] { kcf.setTrackerPosition(target, empty, true, 1.0); }));
        KCF_Tracker fresh;
        EXPECT_NO_THROW(printed([&] { fresh.init(empty, target); }));
        EXPECT_EQ(fresh.p_confidence, 1.0);
    }
}

TEST(KcfTrack, BeforeInitNothingHappens)
{
    KCF_Tracker kcf;
    cv::Mat frame = texture(50, 50, 1);
    kcf.track(frame);
    EXPECT_EQ(kcf.p_confidence, 0.0);
    EXPECT_EQ(kcf.p_center_x, 0.0);
}

}  // namespace
