#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Robust estimation of the 2-D transformation between two parallel point
// lists (point i of pts1 corresponds to point i of pts2). Stateless.
class RobustEstimator {
public:
    struct TransformationModel {
        // 3x3 row-major: (x, y) -> ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w), w = m6 x + m7 y + m8.
        std::vector<float> matrix = std::vector<float>(9, 0.0f);
        std::vector<int> inliers;  // increasing indices of the points mapped within the threshold
        double score = 0.0;        // ransac_w: summed inlier weights; medianFlow: capped squared errors
    };

    // Model types; the value selects the fit and the sample size (2, 2, 3, 4).
    // A fixed underlying type keeps values above 3 (sample of 4, no fit) valid.
    enum TRANSFORMATION_TYPE : int { TRANSLATION_SCALE = 0, SIMILARITY = 1, AFFINE = 2, HOMOGRAPHY = 3 };

    // RANSAC drawing samples from `tentatives` with quorumRand() (rand()'s sequence);
    // inliers among points 0..n-1 are scored by `weights` (replaced by n ones
    // when its length differs from pts1's). thrSquare is in pixels squared.
    static TransformationModel ransac_w(const std::vector<int>& tentatives, const std::vector<cv::Point_<float>>& pts1,
                                        const std::vector<cv::Point_<float>>& pts2,
                                        const std::vector<unsigned char>& status, int n, std::vector<double>& weights,
                                        TRANSFORMATION_TYPE type, int maxIter, double thrSquare, double prob);

    // Median translation and (from more than 45 point pairs) median scale of
    // the tentative correspondences; width and height are the tracked box's.
    static TransformationModel medianFlow(const std::vector<int>& tentatives,
                                          const std::vector<cv::Point_<float>>& pts1,
                                          const std::vector<cv::Point_<float>>& pts2, double thrSquare, float width,
                                          float height);

    // Weighted least-squares fits on the listed correspondences; each returns
    // the nine matrix entries (the identity when the solver fails).
    static std::vector<float> fitmodelLinEqT(const std::vector<int>& indices,
                                             const std::vector<cv::Point_<float>>& pts1,
                                             const std::vector<cv::Point_<float>>& pts2,
                                             const std::vector<double>& weights);
    static std::vector<float> fitmodelLinEqS(const std::vector<int>& indices,
                                             const std::vector<cv::Point_<float>>& pts1,
                                             const std::vector<cv::Point_<float>>& pts2,
                                             const std::vector<double>& weights);
    static std::vector<float> fitmodelLinEqA(const std::vector<int>& indices,
                                             const std::vector<cv::Point_<float>>& pts1,
                                             const std::vector<cv::Point_<float>>& pts2,
                                             const std::vector<double>& weights);
    static std::vector<float> fitmodelLinEqH(const std::vector<int>& indices,
                                             const std::vector<cv::Point_<float>>& pts1,
                                             const std::vector<cv::Point_<float>>& pts2,
                                             const std::vector<double>& weights);

    // Appends the inliers among points 0..n-1; score = sum of inlier errors
    // plus thrSquare per outlier.
    static void findInliers(const std::vector<float>& matrix, const std::vector<cv::Point_<float>>& pts1,
                            const std::vector<cv::Point_<float>>& pts2, int n, double thrSquare, double& score,
                            std::vector<int>& inliers);
    // Appends the inliers among points 0..n-1; score = sum of inlier weights.
    static void findInliers_w(const std::vector<float>& matrix, const std::vector<cv::Point_<float>>& pts1,
                              const std::vector<cv::Point_<float>>& pts2, int n, double thrSquare, double& score,
                              std::vector<int>& inliers, std::vector<double>& weights);

    // A sample is degenerate when it holds a lost point or repeats an index.
    static bool degenerate(TRANSFORMATION_TYPE type, const std::vector<int>& sample,
                           const std::vector<unsigned char>& status);

    static bool pointCoordXComparison(const cv::Point_<float>& a, const cv::Point_<float>& b);
    static bool pointCoordYComparison(const cv::Point_<float>& a, const cv::Point_<float>& b);
};
