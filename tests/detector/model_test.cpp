// Tests of the model (detector).
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "src/detector/detector.h"

namespace {

// Builds an upright box with y pointing down. The corners are taken as given, without ordering or
// limiting, so the degenerate boxes further down can be made with it too.
BBox rect(float x1, float y1, float x2, float y2)
{
    BBox b;
    b.tl = {x1, y1};
    b.tr = {x2, y1};
    b.bl = {x1, y2};
    b.br = {x2, y2};
    return b;
}

// Descriptor rows of the width and type of each set, random but fixed.
cv::Mat randomDescriptors(int set, int rows, cv::RNG& rng)
{
    // Set 0 has float descriptors, compared by the L2 norm; sets 1 and 2 have bytes, compared by
    // Hamming distance. The upper bound 256 is exclusive, so the bytes cover 0 to 255.
    const int widths[3] = {128, 64, 32};
    cv::Mat d(rows, widths[set], set == 0 ? CV_32F : CV_8U);
    rng.fill(d, cv::RNG::UNIFORM, 0, 256);
    return d;
}

// Gives every set the listed keypoints with random descriptors.
void setFrame(Detector& detector, const std::vector<std::vector<cv::Point2f>>& points, cv::RNG& rng)
{
    // Row i of the descriptors belongs to keypoint i, a pairing that buildModel has to keep when
    // it splits the frame. points must have three entries, one for each set.
    for (int t = 0; t < 3; ++t) {
        detector.imgKeypoints[t].clear();
        for (const cv::Point2f& p : points[t])
            detector.imgKeypoints[t].emplace_back(p, 7.0f);
        detector.imgDescriptors[t] = randomDescriptors(t, static_cast<int>(points[t].size()), rng);
    }
}

std::string buildPrinting(Detector& detector, const cv::Mat& image, const BBox& box)
{
    // The tests read the segmentation mean and the model sizes from the printed text, so the
    // wording of that output is part of what they check. The capture must be ended by
    // GetCapturedStdout before another one starts.
    testing::internal::CaptureStdout();
    detector.buildModel(image, box);
    return testing::internal::GetCapturedStdout();
}

double printedSegmentationMean(const std::string& printed)
{
    const std::string label = "Use segmentation: ";
    const size_t at = printed.find(label);
    EXPECT_NE(at, std::string::npos) << printed;
    // stod stops at the first character that is not part of the number, so the text after it does
    // no harm.
    return std::stod(printed.substr(at + label.size()));
}

TEST(DetectorModel, PartitionOfAUniformScene)
{
    // A uniform scene cannot be segmented, so every inside keypoint is model.
    const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(100, 100, 100));
    const BBox box = rect(100, 60, 200, 160); // centre (150, 110)
    // Covers the limits of "inside": the centre, a left and a bottom edge point, a point one pixel
    // within the corner, one far outside, one half a pixel within the opposite corner, and a
    // corner of the box itself.
    const std::vector<cv::Point2f> points = {{150, 110}, {100, 110}, {150, 160}, {101, 61}, {20, 20}, {199.5f, 159.5f},
                                             {200, 60}};
    cv::RNG rng(7);
    Detector detector;
    setFrame(detector, {points, points, points}, rng);
    const std::string printed = buildPrinting(detector, image, box);
    // 127.5 is the dividing line for the mean: below it segmentation is not used, from it upwards
    // it is.
    EXPECT_LT(printedSegmentationMean(printed), 127.5);
    EXPECT_NE(printed.find("Num of features in model : 3, 3, 3\n"), std::string::npos) << printed;

