// Which background the ratio test uses after a detection: the original
// replaces it at once, backgroundOnAccept waits for the detection to be
// accepted, backgroundRefreshFrames keeps the Hessian set's for a while.

#include <array>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/detector.h"
#include "tests/detector/book_scene.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;

bool sameRows(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// The book of vot_book's first frame, moved 120 pixels right and 90 down onto
// another scene: the detector finds it there, near (319, 139).
cv::Mat movedBookScene(const cv::Mat& first)
{
    cv::Mat scene = cv::imread(QUORUM_DATA_DIR "/sequences/otb_motorrolling/00000001.jpg");
    if (scene.empty())
        return scene;
    cv::resize(scene, scene, first.size(), 0, 0, cv::INTER_AREA);
    first(cv::Rect(169, 19, 148, 124)).copyTo(scene(cv::Rect(289, 109, 148, 124)));
    return scene;
}

struct BackgroundCase {
    std::string name;
    bool backgroundOnAccept;
};

class DetectorBackground : public testing::TestWithParam<BackgroundCase> {};

// Until the detection on the moved book's scene is accepted, the first frame's background must stay in use with
// backgroundOnAccept.
TEST_P(DetectorBackground, ChangesOnlyWhenTheDetectionCounts)
{
    const BackgroundCase& c = GetParam();
    cv::Mat first = detectortest::bookFrame(1);
    ASSERT_FALSE(first.empty());
    BBox box = detectortest::bookBox();

    std::srand(1);
    Detector detector;
    detector.backgroundOnAccept = c.backgroundOnAccept;
    {
        CoutCapture quiet;
        detector.init(first, box, 5.0);
    }
    std::vector<cv::Mat> initial;
    for (const cv::Mat& m : detector.bgDescriptors)
        initial.push_back(m.clone());

    cv::Mat scene = movedBookScene(first);
    ASSERT_FALSE(scene.empty());
    BBox found;
    {
        CoutCapture quiet;
        detector.preprocessFrame(scene);
        found = detector.detectObject();
    }
    ASSERT_FALSE(found.isNull());
    ASSERT_NEAR(found.tl.x, 319, 6);
    ASSERT_NEAR(found.tl.y, 139, 6);

    bool unchanged = true;
    for (size_t t = 0; t < initial.size(); ++t)
        unchanged = unchanged && sameRows(detector.bgDescriptors[t], initial[t]);
    EXPECT_EQ(unchanged, c.backgroundOnAccept) << "before the detection is accepted";

    detector.acceptDetection();
    for (size_t t = 0; t < initial.size(); ++t) {
        int outside = 0;
        for (const cv::KeyPoint& k : detector.imgKeypoints[t])
            outside += !found.contains(k.pt);
        EXPECT_EQ(detector.bgDescriptors[t].rows, outside) << "set " << t << ": the accepted detection's background";
    }
}

INSTANTIATE_TEST_SUITE_P(Detector, DetectorBackground,
                         testing::Values(BackgroundCase{"ReplacedAtOnce", false},
                                         BackgroundCase{"ReplacedOnAccept", true}),
                         [](const testing::TestParamInfo<BackgroundCase>& info) { return info.param.name; });

struct RefreshCase {
    std::string name;
    int refreshFrames;         // backgroundRefreshFrames
    bool backgroundOnAccept;
    int detectionsKeepingSet0;  // detections in a row after init that leave set 0's background
};

class DetectorBackgroundRefresh : public testing::TestWithParam<RefreshCase> {};

// Detections on the moved book's scene, one after another: set 0's
// background (a kd-tree index to rebuild) stays the first frame's until
// refreshFrames detector frames have passed, while the ORB-based sets'
// follow every accepted detection.
TEST_P(DetectorBackgroundRefresh, KeepsTheHessianBackgroundForItsFrames)
{
    const RefreshCase& c = GetParam();
    cv::Mat first = detectortest::bookFrame(1);
    ASSERT_FALSE(first.empty());
    BBox box = detectortest::bookBox();
    std::srand(1);
    Detector detector;
    detector.backgroundRefreshFrames = c.refreshFrames;
    detector.backgroundOnAccept = c.backgroundOnAccept;
    {
        CoutCapture quiet;
        detector.init(first, box, 5.0);
    }
    const cv::Mat initial0 = detector.bgDescriptors[0].clone();
    cv::Mat scene = movedBookScene(first);
    ASSERT_FALSE(scene.empty());
    for (int d = 1; d <= c.detectionsKeepingSet0 + 1; ++d) {
        BBox found;
        {
            CoutCapture quiet;
            detector.preprocessFrame(scene);
            found = detector.detectObject();
        }
        ASSERT_FALSE(found.isNull()) << "detection " << d;
        detector.acceptDetection();
        std::array<int, 3> outside{};
        for (size_t t = 0; t < 3; ++t)
            for (const cv::KeyPoint& k : detector.imgKeypoints[t])
                outside[t] += !found.contains(k.pt);
        ASSERT_GT(outside[0], 0);
        ASSERT_NE(outside[0], initial0.rows) << "the fixture must tell the two backgrounds apart";
        const bool kept = d <= c.detectionsKeepingSet0;
        if (kept)
            EXPECT_TRUE(sameRows(detector.bgDescriptors[0], initial0)) << "detection " << d;
        else
            EXPECT_EQ(detector.bgDescriptors[0].rows, outside[0]) << "detection " << d;
        for (size_t t = 1; t < 3; ++t)
            EXPECT_EQ(detector.bgDescriptors[t].rows, outside[t]) << "set " << t << ", detection " << d;
    }
}

INSTANTIATE_TEST_SUITE_P(Detector, DetectorBackgroundRefresh,
                         testing::Values(RefreshCase{"EveryDetection", 1, false, 0},
                                         RefreshCase{"AfterThreeFrames", 3, false, 2},
                                         RefreshCase{"AfterThreeFramesOnAccept", 3, true, 2}),
                         [](const testing::TestParamInfo<RefreshCase>& info) { return info.param.name; });

}  // namespace
