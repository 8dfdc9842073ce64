// The detector's model of the target: descriptors of the foreground and
// background and their update.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numeric>

#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include "src/context.h"
#include "src/detector/detector.h"
#include "src/detector/hamming.h"
#include "src/detector/rules.h"
#include "src/segmentation/segment.h"

namespace {

// Epanechnikov weights of the (clamped, axis-aligned) box; 2 / 3.14 at its centre.
cv::Mat kernelPrior(cv::Size size, double xmin, double ymin, double xmax, double ymax)
{
    cv::Mat prior = cv::Mat::zeros(size, CV_64F);
    const double w = xmax - xmin, h = ymax - ymin;
    // The caller clamps the box to the last column and row, which keeps these loops inside the
    // matrix: with 100 columns xmax is at most 99, so the last x written is 99.
    for (int y = static_cast<int>(std::floor(ymin)); y < ymax + 1; ++y) {
        double* row = prior.ptr<double>(y);
        const double dy = (ymin + h / 2 - y) / (1.4142 * h / 2 + 1);
        for (int x = static_cast<int>(std::floor(xmin)); x < xmax + 1; ++x) {
            // The radius is a little more than half the side times the square root of two, so even
            // the corners keep a positive weight. For a 100 by 100 box dx and dy are 50 / 71.71 =
            // 0.697 there, d is 0.972 and the weight about 0.018.
            const double dx = (xmin + w / 2 - x) / (1.4142 * w / 2 + 1);
            const double d = dx * dx + dy * dy;
            row[x] = d <= 1 ? (1 - d) * 0.6369426751592356 : 0.0;
        }
    }
    return prior;
}

// Foreground mask of the frame (CV_8U, 0 or 255) from the colour segmentation
// of the box; returns whether it is to be used (at least half the box foreground).
bool segmentationMask(const cv::Mat& image, const BBox& box, cv::Mat& mask)
{
    std::vector<cv::Mat> channels;
    cv::split(image, channels);

    BBox clamped = box;
    clamped.convertToAxisAlignBBox(true);
    const float maxX = static_cast<float>(image.cols - 1), maxY = static_cast<float>(image.rows - 1);
    for (cv::Point2f* p : {&clamped.tl, &clamped.tr, &clamped.bl, &clamped.br}) {
        p->x = std::min(std::max(p->x, 0.0f), maxX);
        p->y = std::min(std::max(p->y, 0.0f), maxY);
    }
    const double xmin = clamped.tl.x, ymin = clamped.tl.y, xmax = clamped.br.x, ymax = clamped.br.y;

    const cv::Mat fgPrior = kernelPrior(image.size(), xmin, ymin, xmax, ymax);
    const cv::Mat bgPrior = 1.0 - fgPrior;
    const std::pair<cv::Mat, cv::Mat> maps = Segment::computePosteriors(
        channels, static_cast<int>(clamped.tl.x), static_cast<int>(clamped.tl.y), static_cast<int>(clamped.br.x),
        static_cast<int>(clamped.br.y), cv::Mat(), fgPrior, bgPrior, Segment::Histogram(), 14);

    mask = cv::Mat::zeros(image.size(), CV_8U);
    // Flooring the corner and truncating the size keeps the region inside the image: xmin 10.6 and
    // xmax 20.4 give columns 10 to 18. A box thinner than one pixel gets a zero size and is turned
    // away below.
    const cv::Rect region(static_cast<int>(std::floor(xmin)), static_cast<int>(std::floor(ymin)),
                          static_cast<int>(xmax - xmin), static_cast<int>(ymax - ymin));
    // A box without area or without surroundings cannot be segmented.
    if (maps.first.empty() || region.area() == 0) {
        diag() << "Use segmentation: " << 0 << std::endl;
        return false;
    }

    cv::Mat fg, bg, foreground;
    maps.first.convertTo(fg, CV_32F);
    maps.second.convertTo(bg, CV_32F);
    cv::threshold(fg / bg, foreground, 1.0, 255.0, cv::THRESH_BINARY); // NaN ratios give 0
    // The posterior maps are read from their own top-left corner, while the mask covers the whole
    // frame, so the result is copied to the region's place. Pixels outside the region stay 0 at
    // this step.
    foreground(cv::Rect(cv::Point(0, 0), region.size())).convertTo(mask(region), CV_8U);

    // Erosion removes foreground specks narrower than 5 pixels. The larger dilation then regrows
    // what survived by one pixel more than was taken off.
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));

    // The mean of bytes that are 0 or 255 is 255 times the foreground share: 40 percent gives 102
    // and the mask is not used, exactly half gives 127.5 and it is.
    const double m = cv::mean(mask(region))[0];
    diag() << "Use segmentation: " << m << std::endl;
    return !(m < 127.5);
}

// Mask byte under a keypoint; 0 off the image.
unsigned char maskAt(const cv::Mat& mask, const cv::Point2f& p)
{
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    if (x < 0 || y < 0 || x >= mask.cols || y >= mask.rows)
        return 0;
    return mask.at<unsigned char>(y, x);
}

