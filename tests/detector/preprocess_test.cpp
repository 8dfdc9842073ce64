// Tests of the preprocess (detector).
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/detector/detector.h"

namespace {

// Runs Detector on frames and checks what its preprocessing leaves behind: three parallel lists,
// imgKeypoints and imgDescriptors, indexed by set, plus one printed line with their sizes. A frame
// goes through preprocessFrame, or through beginFrame, the two find steps and endFrame, and the
// results are then read from the detector's public members. Expected values come from a second
// detector, from ORB and Freak run directly, or from fixed layouts. The last test also needs init
// before it reads the matchers.
std::string preprocessPrinting(Detector& detector, cv::Mat& frame)
{
    // Capturing has to start before the call, because the counts are printed during it. GoogleTest
    // allows one stdout capture at a time, so a second capture may begin only after
    // GetCapturedStdout has closed this one.
    testing::internal::CaptureStdout();
    detector.preprocessFrame(frame);
    return testing::internal::GetCapturedStdout();
}

TEST(DetectorPreprocess, UniformFrameHasNoFeatures)
{
    Detector detector;
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
    EXPECT_EQ(preprocessPrinting(detector, frame), "Num. of detected features in image: 0, 0, 0\n");
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(detector.imgKeypoints[t].empty()) << "set " << t;
        EXPECT_EQ(detector.imgDescriptors[t].rows, 0) << "set " << t;
    }
}

TEST(DetectorPreprocess, EmptyFrameHasNoFeatures)
{
    Detector detector;
    cv::Mat textured(240, 320, CV_8UC1);
    cv::randu(textured, 0, 256);
    // Noise goes through first, so keypoints or descriptors kept from an earlier frame would show
    // up after the empty one.
    preprocessPrinting(detector, textured);
    cv::Mat empty;
    EXPECT_EQ(preprocessPrinting(detector, empty), "Num. of detected features in image: 0, 0, 0\n");
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(detector.imgKeypoints[t].empty()) << "set " << t;
        EXPECT_TRUE(detector.imgDescriptors[t].empty()) << "set " << t;
    }
}

TEST(DetectorPreprocess, GreyFrameEqualsItsColourCopy)
{
    const cv::Mat colour = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg");
    ASSERT_FALSE(colour.empty());
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // The grey conversion weights add up to one, so three equal channels convert back to the same
    // grey value, and both detectors should work on identical pixels.
    cv::Mat threeEqual;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, threeEqual);

    Detector fromGrey, fromColour;
    preprocessPrinting(fromGrey, grey);
    preprocessPrinting(fromColour, threeEqual);
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(fromGrey.imgKeypoints[t].size(), fromColour.imgKeypoints[t].size()) << "set " << t;
        // Two empty sets would also be equal, so a minimum size keeps the comparison meaningful.
        EXPECT_GT(fromGrey.imgKeypoints[t].size(), 50u) << "set " << t;
        EXPECT_EQ(cv::norm(fromGrey.imgDescriptors[t], fromColour.imgDescriptors[t], cv::NORM_INF), 0.0)
            << "set " << t;
    }
}

