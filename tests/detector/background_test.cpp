// Which background the ratio test uses after a detection its user may turn
// down: the original replaces it at once, backgroundOnAccept waits for the
// detection to be accepted.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/detector.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;
using quorum_test::rectBox;

bool sameRows(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

struct BackgroundCase {
    std::string name;
    bool backgroundOnAccept;
};

class DetectorBackground : public testing::TestWithParam<BackgroundCase> {};

// The book of vot_book's first frame, moved 120 pixels right and 90 down onto
// another scene: the detector finds it there. Until the detection is
// accepted, the first frame's background must stay in use with
// backgroundOnAccept.
TEST_P(DetectorBackground, ChangesOnlyWhenTheDetectionCounts)
{
    const BackgroundCase& c = GetParam();
    cv::Mat first = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg");
    ASSERT_FALSE(first.empty());
    BBox box = rectBox(199, 49, 88, 64);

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

    cv::Mat scene = cv::imread(QUORUM_DATA_DIR "/sequences/otb_motorrolling/00000001.jpg");
    ASSERT_FALSE(scene.empty());
    cv::resize(scene, scene, first.size(), 0, 0, cv::INTER_AREA);
    first(cv::Rect(169, 19, 148, 124)).copyTo(scene(cv::Rect(289, 109, 148, 124)));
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

}  // namespace