// Mean and population deviation of the distances from every model row to a
// random sample of the frame's descriptors; the shuffle carries over rows.
void distanceStats(const cv::Mat& model, const cv::Mat& frame, int normType,
                   std::vector<std::pair<double, double>>& stats)
{
    const cv::BFMatcher matcher(normType, false);
    const int n = frame.rows;
    // A frame of 50 descriptors is sampled whole, 500 give a sample of 100, and 2000 give 200.
    const int k = distanceSampleSize(n);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    cv::Mat sample(k, frame.cols, frame.type());
    std::vector<std::vector<cv::DMatch>> nearest;
    for (int r = 0; r < model.rows; ++r) {
        // Reshuffles the whole order for each model row, drawing n - 1 numbers from quorumRand
        // even when the sample takes every descriptor. Changing the number of draws would change
        // what later users of that generator get.
        for (int j = 1; j < n; ++j)
            std::swap(order[j], order[quorumRand() % (j + 1)]);
        for (int i = 0; i < k; ++i)
            frame.row(order[i]).copyTo(sample.row(i));
        nearest.clear(); // knnMatch appends
        // Asking for k neighbours among k sample rows returns every distance, so the matcher
        // serves here as a distance calculator and not as a search.
        matcher.knnMatch(model.row(r), sample, nearest, k, cv::noArray(), false);
        const std::vector<cv::DMatch>& all = nearest[0];
        double sum = 0.0;
        for (const cv::DMatch& m : all)
            sum += m.distance;
        const double mean = sum / k;
        double squares = 0.0;
        for (const cv::DMatch& m : all)
            squares += (m.distance - mean) * (m.distance - mean);
        // Appended in row order, so entry r belongs to model row r provided the list started
        // empty. Distances 2, 4 and 6 give mean 4 and deviation 1.63.
        stats.emplace_back(mean, std::sqrt(squares / k));
    }
}

} // namespace

void Detector::init(cv::Mat& image, BBox& box, double /*minInliers*/)
{
    // Pushed in the order of the descriptor sets: set 0 has float rows and takes the kd-tree, sets
    // 1 and 2 are binary and take Hamming distance. The tree and check counts are read here, so a
    // later configure() does not reach this matcher.
    matchers.push_back(
        std::make_unique<cv::FlannBasedMatcher>(cv::makePtr<cv::flann::KDTreeIndexParams>(kdTree_.trees),
                                                cv::makePtr<cv::flann::SearchParams>(kdTree_.checks, 0.0f, true)));
    matchers.push_back(std::make_unique<HammingMatcher>());
    matchers.push_back(std::make_unique<HammingMatcher>());

    // Must come before buildModel, which reads the keypoints and descriptors this call leaves in
    // imgKeypoints and imgDescriptors.
    preprocessFrame(image);
    buildModel(image, box);
}

void Detector::buildModel(const cv::Mat& image, const BBox& box)
{
    // The model is stored relative to the mean of the four corners. A box from (100, 50) to (140,
    // 70) has its centre at (120, 60), so its tl becomes (-20, -10) and a keypoint at (130, 65)
    // becomes (10, 5).
    const cv::Point2f centre(static_cast<float>((box.tr.x + box.tl.x + box.bl.x + box.br.x) * 0.25),
                             static_cast<float>((box.tl.y + box.tr.y + box.bl.y + box.br.y) * 0.25));
    modelBox.tl = box.tl - centre;
    modelBox.tr = box.tr - centre;
    modelBox.bl = box.bl - centre;
    modelBox.br = box.br - centre;

    cv::Mat mask;
    const bool useSegmentation = segmentationMask(image, box, mask);
    backgroundAge_ = 0;

    for (int t = 0; t < 3; ++t) {
        const std::vector<cv::KeyPoint>& keypoints = imgKeypoints[t];
        const cv::Mat& descriptors = imgDescriptors[t];
        // Every inside and every outside keypoint, for the fallback below.
        std::vector<cv::KeyPoint> insideKeypoints;
        cv::Mat insideDescriptors, outsideDescriptors;
        for (size_t i = 0; i < keypoints.size(); ++i) {
            // Only a view of the frame's row i, which describes keypoint i; push_back copies its
            // data, so the model does not depend on the frame's matrix afterwards.
            const cv::Mat row = descriptors.row(static_cast<int>(i));
            cv::KeyPoint relative = keypoints[i];
            relative.pt -= centre;
            const bool inside = box.contains(keypoints[i].pt);
            if (inside) {
                // A keypoint in the box but off the mask joins neither the model nor the
                // background. Both tests use the frame position, not the relative one.
                if (!useSegmentation || maskAt(mask, keypoints[i].pt) != 0) {
                    modelDescriptors[t].push_back(row);
                    modelKeypoints[t].push_back(relative);
                }
                insideDescriptors.push_back(row);
                insideKeypoints.push_back(relative);
            } else {
                bgDescriptors[t].push_back(row);
                outsideDescriptors.push_back(row);
            }
        }
        // A segmentation that leaves too few of a small set is not trusted.
        if (modelKeypoints[t].size() < insideKeypoints.size() / 2 && insideKeypoints.size() <= 99) {
            // With 60 keypoints inside, 29 kept by the mask bring all 60 back, while 30 are enough
            // to keep the selection. From 100 inside on, the selection stands however small it is.
            modelKeypoints[t].swap(insideKeypoints);
            modelDescriptors[t] = insideDescriptors;
            bgDescriptors[t] = outsideDescriptors;
        }
        // Measured against all descriptors of the frame, inside and outside the box, and only
        // after the fallback has settled which rows the model has.
        distanceStats(modelDescriptors[t], descriptors, t == 0 ? cv::NORM_L2 : cv::NORM_HAMMING, modelDistStats[t]);
    }

    diag() << "Num of features in model : " << modelKeypoints[0].size() << ", " << modelKeypoints[1].size() << ", "
              << modelKeypoints[2].size() << std::endl;

    // Model sizes 85, 200 and 50 give a threshold of 8: 200 exceeds 1.5 times 85 and so counts as
    // 60, which leaves 85 the largest, and a tenth of it is rounded down.
    minInliers = modelMinInliers(static_cast<int>(modelKeypoints[0].size()), static_cast<int>(modelKeypoints[1].size()),
                                 static_cast<int>(modelKeypoints[2].size()));
}