// The steps a caller with two threads runs give what preprocessFrame gives,
// with the sets found in the other order across the threads.
TEST(DetectorPreprocess, StepsOnTwoThreadsEqualTheWholeCall)
{
    cv::Mat frame = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000002.jpg");
    ASSERT_FALSE(frame.empty());
    Detector whole, steps;
    const std::string printed = preprocessPrinting(whole, frame);
    // beginFrame has to succeed before either find step runs, since both work on the frame it
    // takes in.
    ASSERT_TRUE(steps.beginFrame(frame));
    // The thread holds steps by reference, so the detector must outlive it; the join below sees to
    // that.
    std::thread other([&steps] { steps.findBinarySets(); });
    steps.findHessianSet();
    other.join();
    // Capturing starts after the join, so the whole line of counts has to come from endFrame.
    testing::internal::CaptureStdout();
    steps.endFrame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    for (int t = 0; t < 3; ++t) {
        ASSERT_GT(whole.imgKeypoints[t].size(), 10u) << "set " << t;
        ASSERT_EQ(whole.imgKeypoints[t].size(), steps.imgKeypoints[t].size()) << "set " << t;
        // Keypoints are compared index by index, so the order within a set has to agree as well,
        // not just its content.
        for (size_t i = 0; i < whole.imgKeypoints[t].size(); ++i)
            EXPECT_EQ(whole.imgKeypoints[t][i].pt, steps.imgKeypoints[t][i].pt) << "set " << t << ", keypoint " << i;
        EXPECT_EQ(cv::norm(whole.imgDescriptors[t], steps.imgDescriptors[t], cv::NORM_INF), 0.0) << "set " << t;
    }
}

TEST(DetectorPreprocess, DescriptorLayoutOnARealFrame)
{
    cv::Mat frame = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg");
    ASSERT_FALSE(frame.empty());
    Detector detector;
    const std::string printed = preprocessPrinting(detector, frame);
    EXPECT_EQ(printed, "Num. of detected features in image: " + std::to_string(detector.imgKeypoints[0].size()) +
                           ", " + std::to_string(detector.imgKeypoints[1].size()) + ", " +
                           std::to_string(detector.imgKeypoints[2].size()) + "\n");

    // Columns per set: 128 floats for set 0, 64 bytes (512 bits) for set 1 and 32 bytes (256 bits)
    // for set 2. Together with the row check this gives one descriptor row per keypoint.
    const int widths[3] = {128, 64, 32};
    const int types[3] = {CV_32F, CV_8U, CV_8U};
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(detector.imgDescriptors[t].rows, static_cast<int>(detector.imgKeypoints[t].size())) << "set " << t;
        EXPECT_EQ(detector.imgDescriptors[t].cols, widths[t]) << "set " << t;
        EXPECT_EQ(detector.imgDescriptors[t].type(), types[t]) << "set " << t;
    }
    const cv::Mat& hessian = detector.imgDescriptors[0];
    cv::Mat rounded;
    // Conversion to bytes rounds and saturates, so the way back restores a value only if it was a
    // whole number from 0 to 255: 12.4 would return as 12 and 300 as 255, and the norm would not
    // be zero.
    hessian.convertTo(rounded, CV_8U);
    cv::Mat back;
    rounded.convertTo(back, CV_32F);
    EXPECT_EQ(cv::norm(hessian, back, cv::NORM_INF), 0.0) << "set 0 rows hold byte values";
    for (const cv::KeyPoint& k : detector.imgKeypoints[0]) {
        // These are the values a default cv::KeyPoint has, so set 0 carries neither an orientation
        // nor a class.
        ASSERT_EQ(k.angle, -1.0f);
        ASSERT_EQ(k.class_id, -1);
    }

    // A second frame replaces, not extends, the lists.
    const std::vector<size_t> sizes = {detector.imgKeypoints[0].size(), detector.imgKeypoints[1].size(),
                                       detector.imgKeypoints[2].size()};
    preprocessPrinting(detector, frame);
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(detector.imgKeypoints[t].size(), sizes[t]) << "set " << t;
}

// Set 1 is FREAK on ORB's detected keypoints, set 2 ORB's own description,
// on frames of different scenes and sizes.
class DetectorOrbSets : public testing::TestWithParam<const char*> {};

