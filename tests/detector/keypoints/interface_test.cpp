// The keypoint classes and free functions in the form their callers use
// them: member types, argument forms and the constants fixed at construction.

#include <cmath>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "src/detector/keypoints/pyramid.h"
#include "src/detector/keypoints/siftdesc.h"
#include "src/detector/keypoints/simhessian.h"
#include "src/detector/keypoints/simshape.h"

namespace {

// HessianSettings has to stay an aggregate so that callers can write HessianSettings{} and then
// set single members; adding a constructor, a private member or a virtual function stops the build
// here.
static_assert(std::is_aggregate_v<HessianSettings>);
static_assert(std::is_same_v<decltype(HessianSettings::upscale), int>);
static_assert(std::is_same_v<decltype(HessianSettings::scalesPerOctave), int>);
static_assert(std::is_same_v<decltype(HessianSettings::baseSigma), float>);
static_assert(std::is_same_v<decltype(HessianSettings::responseThreshold), float>);
static_assert(std::is_same_v<decltype(HessianSettings::edgeRatio), float>);
static_assert(std::is_same_v<decltype(HessianSettings::border), int>);
static_assert(std::is_same_v<decltype(HessianSettings::extremaRadius), int>);
static_assert(std::is_same_v<decltype(HessianSettings::useExtremaRadius), bool>);

// decltype on a plain member name yields the declared type without needing an object, so these
// checks also require the members to be accessible from outside the class.
static_assert(std::is_same_v<decltype(HessianDetector::keypointCallback), HessianKeypointCallback*>);
static_assert(std::is_same_v<decltype(HessianDetector::par), HessianSettings>);
static_assert(std::is_same_v<decltype(HessianDetector::edgeScoreLimit), float>);
static_assert(std::is_same_v<decltype(HessianDetector::finalLimit), float>);
static_assert(std::is_same_v<decltype(HessianDetector::positiveLimit), float>);
static_assert(std::is_same_v<decltype(HessianDetector::negativeLimit), float>);
static_assert(std::is_same_v<decltype(HessianDetector::visited), cv::Mat>);
static_assert(std::is_same_v<decltype(HessianDetector::lowerLevelImage), cv::Mat>);
static_assert(std::is_same_v<decltype(HessianDetector::levelImage), cv::Mat>);
static_assert(std::is_same_v<decltype(HessianDetector::lowResponse), cv::Mat>);
static_assert(std::is_same_v<decltype(HessianDetector::curResponse), cv::Mat>);
static_assert(std::is_same_v<decltype(HessianDetector::highResponse), cv::Mat>);

static_assert(std::is_same_v<decltype(Keypoint::x), float>);
static_assert(std::is_same_v<decltype(Keypoint::y), float>);
static_assert(std::is_same_v<decltype(Keypoint::s), float>);
static_assert(std::is_same_v<decltype(Keypoint::shapeMatrix), float[4]>);
static_assert(std::is_same_v<decltype(Keypoint::response), float>);
static_assert(std::is_same_v<decltype(Keypoint::type), int>);
// The array length is part of the type, so a descriptor of another size fails here as well as one
// of another element type.
static_assert(std::is_same_v<decltype(Keypoint::descriptor), unsigned char[128]>);
static_assert(std::is_same_v<decltype(Keypoint::descriptorRow), cv::Mat>);

static_assert(std::is_same_v<decltype(SimShape::patch), cv::Mat>);
static_assert(std::is_same_v<decltype(SimShape::patchSize), int>);
static_assert(std::is_same_v<decltype(SimShape::measureRegionScale), float>);

static_assert(std::is_same_v<decltype(SIFTDescriptor::vec), std::vector<float>>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::spatialCells), int>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::angleBins), int>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::clipValue), float>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::patchSize), int>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::mask), cv::Mat>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::grad), cv::Mat>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::ori), cv::Mat>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::cellIndex), std::vector<int>>);
static_assert(std::is_same_v<decltype(SIFTDescriptor::cellWeight), std::vector<float>>);