    for (int t = 0; t < 3; ++t) {
        const cv::Mat& frame = detector.imgDescriptors[t];
        ASSERT_EQ(detector.modelKeypoints[t].size(), 3u);
        EXPECT_EQ(detector.modelKeypoints[t][0].pt, cv::Point2f(0, 0));
        // Model keypoints are stored relative to the box centre: (101, 61) - (150, 110) = (-49,
        // -49). Their size is kept.
        EXPECT_EQ(detector.modelKeypoints[t][1].pt, cv::Point2f(-49, -49));
        EXPECT_EQ(detector.modelKeypoints[t][2].pt, cv::Point2f(49.5f, 49.5f));
        EXPECT_EQ(detector.modelKeypoints[t][0].size, 7.0f);
        // Rows 0, 3, 5 are inside; the outline points 1, 2, 6 and point 4 are background.
        ASSERT_EQ(detector.modelDescriptors[t].rows, 3);
        ASSERT_EQ(detector.bgDescriptors[t].rows, 4);
        // Both parts keep the frame order. The random rows differ from each other, so a match
        // identifies the frame keypoint a row came from.
        const int modelRows[] = {0, 3, 5};
        const int bgRows[] = {1, 2, 4, 6};
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(cv::norm(detector.modelDescriptors[t].row(r), frame.row(modelRows[r]), cv::NORM_INF), 0.0);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(cv::norm(detector.bgDescriptors[t].row(r), frame.row(bgRows[r]), cv::NORM_INF), 0.0);
    }
    // The box is stored relative to its centre as well, in the same coordinates as the model
    // keypoints.
    EXPECT_EQ(detector.modelBox.tl, cv::Point2f(-50, -50));
    EXPECT_EQ(detector.modelBox.br, cv::Point2f(50, 50));
    EXPECT_EQ(detector.minInliers, 0.0); // 3 keypoints: 0.3 rounded down
}

TEST(DetectorModel, DistanceStatisticsOverTheWholeFrame)
{
    // With at most 100 frame keypoints the sample is every descriptor, so the
    // statistics do not depend on the shuffle.
    const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(100, 100, 100));
    // Points with even i lie at y = 10, above the box. Those with odd i lie at y = 100 and are
    // inside for x = 105 to 195, that is i = 19 to 37, which gives 10 model keypoints in each set.
    std::vector<cv::Point2f> points;
    for (int i = 0; i < 60; ++i)
        points.emplace_back(10.0f + 5 * i, i % 2 ? 100.0f : 10.0f);
    cv::RNG rng(3);
    Detector detector;
    setFrame(detector, {points, points, points}, rng);
    std::srand(1);
    buildPrinting(detector, image, rect(100, 60, 200, 160));

    for (int t = 0; t < 3; ++t) {
        const int normType = t == 0 ? cv::NORM_L2 : cv::NORM_HAMMING;
        ASSERT_EQ(detector.modelDistStats[t].size(), detector.modelKeypoints[t].size());
        ASSERT_GT(detector.modelDistStats[t].size(), 0u);
        for (size_t r = 0; r < detector.modelDistStats[t].size(); ++r) {
            const cv::Mat row = detector.modelDescriptors[t].row(static_cast<int>(r));
            std::vector<double> d;
            // The model row is itself one of the frame rows, so its distance of 0 to itself counts
            // in both the mean and the deviation.
            for (int i = 0; i < detector.imgDescriptors[t].rows; ++i)
                d.push_back(cv::norm(row, detector.imgDescriptors[t].row(i), normType));
            double mean = 0, var = 0;
            for (double v : d)
                mean += v / d.size();
            for (double v : d)
                var += (v - mean) * (v - mean) / d.size();
            EXPECT_NEAR(detector.modelDistStats[t][r].first, mean, 1e-3 * mean) << "set " << t << " row " << r;
            // This is the population deviation, divided by the number of distances and not by one
            // less. Its tolerance is a thousandth of the mean, like that of the mean itself.
            EXPECT_NEAR(detector.modelDistStats[t][r].second, std::sqrt(var), 1e-3 * mean) << "set " << t;
        }
    }
}

// Grey scene; the box's right 70 % is red, its left strip grey like the surroundings.
cv::Mat halfRedScene()
{
    cv::Mat image(240, 320, CV_8UC3, cv::Scalar(120, 120, 120));
    // The rectangle spans x 130 to 200 and y 60 to 160, so it ends on the box's right and bottom
    // edges. Channels are in BGR order, which makes 230 the red one.
    image(cv::Rect(130, 60, 71, 101)).setTo(cv::Scalar(20, 30, 230));
    return image;
}