TEST_P(DetectorOrbSets, AreOrbDetectionDescribedTwice)
{
    cv::Mat frame = cv::imread(std::string(QUORUM_DATA_DIR "/sequences/") + GetParam());
    ASSERT_FALSE(frame.empty());
    Detector detector;
    preprocessPrinting(detector, frame);

    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    // These settings must equal the ones an unconfigured Detector gives its ORB, or the lists
    // below differ. With first level 1 the frame itself is pyramid level 1, and level 0 is a copy
    // enlarged 1.2 times.
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(2000, 1.2f, 6, 31, 1, 2, cv::ORB::HARRIS_SCORE, 31, 20);
    std::vector<cv::KeyPoint> detected, described;
    cv::Mat orbDescriptors, freakDescriptors;
    orb->detect(gray, detected);
    orb->detectAndCompute(gray, cv::noArray(), described, orbDescriptors);
    // Set 1 is compared with detected after this call, so if compute alters the list, that belongs
    // to the expected result.
    Freak(false, true, 22.0f, 4).compute(gray, detected, freakDescriptors);

    auto expectSameKeypoints = [](const std::vector<cv::KeyPoint>& got, const std::vector<cv::KeyPoint>& want,
                                  int set) {
        // A failed ASSERT leaves just this lambda, which keeps the loop from indexing past a
        // shorter list; the test itself goes on.
        ASSERT_EQ(got.size(), want.size()) << "set " << set;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].pt, want[i].pt) << "set " << set << ", keypoint " << i;
            EXPECT_EQ(got[i].size, want[i].size) << "set " << set << ", keypoint " << i;
            EXPECT_EQ(got[i].angle, want[i].angle) << "set " << set << ", keypoint " << i;
            EXPECT_EQ(got[i].response, want[i].response) << "set " << set << ", keypoint " << i;
            EXPECT_EQ(got[i].octave, want[i].octave) << "set " << set << ", keypoint " << i;
        }
    };
    expectSameKeypoints(detector.imgKeypoints[1], detected, 1);
    expectSameKeypoints(detector.imgKeypoints[2], described, 2);
    // The Hamming norm counts differing bits, so zero means identical binary descriptors.
    EXPECT_EQ(cv::norm(detector.imgDescriptors[1], freakDescriptors, cv::NORM_HAMMING), 0.0);
    EXPECT_EQ(cv::norm(detector.imgDescriptors[2], orbDescriptors, cv::NORM_HAMMING), 0.0);
}

// The detector_* keys reach ORB and the kd-tree search.
TEST(DetectorConfigure, SettingsAreTaken)
{
    cv::Mat frame = cv::imread(QUORUM_DATA_DIR "/sequences/vot_book/00000001.jpg");
    ASSERT_FALSE(frame.empty());
    Properties properties;
    properties.detector_orb_nFeatures = 300;
    properties.detector_flann_checks = 16;
    Detector detector;
    detector.configure(properties);
    preprocessPrinting(detector, frame);
    // The upper bound shows that the limit of 300 arrived; the lower one rules out a set that is
    // small for another reason.
    EXPECT_LE(detector.imgKeypoints[2].size(), 300u);
    EXPECT_GT(detector.imgKeypoints[2].size(), 200u);

    BBox box;
    box.tl = {199, 49};
    box.tr = {287, 49};
    box.bl = {199, 113};
    box.br = {287, 113};
    testing::internal::CaptureStdout();
    // The matchers are inspected after init has built the model from an 88 x 64 box; what init
    // prints is discarded.
    detector.init(frame, box, 5.0);
    testing::internal::GetCapturedStdout();
    // With the MEMORY flag nothing goes to disk: the name merely selects YAML, and the text comes
    // back from releaseAndGetString.
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    detector.matchers[0]->write(fs);
    const std::string written = fs.releaseAndGetString();
    const size_t at = written.find("checks");
    ASSERT_NE(at, std::string::npos) << written;
    // The search starts at the "checks" entry, so an equal value written earlier for another
    // parameter cannot satisfy it.
    EXPECT_NE(written.find("value: 16", at), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(Frames, DetectorOrbSets,
                         testing::Values("vot_book/00000001.jpg", "otb_motorrolling/00000050.jpg",
                                         "otb_crossing/00000010.jpg", "vottir_horse/00000001.png"));

} // namespace
