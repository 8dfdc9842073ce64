// The fusion core's members and operations in the forms the server loop uses.
#include <array>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "src/core.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;
using quorum_test::rectBox;

// These checks run at compile time. decltype of a member named this way gives its declared type
// exactly, so another container, a reference or an added const stops the build instead of failing
// a test.
static_assert(std::is_same_v<decltype(Core::boxes), std::vector<BBox>>);
static_assert(std::is_same_v<decltype(Core::fot), FoTTracker>);
static_assert(std::is_same_v<decltype(Core::colorTracker), ColorTracker>);
static_assert(std::is_same_v<decltype(Core::kcf), KCF_Tracker>);
static_assert(std::is_same_v<decltype(Core::hmm), HMMclass>);
static_assert(std::is_same_v<decltype(Core::detector), Detector>);
static_assert(std::is_same_v<decltype(Core::templateSize), std::array<int, 2>>);
static_assert(std::is_same_v<decltype(Core::grayTemplate), cv::Mat>);
static_assert(std::is_same_v<decltype(Core::colorHist), Histogram>);
// declval stands in for a Core and a frame without constructing either. The call has to accept a
// non-const cv::Mat lvalue and return a BBox by value; returning a reference would not match.
static_assert(std::is_same_v<decltype(std::declval<Core&>().track(std::declval<cv::Mat&>())), BBox>);

// Members are laid out in declaration order, so their addresses rise with it.
template <typename A, typename B>
bool before(const A& a, const B& b)
{
    // Pointers to different types can't be compared directly, so both addresses are taken as const
    // char*.
    return reinterpret_cast<const char*>(&a) < reinterpret_cast<const char*>(&b);
}

TEST(CoreInterface, MembersInitTrackAndExtractHist)
{
    srand(3);
    // A local generator with a fixed seed fills the frame, so its noise is the same in every run.
    cv::RNG rng(5);
    cv::Mat frame(120, 160, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 1.5);

    auto core = std::make_unique<Core>();
    EXPECT_TRUE(core->boxes.empty());
    EXPECT_TRUE(core->grayTemplate.empty());
    EXPECT_EQ(core->colorHist.binsPerDim, 16);
    EXPECT_EQ(core->colorHist.valueRange, 256);
    // Each check links one member to the next, so the eight together fix the order of all nine.
    EXPECT_TRUE(before(core->boxes, core->fot));
    EXPECT_TRUE(before(core->fot, core->colorTracker));
    EXPECT_TRUE(before(core->colorTracker, core->kcf));
    EXPECT_TRUE(before(core->kcf, core->hmm));
    EXPECT_TRUE(before(core->hmm, core->detector));
    EXPECT_TRUE(before(core->detector, core->templateSize));
    EXPECT_TRUE(before(core->templateSize, core->grayTemplate));
    EXPECT_TRUE(before(core->grayTemplate, core->colorHist));

    BBox box = rectBox(50, 30, 40, 40);
    Properties properties;
    CoutCapture quiet;
    core->init(frame, box, properties);
    std::array<int, 2> size = core->templateSize;
    EXPECT_EQ(size[0], 20);
    EXPECT_EQ(size[1], 20);
    // The frame has three channels, the template one, and its size has to agree with templateSize.
    cv::Mat tmpl = core->grayTemplate;
    EXPECT_EQ(tmpl.size(), cv::Size(20, 20));
    EXPECT_EQ(tmpl.type(), CV_8UC1);

    // This is the frame init was given, so the target has not moved. The four boxes are the
    // detection's and one for each of the three trackers.
    BBox out = core->track(frame);
    EXPECT_FALSE(out.isNull());
    std::vector<BBox> boxes = core->boxes;
    EXPECT_EQ(boxes.size(), 4u);

    std::vector<cv::Mat> planes;
    cv::split(frame, planes);
    Histogram hist = core->extractHist(planes[0], planes[1], planes[2], box);
    EXPECT_GT(hist.computeSimilarity(&core->colorHist), 0.0);
}

}  // namespace