// is_base_of also accepts private bases; that the callback base can be reached from outside is
// shown by the static_cast in the last test.
static_assert(std::is_base_of_v<HessianDetector, SimHessianDetector>);
static_assert(std::is_base_of_v<SimShape, SimHessianDetector>);
static_assert(std::is_base_of_v<HessianKeypointCallback, SimHessianDetector>);
static_assert(std::is_base_of_v<SimShapeCallback, SimHessianDetector>);
static_assert(std::is_same_v<decltype(SimHessianDetector::image), cv::Mat>);
static_assert(std::is_same_v<decltype(SimHessianDetector::siftDescriptor), SIFTDescriptor>);
static_assert(std::is_same_v<decltype(SimHessianDetector::keypoints), std::vector<Keypoint>>);

// The free functions with their exact signatures.
static_assert(std::is_same_v<decltype(&isMax), bool (*)(float, const cv::Mat&, int, int, int)>);
// Taking the address inside decltype only compiles while the name has a single overload, so adding
// a second isMin breaks this line even if the old signature stays.
static_assert(std::is_same_v<decltype(&isMin), bool (*)(float, const cv::Mat&, int, int, int)>);
static_assert(std::is_same_v<decltype(&getHessianPointType), int (*)(float*, float)>);
static_assert(std::is_same_v<decltype(&solveLinear3x3), void (*)(float*, float*)>);
static_assert(std::is_same_v<decltype(&gaussianBlur), cv::Mat (*)(cv::Mat, float)>);
static_assert(std::is_same_v<decltype(&gaussianBlurInplace), void (*)(cv::Mat&, float)>);
static_assert(std::is_same_v<decltype(&halfImage), cv::Mat (*)(const cv::Mat&)>);
static_assert(std::is_same_v<decltype(&doubleImage), cv::Mat (*)(const cv::Mat&)>);
static_assert(std::is_same_v<decltype(&computeCircularGaussMask), void (*)(cv::Mat&)>);
static_assert(std::is_same_v<decltype(&photometricallyNormalize),
                             void (*)(cv::Mat&, const cv::Mat&, float&, float&)>);
static_assert(std::is_same_v<decltype(&interpolate), bool (*)(const cv::Mat&, float, float, float, float, float,
                                                               float, cv::Mat&)>);

// A bright Gaussian blob on a dark CV_32F background, grey values 0 ... 255.
cv::Mat blobImage(int size, float sigma)
{
    cv::Mat image(size, size, CV_32F);
    // The centre lies between pixels when size is even: 64 gives 31.5, 16 gives 7.5 and 96 gives
    // 47.5, the positions the tests below expect.
    const float c = (size - 1) * 0.5f;
    for (int r = 0; r < size; ++r)
        for (int col = 0; col < size; ++col) {
            const float d2 = (r - c) * (r - c) + (col - c) * (col - c);
            image.at<float>(r, col) = 20.0f + 200.0f * std::exp(-d2 / (2 * sigma * sigma));
        }
    return image;
}

// Keeps only position, scale and type of each report, in the order they arrive; the type is stored
// as a float, which is exact for such small integers.
struct Collector : HessianKeypointCallback {
    void onHessianKeypointDetected(const cv::Mat&, float x, float y, float s, float, int type, float) override
    {
        found.push_back(cv::Vec4f(x, y, s, static_cast<float>(type)));
    }
    std::vector<cv::Vec4f> found;
};

