#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

// Retina-inspired binary descriptor (Alahi, Ortiz, Vandergheynst, CVPR 2012):
// 43 box-smoothed sample points on seven rings, 512 intensity comparisons per
// keypoint. The pairs are the project's own selection (src/detector/freak_pairs.h).
class Freak {
public:
    static constexpr int kPoints = 43;     // 7 rings of 6 points and the centre
    static constexpr int kScales = 64;     // pattern scales over nOctaves octaves
    static constexpr int kPairs = 903;     // all pairs (i, j), 42 >= i > j >= 0
    static constexpr int kBytes = 64;      // 512 selected comparisons

    // Only orientationNormalized == false is supported; true, or a pattern
    // whose smallest sigma would be below half a pixel, is rejected.
    Freak(bool orientationNormalized, bool scaleNormalized, float patternScale, int nOctaves);

    // Describes `keypoints` on an 8-bit grey image. Keypoints it cannot describe
    // (too near the border) are erased, the rest keep their order; `descriptors`
    // becomes keypoints.size() x 64 CV_8U (0 x 64 when none is left).
    void compute(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) const;

    // Drops keypoints as compute does and gives the smoothed intensity of every
    // pattern point: keypoints.size() x 43 CV_8U (used to select the pairs).
    void pointIntensities(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints,
                          cv::Mat& intensities) const;

    // False compares the points one pair at a time only: the reference the
    // 32-pairs-at-a-time path (taken where the processor has AVX2) is
    // checked against.
    bool vectorised = true;

private:
    struct PatternPoint {
        float x, y;  // offset from the keypoint, pixels (y down)
        float sigma; // box half-size, pixels
    };

    // Pattern scale of a keypoint, 0..kScales-1 (always 0 without scale normalisation).
    int scaleIndex(const cv::KeyPoint& keypoint) const;
    // Erases the keypoints whose pattern leaves the image and sets the angle of
    // the rest to 0; returns each survivor's scale index.
    std::vector<int> keepDescribable(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints) const;
    // Keeps the describable keypoints with their scales and builds the integral
    // image; false (keypoints cleared) when the image or the list is empty.
    bool prepare(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints, std::vector<int>& scales,
                 cv::Mat& sum) const;
    // Smoothed intensities of the 43 points of one keypoint; sum is a CV_32S or CV_64F integral image.
    void sample(const cv::Mat& sum, const cv::KeyPoint& keypoint, int scale, unsigned char* out) const;

    bool scaleNormalized_;
    int nOctaves_;
    std::array<PatternPoint, kScales * kPoints> pattern_; // scale-major
    std::array<int, kScales> border_;                     // margin a keypoint needs per scale
    // Per selected comparison n: its two points, and where its bit goes.
    std::array<unsigned char, 512> pairI_, pairJ_, byteOf_, maskOf_;
    // The points of the comparison whose bit is bit L % 8 of byte L / 8.
    std::array<unsigned char, 512> laneI_, laneJ_;
};
