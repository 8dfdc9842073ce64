// Every bad input to quorum::Tracker gives a typed error naming what was
// wrong, and leaves the tracker usable.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "quorum/tracker.h"

namespace {

using Code = quorum::Error::Code;
using Vertices = std::vector<cv::Point2d>;

// A textured frame the tracker can start on.
cv::Mat texture(cv::Size size = {160, 120}, int type = CV_8UC3)
{
    cv::Mat frame(size, type);
    // The fixed seed makes two calls with the same size and type return identical pixels, which
    // the tests comparing two trackers or two frames rely on.
    cv::RNG rng(7);
    // The upper bound is exclusive, so 8-bit samples cover 0 to 255.
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// Spans x 40 to 90 and y 30 to 70, well inside the default 160x120 texture, so a case that uses it
// fails for its other argument.
const cv::Rect2d kBox(40, 30, 50, 40);

struct BadCall {
    const char* name;
    std::function<void(quorum::Tracker&)> call;
    Code code;
    const char* message;  // part of what() that names the fault
    // GoogleTest finds this by argument lookup and prints the case name instead of the bytes of
    // the struct.
    friend void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }
};

class TrackerBadInput : public ::testing::TestWithParam<BadCall> {};

TEST_P(TrackerBadInput, ThrowsATypedErrorNamingTheFault)
{
    const BadCall& c = GetParam();
    quorum::Tracker tracker;
    try {
        c.call(tracker);
        // Reached only if the call returned normally. An exception of another type passes the
        // handler below and is reported by GoogleTest as a failure.
        FAIL() << "no error";
    } catch (const quorum::Error& e) {
        EXPECT_EQ(e.code(), c.code);
        // A substring match, so a case may quote just the telling part: "no area" serves three of
        // them.
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// The init here has to succeed, since the cases built on it are about the update; the first frame
// is 160x120 with 3 channels.
void initThen(quorum::Tracker& t, const cv::Mat& next)
{
    t.init(texture(), kBox);
    t.update(next);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each case breaks one thing and keeps the rest valid. The box of negative size, (90, 70, -50,
// -40), covers the same area as kBox once its corners are swapped, so it shows that such a box is
// refused and not normalised. A width of 0.9 is above zero yet still counts as no area. The 80x60
// frame differs from the first in size alone, the grey one in channels alone. The last argument
// turns the case names into test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerBadInput,
    ::testing::Values(
        BadCall{"empty_frame", [](quorum::Tracker& t) { t.init(cv::Mat(), kBox); }, Code::InvalidFrame, "init: frame is empty"},
        BadCall{"sixteen_bit_frame", [](quorum::Tracker& t) { t.init(texture({160, 120}, CV_16UC3), kBox); },
                Code::InvalidFrame, "frame has depth CV_16U, expected 8-bit (CV_8U)"},
        BadCall{"float_frame", [](quorum::Tracker& t) { t.init(texture({160, 120}, CV_32FC1), kBox); }, Code::InvalidFrame,
                "frame has depth CV_32F"},
        BadCall{"four_channel_frame", [](quorum::Tracker& t) { t.init(texture({160, 120}, CV_8UC4), kBox); },
                Code::InvalidFrame, "frame has 4 channels, expected 1 (grey) or 3 (BGR)"},
        BadCall{"two_channel_frame", [](quorum::Tracker& t) { t.init(texture({160, 120}, CV_8UC2), kBox); },
                Code::InvalidFrame, "frame has 2 channels"},
        BadCall{"box_without_width", [](quorum::Tracker& t) { t.init(texture(), cv::Rect2d(40, 30, 0, 40)); },
                Code::InvalidBox, "no area"},
        BadCall{"box_narrower_than_a_pixel", [](quorum::Tracker& t) { t.init(texture(), cv::Rect2d(40, 30, 0.9, 40)); },
                Code::InvalidBox, "no area"},
        BadCall{"box_of_negative_size", [](quorum::Tracker& t) { t.init(texture(), cv::Rect2d(90, 70, -50, -40)); },
                Code::InvalidBox, "negative width or height"},
        BadCall{"box_with_nan", [](quorum::Tracker& t) { t.init(texture(), cv::Rect2d(kNaN, 30, 50, 40)); }, Code::InvalidBox,
                "non-finite"},
        BadCall{"box_of_infinite_width", [](quorum::Tracker& t) { t.init(texture(), cv::Rect2d(40, 30, kInf, 40)); },
                Code::InvalidBox, "non-finite"},
        BadCall{"box_off_the_image", [](quorum::Tracker& t) { t.init(texture(), cv::Rect2d(500, 400, 50, 40)); },
                Code::InvalidBox, "outside the image"},
        BadCall{"polygon_of_two_vertices", [](quorum::Tracker& t) { t.init(texture(), Vertices{{10, 10}, {50, 50}}); },
                Code::InvalidBox, "polygon has 2 vertices"},
        BadCall{"collinear_polygon", [](quorum::Tracker& t) { t.init(texture(), Vertices{{10, 10}, {30, 30}, {50, 50}, {70, 70}}); },
                Code::InvalidBox, "no area"},
        BadCall{"update_before_init", [](quorum::Tracker& t) { t.update(texture()); }, Code::NotInitialized,
                "update: the tracker has not been initialised"},
        BadCall{"frame_of_another_size", [](quorum::Tracker& t) { initThen(t, texture({80, 60})); }, Code::FrameMismatch,
                "update: frame is 80x60 with 3 channels, the first frame was 160x120 with 3 channels"},
        BadCall{"grey_frame_after_colour", [](quorum::Tracker& t) { initThen(t, texture({160, 120}, CV_8UC1)); },
                Code::FrameMismatch, "frame is 160x120 with 1 channel, the first frame was 160x120 with 3 channels"},
        BadCall{"empty_frame_after_init", [](quorum::Tracker& t) { initThen(t, cv::Mat()); }, Code::InvalidFrame,
                "update: frame is empty"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

TEST(TrackerBadInput, AFailedInitLeavesTheTrackerUninitialised)
{
    quorum::Tracker tracker;
    // The frame is good and the box lies wholly beyond 160x120, so init fails on its second
    // argument after being given a usable image.
    EXPECT_THROW(tracker.init(texture(), cv::Rect2d(500, 400, 50, 40)), quorum::Error);
    EXPECT_FALSE(tracker.initialized());
    EXPECT_THROW(tracker.update(texture()), quorum::Error);
}

TEST(TrackerBadInput, ARejectedFrameLeavesTheTrackerAsItWas)
{
    // The second tracker is the control: it gets the same init but never sees the rejected frame.
    quorum::Tracker tracker, untouched;
    const cv::Mat first = texture();
    tracker.init(first, kBox);
    untouched.init(first, kBox);
    EXPECT_THROW(tracker.update(texture({80, 60})), quorum::Error);
    EXPECT_TRUE(tracker.initialized());
    // Both trackers now take the same good frame, so a trace left by the rejected one would show
    // up as a different result.
    const quorum::Result a = tracker.update(first), b = untouched.update(first);
    EXPECT_TRUE(a.found);
    // Compared exactly, without a tolerance, which also requires two trackers with equal input to
    // give equal output.
    EXPECT_EQ(a.polygon, b.polygon);
}

TEST(Tracker, AcceptsGreyFramesAndViewsIntoLargerImages)
{
    const cv::Mat big = texture({320, 240}, CV_8UC1);
    // Rows of the view hold 160 bytes but start 320 bytes apart, so code that ignores the row step
    // would read the wrong pixels. kBox is in the view's coordinates, not those of the larger
    // image.
    const cv::Mat view = big(cv::Rect(20, 10, 160, 120));  // not continuous
    // Guards the premise: with a continuous matrix the rest would pass without testing row steps.
    ASSERT_FALSE(view.isContinuous());
    quorum::Tracker tracker;
    tracker.init(view, kBox);
    const quorum::Result r = tracker.update(view);
    EXPECT_TRUE(r.found);
    EXPECT_GE(r.confidence, 0.0);
    EXPECT_LE(r.confidence, 1.0);
    // A still frame: the box stays where it was, within a pixel.
    EXPECT_NEAR(r.box.x, kBox.x, 1.0);
    EXPECT_NEAR(r.box.y, kBox.y, 1.0);
    EXPECT_NEAR(r.box.width, kBox.width, 1.0);
    EXPECT_NEAR(r.box.height, kBox.height, 1.0);
}

}  // namespace