TEST(HessianInterface, SettingsLimitsAndCalls)
{
    // A const object without an initialiser compiles here because the aggregate gives its members
    // default values, which are then checked one by one.
    const HessianSettings par;
    EXPECT_EQ(par.upscale, 0);
    EXPECT_EQ(par.scalesPerOctave, 3);
    EXPECT_FLOAT_EQ(par.baseSigma, 1.6f);
    EXPECT_FLOAT_EQ(par.responseThreshold, 3.4133332f);
    EXPECT_FLOAT_EQ(par.edgeRatio, 10.0f);
    EXPECT_EQ(par.border, 5);
    EXPECT_EQ(par.extremaRadius, 0);
    EXPECT_FALSE(par.useExtremaRadius);

    HessianDetector detector(par);
    EXPECT_EQ(detector.keypointCallback, nullptr);
    // The limits are derived from the settings: (10 + 1)^2 / 10 = 12.1 for the edge ratio,
    // 3.4133332^2 = 11.650844 for the response threshold, and 0.8 of that, 9.320675, with either
    // sign for the first selection.
    EXPECT_FLOAT_EQ(detector.edgeScoreLimit, 12.1f);
    EXPECT_FLOAT_EQ(detector.finalLimit, 11.650844f);
    EXPECT_FLOAT_EQ(detector.positiveLimit, 9.320675f);
    EXPECT_FLOAT_EQ(detector.negativeLimit, -9.320675f);

    Collector collector;
    // The detector holds a plain pointer and does not own the collector, so the collector has to
    // live through each search that reports to it.
    detector.keypointCallback = &collector;
    const cv::Mat image = blobImage(64, 4.0f);
    detector.detectPyramidKeypoints(image);
    // A fatal assertion, because the lines after it read found[0].
    ASSERT_FALSE(collector.found.empty());
    EXPECT_NEAR(collector.found[0][0], 31.5f, 0.5f);
    EXPECT_NEAR(collector.found[0][1], 31.5f, 0.5f);
    EXPECT_EQ(collector.found[0][3], 0.0f); // bright blob

    const cv::Mat response = detector.hessianResponse(image, 1.0f);
    EXPECT_EQ(response.size(), image.size());
    EXPECT_EQ(response.type(), CV_32F);

    cv::Mat next;
    // The last argument is an output: it receives the start image of the next octave at half the
    // side, 64 to 32.
    detector.detectOctaveKeypoints(image, 1.0f, next);
    EXPECT_EQ(next.size(), cv::Size(32, 32));
    // Neither this call nor the next takes an image. Both work on the level images and responses
    // kept in the detector, so they have to come after the octave search that fills them. Their
    // results are not checked.
    detector.findLevelKeypoints(2.0f, 1.0f);
    detector.localizeKeypoint(31, 31, 2.0f, 1.0f);
}

TEST(HessianInterface, FreeFunctions)
{
    cv::Mat image = blobImage(16, 3.0f);
    const float peak = image.at<float>(8, 8);
    // The centre 7.5 lies between four pixels, so (7,7), (7,8), (8,7) and (8,8) share the same
    // peak value. The check therefore holds only if equal neighbours do not disqualify a maximum.
    EXPECT_TRUE(isMax(peak, image, 8, 8, 1));
    EXPECT_FALSE(isMin(peak, image, 8, 8, 1));
    const int type = getHessianPointType(image.ptr<float>(8) + 8, 1.0f);
    EXPECT_EQ(type, 0);

    // A diagonal system, 2x = 2, 4y = 4, 8z = 8, whose solution of ones replaces the right-hand
    // side in b.
    float A[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
    float b[3] = {2, 4, 8};
    solveLinear3x3(A, b);
    EXPECT_FLOAT_EQ(b[0], 1.0f);
    EXPECT_FLOAT_EQ(b[1], 1.0f);
    EXPECT_FLOAT_EQ(b[2], 1.0f);

    const cv::Mat blurred = gaussianBlur(image, 1.0f);
    EXPECT_EQ(blurred.size(), image.size());
    gaussianBlurInplace(image, 1.0f);
    // NORM_INF is the largest absolute difference, so 0.0 means that both forms of the blur agree
    // in each pixel.
    EXPECT_EQ(cv::norm(image, blurred, cv::NORM_INF), 0.0);
    EXPECT_EQ(halfImage(image).size(), cv::Size(8, 8));
    EXPECT_EQ(doubleImage(image).size(), cv::Size(32, 32));
}

TEST(PatchInterface, ShapeDescriptorAndMask)
{
    const cv::Mat image = blobImage(64, 4.0f);
    SimShape shape(41, 5.196152f);
    EXPECT_EQ(shape.patchSize, 41);
    EXPECT_FLOAT_EQ(shape.measureRegionScale, 5.196152f);
    EXPECT_EQ(shape.patch.size(), cv::Size(41, 41));
    EXPECT_EQ(shape.patch.type(), CV_32F);
    // normalize returns true when the sampled region leaves the image; false here means that
    // shape.patch is filled and can be used for the descriptor below.
    const bool outside = shape.normalize(image, 31.5f, 31.5f, 2.0f);
    EXPECT_FALSE(outside);
    cv::Mat patch(41, 41, CV_32F);
    // With an identity matrix the 41 pixel patch reaches 20 pixels to each side of (1, 1), that is
    // to -19, so the result has to be true.
    EXPECT_TRUE(interpolate(image, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, patch));

    SIFTDescriptor sift(4, 8, 0.2f, 41);
    // 4 x 4 spatial cells with 8 angle bins each make 128 values, the length of
    // Keypoint::descriptor.
    EXPECT_EQ(sift.vec.size(), 128u);
    EXPECT_EQ(sift.spatialCells, 4);
    EXPECT_EQ(sift.angleBins, 8);
    EXPECT_FLOAT_EQ(sift.clipValue, 0.2f);
    EXPECT_EQ(sift.patchSize, 41);
    EXPECT_EQ(sift.mask.size(), cv::Size(41, 41));
    EXPECT_EQ(sift.grad.size(), cv::Size(41, 41));
    EXPECT_EQ(sift.ori.size(), cv::Size(41, 41));
    // 82 is twice the patch side of 41.
    EXPECT_EQ(sift.cellIndex.size(), 82u);
    EXPECT_EQ(sift.cellWeight.size(), 82u);
    sift.computeSiftDescriptor(shape.patch);
    // The values stay floats but have to fit the unsigned char elements of a keypoint's
    // descriptor.
    for (float v : sift.vec) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 255.0f);
    }
    // The single steps are only called, on the state computeSiftDescriptor left behind; nothing
    // about their results is checked.
    sift.sample();
    sift.samplePatch();
    sift.normalize();
    sift.precomputeBinsAndWeights();

    cv::Mat mask(41, 41, CV_32F);
    computeCircularGaussMask(mask);
    // Index 20 is the middle of 41, where the weight is 1. The middle of the top edge, 20 pixels
    // away, has to be exactly zero and not just a small Gaussian tail.
    EXPECT_FLOAT_EQ(mask.at<float>(20, 20), 1.0f);
    EXPECT_EQ(mask.at<float>(0, 20), 0.0f);
    float mean = 0.0f, deviation = 0.0f;
    photometricallyNormalize(shape.patch, mask, mean, deviation);
    // The blob makes the grey values vary under the mask; a flat patch would have no deviation.
    EXPECT_GT(deviation, 0.0f);
}