std::vector<cv::Point2f> grid(cv::Rect area, int count)
{
    // Steps of 7 and 13, wrapped at the width and height, scatter the points and keep them inside
    // the area. In the 18 x 88 strip the pairs repeat only after 792 points, so the 90 used there
    // are distinct.
    std::vector<cv::Point2f> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(static_cast<float>(area.x + (i * 7) % area.width),
                            static_cast<float>(area.y + (i * 13) % area.height));
    return points;
}

TEST(DetectorModel, SegmentationAndItsFallback)
{
    const cv::Mat image = halfRedScene();
    const BBox box = rect(100, 60, 200, 160);
    // The strip ends at x = 121 and the red points start at x = 140, on either side of the colour
    // edge at x = 130. A segmentation border that is a few pixels off thus leaves the counts
    // unchanged.
    const cv::Rect greyStrip(104, 66, 18, 88), red(140, 70, 50, 80);

    auto join = [](std::vector<cv::Point2f> a, const std::vector<cv::Point2f>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Set 0: 110 inside, 20 on red: more than 99 inside, the segmented model stays.
    // Set 1: 12 inside, 2 on red: fewer than half kept, the whole inside is model.
    // Set 2: 12 inside, 9 on red: enough kept, the segmented model stays.
    const std::vector<cv::Point2f> outside = {{20, 20}, {300, 200}};
    const std::vector<std::vector<cv::Point2f>> points = {
        join(join(grid(greyStrip, 90), grid(red, 20)), outside),
        join(join(grid(greyStrip, 10), grid(red, 2)), outside),
        join(join(grid(greyStrip, 3), grid(red, 9)), outside)};
    cv::RNG rng(11);
    Detector detector;
    setFrame(detector, points, rng);
    const std::string printed = buildPrinting(detector, image, box);
    EXPECT_GE(printedSegmentationMean(printed), 127.5) << printed;
    EXPECT_NE(printed.find("Num of features in model : 20, 12, 9\n"), std::string::npos) << printed;

    // Background: only the two outside keypoints, in every case.
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(detector.bgDescriptors[t].rows, 2) << "set " << t;
    // The segmented sets kept only red keypoints.
    for (const cv::KeyPoint& k : detector.modelKeypoints[0])
        EXPECT_GE(k.pt.x + 150, 140) << k.pt;
    // Adding the box centre's x of 150 turns the model coordinate back into an image position, and
    // the red points start at 140.
    for (const cv::KeyPoint& k : detector.modelKeypoints[2])
        EXPECT_GE(k.pt.x + 150, 140) << k.pt;
    EXPECT_EQ(detector.modelDescriptors[1].rows, 12);
    // After the fallback to the whole inside, the statistics must cover the 12 final keypoints and
    // not the 2 segmented ones.
    EXPECT_EQ(detector.modelDistStats[1].size(), 12u);
    // r1 = 12 / 20 and r2 = 9 / 20: w stays 1, best = 20, threshold 2.
    EXPECT_EQ(detector.minInliers, 2.0);
}

TEST(DetectorModel, DegenerateBoxesBuildWithoutSegmentation)
{
    struct Case {
        const char* name;
        BBox box;
    };
    const cv::Mat image = halfRedScene();
    // These boxes leave no surroundings within the image, or no area to segment.
    for (const Case c : {Case{"whole image", rect(0, 0, 319, 239)}, Case{"beyond the image", rect(-20, -20, 400, 300)},
                         Case{"zero width", rect(150, 60, 150, 160)}, Case{"outside the image", rect(400, 300, 450, 350)},
                         Case{"under a pixel wide", rect(150.2f, 60, 150.9f, 160)}}) {
        const std::vector<cv::Point2f> points = {{150, 110}, {10, 10}};
        cv::RNG rng(5);
        Detector detector;
        setFrame(detector, {points, points, points}, rng);
        const std::string printed = buildPrinting(detector, image, c.box);
        EXPECT_NE(printed.find("Use segmentation: 0\n"), std::string::npos) << c.name << ": " << printed;
        // However odd the box, each of the two keypoints must end up in the model or in the
        // background, neither lost nor counted twice. The whole-image box takes both into the
        // model; the zero-width one takes none, as x = 150 lies on its outline.
        EXPECT_EQ(detector.modelKeypoints[1].size() + detector.bgDescriptors[1].rows, 2u) << c.name;
    }
}

} // namespace
