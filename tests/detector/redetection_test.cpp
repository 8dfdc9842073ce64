// Tests of the redetection (detector).
#include <cstdlib>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/detector.h"
#include "tests/detector/book_scene.h"
#include "tests/support/test_support.h"

namespace {

// Checks that a Detector initialised on a book finds it again in a changed scene and reports a
// null box when it is absent. The flow is init on the first frame, then preprocessFrame followed
// by detectObject for a new one, since detection works on the keypoints preprocessing left.
// Snapshots of bgDescriptors show that the background model changes after a detection and stays as
// it was after a miss. The helpers read frames at a common size, map points through an affine
// matrix and compare descriptor matrices.
cv::Mat readFrame(const char* path, cv::Size size)
{
    cv::Mat frame = cv::imread(path);
    // An unreadable file gives an empty Mat, on which resize would throw; it is returned as it is
    // for the caller to assert on.
    if (!frame.empty() && frame.size() != size)
        cv::resize(frame, frame, size, 0, 0, cv::INTER_AREA);
    return frame;
}

cv::Point2f apply(const cv::Mat& a, const cv::Point2f& p)
{
    // The matrix must be 2 x 3 of doubles, as getRotationMatrix2D returns it, because at<double>
    // does not convert the element type.
    return {static_cast<float>(a.at<double>(0, 0) * p.x + a.at<double>(0, 1) * p.y + a.at<double>(0, 2)),
            static_cast<float>(a.at<double>(1, 0) * p.x + a.at<double>(1, 1) * p.y + a.at<double>(1, 2))};
}

bool sameRows(const cv::Mat& a, const cv::Mat& b)
{
    // The sizes are compared first because norm requires equal ones, and two empty matrices count
    // as equal without calling it.
    return a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// The book of the first frame, pasted onto another scene shifted, 1.2 times
// larger and turned by 10 degrees, is found there; a scene without it is not.
// The scene is cluttered enough that ORB's 2000 strongest corners are mostly
// elsewhere: the Hessian set carries the detection.
TEST(DetectorRedetection, FindsThePastedTargetAndNothingWithoutIt)
{
    cv::Mat first = detectortest::bookFrame(1);
    ASSERT_FALSE(first.empty());
    const cv::Mat background = readFrame(QUORUM_DATA_DIR "/sequences/otb_motorrolling/00000001.jpg", first.size());
    ASSERT_FALSE(background.empty());

    BBox box = detectortest::bookBox();

    // A fixed seed makes draws from std::rand repeat from run to run.
    std::srand(1);
    Detector detector;
    testing::internal::CaptureStdout();
    detector.init(first, box, 5.0);
    const std::string initPrinted = testing::internal::GetCapturedStdout();
    ASSERT_EQ(detector.matchers.size(), 3u);
    ASSERT_GT(detector.modelKeypoints[0].size() + detector.modelKeypoints[1].size() + detector.modelKeypoints[2].size(),
              30u)
        << initPrinted;

    const cv::Point2f centre(243, 81), target(420, 300);
    // A negative angle turns clockwise on the image. The rotation keeps centre in place, so adding
    // target minus centre, (177, 219), carries it from (243, 81) to (420, 300).
    cv::Mat warp = cv::getRotationMatrix2D(centre, -10.0, 1.2);
    warp.at<double>(0, 2) += target.x - centre.x;
    warp.at<double>(1, 2) += target.y - centre.y;
    // The box with a 30-pixel margin, so keypoints near its edge keep their surroundings.
    cv::Mat boxMask = cv::Mat::zeros(first.size(), CV_8U);
    boxMask(cv::Rect(169, 19, 148, 124)).setTo(255);
    cv::Mat warped, warpedMask;
    cv::warpAffine(first, warped, warp, first.size(), cv::INTER_LINEAR);
    // Nearest-neighbour sampling keeps the mask at 0 or 255. Linear sampling would create
    // in-between values at the edge, and copyTo takes every nonzero mask pixel.
    cv::warpAffine(boxMask, warpedMask, warp, first.size(), cv::INTER_NEAREST);
    cv::Mat scene = background.clone();
    warped.copyTo(scene, warpedMask);

    BBox expected;
    // The expected corners go through the same matrix as the pixels, so they stay correct if the
    // warp is changed.
    expected.tl = apply(warp, box.tl);
    expected.tr = apply(warp, box.tr);
    expected.bl = apply(warp, box.bl);
    expected.br = apply(warp, box.br);

    // Assigning a Mat shares its data, so the snapshots are cloned; otherwise an update in place
    // would change them too.
    const std::vector<cv::Mat> firstBackground = {detector.bgDescriptors[0].clone(), detector.bgDescriptors[1].clone(),
                                                  detector.bgDescriptors[2].clone()};
    testing::internal::CaptureStdout();
    detector.preprocessFrame(scene);
    BBox found = detector.detectObject();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(found.isNull()) << initPrinted << printed;
    EXPECT_GT(found.overlapGeneral(expected), 0.7) << printed << "found tl " << found.tl << " br " << found.br
                                                   << ", expected tl " << expected.tl << " br " << expected.br;
    bool refreshed = false;
    // One changed set is enough here, whereas after the miss below each of the three has to be
    // unchanged.
    for (int t = 0; t < 3; ++t)
        refreshed = refreshed || !sameRows(detector.bgDescriptors[t], firstBackground[t]);
    EXPECT_TRUE(refreshed) << "the background model comes from the new scene";

    const std::vector<cv::Mat> sceneBackground = {detector.bgDescriptors[0].clone(), detector.bgDescriptors[1].clone(),
                                                  detector.bgDescriptors[2].clone()};
    cv::Mat empty = background.clone();
    testing::internal::CaptureStdout();
    detector.preprocessFrame(empty);
    found = detector.detectObject();
    const std::string emptyPrinted = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(found.isNull()) << emptyPrinted;
    for (int t = 0; t < 3; ++t)
        EXPECT_TRUE(sameRows(detector.bgDescriptors[t], sceneBackground[t])) << "set " << t;
}

// A featureless frame (the target gone, a uniform scene) gives no keypoint to
// any set: the detector finds nothing, and leaves the background it had.
TEST(DetectorRedetection, AFrameWithoutKeypointsFindsNothing)
{
    cv::Mat first = detectortest::bookFrame(1);
    ASSERT_FALSE(first.empty());
    BBox box = detectortest::bookBox();
    std::srand(1);
    Detector detector;
    testing::internal::CaptureStdout();
    detector.init(first, box, 5.0);
    const std::vector<cv::Mat> firstBackground = {detector.bgDescriptors[0].clone(), detector.bgDescriptors[1].clone(),
                                                  detector.bgDescriptors[2].clone()};
    cv::Mat blank(first.size(), first.type(), cv::Scalar::all(128));
    BBox found;
    // An exception is recorded as a failure instead of ending the test, so the capture opened
    // above is still closed.
    EXPECT_NO_THROW({
        detector.preprocessFrame(blank);
        found = detector.detectObject();
    });
    testing::internal::GetCapturedStdout();
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(detector.imgKeypoints[t].empty()) << "set " << t;
        EXPECT_TRUE(sameRows(detector.bgDescriptors[t], firstBackground[t])) << "set " << t;
    }
    EXPECT_TRUE(found.isNull());
}

}  // namespace