TEST(SimHessianInterface, ConstructsSearchesAndCollects)
{
    const HessianSettings par;
    cv::Mat image = blobImage(96, 4.0f);
    SimHessianDetector detector(par, 41, 5.196152f, 4, 8, 0.2f, 41, image);
    // The detector registers itself as the receiver of its own search, which is how
    // detectPyramidKeypoints ends up filling keypoints.
    EXPECT_EQ(detector.keypointCallback, static_cast<HessianKeypointCallback*>(&detector));
    // The same data pointer means that the detector shares the caller's pixels instead of copying
    // them, so later writes to image are visible to it.
    EXPECT_EQ(detector.image.data, image.data);
    detector.detectPyramidKeypoints(image);
    ASSERT_FALSE(detector.keypoints.empty());
    const Keypoint& first = detector.keypoints[0];
    EXPECT_NEAR(first.x, 47.5f, 0.5f);
    EXPECT_NEAR(first.y, 47.5f, 0.5f);
    // The search leaves the shape matrix at zero and the descriptor row empty, so callers cannot
    // read either as a result of this step.
    for (float m : first.shapeMatrix)
        EXPECT_EQ(m, 0.0f);
    EXPECT_TRUE(first.descriptorRow.empty());

    // The calls below may grow the vector and move its elements, so the reference first must not
    // be used from here on.
    const size_t before = detector.keypoints.size();
    detector.onHessianKeypointDetected(image, 47.5f, 47.5f, 2.0f, 1.0f, 0, 20.0f);
    EXPECT_EQ(detector.keypoints.size(), before + 1);
    detector.onHessianKeypointDetected(image, 2.0f, 2.0f, 2.0f, 1.0f, 0, 20.0f); // patch leaves the image
    EXPECT_EQ(detector.keypoints.size(), before + 1);
    // Reporting a shape directly adds no keypoint, while the accepted Hessian point above added
    // exactly one.
    detector.onSimShapeFound(image, 47.5f, 47.5f, 2.0f, 1.0f, 0, 20.0f, 0);
    EXPECT_EQ(detector.keypoints.size(), before + 1);
}

} // namespace
