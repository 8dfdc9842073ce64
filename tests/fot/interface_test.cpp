// Every public operation and member of the flock-of-trackers subsystem, called
// in the form its callers (the fusion core and the detector) use, with the
// stated member types and defaults.

#include <array>
#include <memory>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "src/fot/cellstructure.h"
#include "src/fot/fot.h"
#include "src/fot/reliability.h"
#include "src/fot/robustestimator.h"
#include "tests/fot/texture.h"
#include "tests/support/test_support.h"

using quorum_test::rectBox;

// Pins the interface at two levels: static_asserts fix member types while compiling, and short
// runs then call the operations on small images and point sets. Numeric checks concentrate on
// defaults, result sizes and simple known values, since several results are used only to show that
// the call compiles and returns. The tracker is exercised first, then the structure it owns, the
// predictor inside that structure, and last the static functions of the robust estimator, which
// need no object.
TEST(FoTInterface, TrackerMembersAndOperations)
{
    // decltype on a member name yields its declared type, so even a change from double to float,
    // which calling code would convert silently, stops the build.
    static_assert(std::is_same_v<decltype(FoTTracker::bbox), BBox>);
    static_assert(std::is_same_v<decltype(FoTTracker::confidence), double>);
    static_assert(std::is_same_v<decltype(FoTTracker::prevGray), cv::Mat>);
    static_assert(std::is_same_v<decltype(FoTTracker::structure), std::unique_ptr<LTStructureIface>>);
    static_assert(std::is_same_v<decltype(FoTTracker::fbEnabled), bool>);

    cv::Mat image = makeTexture(120, 160, 3);
    BBox box = rectBox(50, 40, 40, 40);
    Properties properties;
    FoTTracker fot;
    fot.initTracker(image, box, properties);
    EXPECT_EQ(fot.confidence, 1.0);
    EXPECT_FALSE(fot.fbEnabled);  // default predictor type 22 has no FB bit
    // ASSERT ends the test here on null, since the lines below dereference the pointer.
    ASSERT_NE(fot.structure, nullptr);
    // The member is typed as the interface, so a run-time cast is what shows which implementation
    // was created.
    EXPECT_NE(dynamic_cast<CellStructure*>(fot.structure.get()), nullptr);
    EXPECT_EQ(fot.prevGray.type(), CV_8UC1);

    cv::Mat next = warped(image, 1, 0);
    fot.track(next);
    BBox moved = fot.bbox;
    double confidence = fot.confidence;
    EXPECT_GE(confidence, 0.0);
    EXPECT_LE(confidence, 1.0);

    // The fusion core's re-positioning, through the interface pointer.
    std::vector<int> v;
    // Goes through the interface pointer only, so this line would stop compiling if the method
    // moved down into CellStructure.
    fot.structure->getTentativeInliersIdx(v);
    fot.bbox = box;
    fot.confidence = 1.0;
    // Cloned so that the tracker holds its own pixels; plain assignment of a cv::Mat would share
    // them with next.
    fot.prevGray = next.clone();
    fot.structure->updatePosition(fot.bbox);
    fot.structure->resetPosition(fot.bbox);
    (void)moved;
}

TEST(FoTInterface, CellStructureAndLocalTracker)
{
    // cv::Point2f is an alias of cv::Point_<float>, so this spelling and the ones below name the
    // same type.
    static_assert(std::is_same_v<decltype(LocalTracker::position), cv::Point_<float>>);
    static_assert(std::is_same_v<decltype(LocalTracker::trackedPosition), cv::Point2f>);
    static_assert(std::is_same_v<decltype(LocalTracker::backwardPosition), cv::Point2f>);
    static_assert(std::is_same_v<decltype(LocalTracker::canonicalPosition), cv::Point2f>);
    static_assert(std::is_same_v<decltype(LocalTracker::cellCenter), cv::Point2f>);
    static_assert(std::is_same_v<decltype(LocalTracker::mmp), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::ncc), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::nh), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::fbError), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::status), unsigned char>);
    static_assert(std::is_same_v<decltype(LocalTracker::kltError), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::lastInlier), int>);
    static_assert(std::is_same_v<decltype(LocalTracker::inlierToInlier), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::outlierToInlier), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::inlierCount), float>);
    static_assert(std::is_same_v<decltype(LocalTracker::outlierCount), float>);
    // The pointers do not own their targets. The trackers they refer to must outlive them and must
    // not move, for instance through reallocation of a vector that holds them.
    static_assert(std::is_same_v<decltype(LocalTracker::neighbours), std::vector<LocalTracker*>>);
    static_assert(std::is_same_v<decltype(LTStructureIface::localTrackers), std::vector<LocalTracker>>);
    static_assert(std::is_abstract_v<LTStructureIface>);
    // Needed because FoTTracker deletes its structure through a unique_ptr to this base; without a
    // virtual destructor that would be undefined behaviour.
    static_assert(std::has_virtual_destructor_v<LTStructureIface>);
    static_assert(std::is_base_of_v<LTStructureIface, CellStructure>);
    static_assert(std::is_same_v<decltype(CellStructure::predictor), ReliabilityPrediction>);
    static_assert(std::is_same_v<decltype(CellStructure::markovThr), float>);
    static_assert(std::is_same_v<decltype(CellStructure::nhThr), float>);
    static_assert(std::is_same_v<decltype(CellStructure::numTrackers), int>);
    static_assert(std::is_same_v<decltype(CellStructure::gridRows), int>);
    static_assert(std::is_same_v<decltype(CellStructure::gridCols), int>);
    static_assert(std::is_same_v<decltype(CellStructure::unitSquare), std::array<cv::Point2f, 4>>);

    // A default tracker counts as a reliable inlier: its scores are 1, its error is 0 and its last
    // state is inlier.
    LocalTracker fresh;
    EXPECT_EQ(fresh.position, cv::Point2f(0, 0));
    EXPECT_EQ(fresh.mmp, 1.0f);
    EXPECT_EQ(fresh.ncc, 1.0f);
    EXPECT_EQ(fresh.nh, 1.0f);
    EXPECT_EQ(fresh.fbError, 0.0f);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.kltError, 0.0f);
    EXPECT_EQ(fresh.lastInlier, 1);
    EXPECT_EQ(fresh.inlierToInlier, 1.0f);
    EXPECT_EQ(fresh.outlierToInlier, 0.0f);
    EXPECT_EQ(fresh.inlierCount, 1.0f);
    // Small but not zero, so that the outlier ratio, outlierToInlier / outlierCount, is 0 for a
    // fresh tracker instead of 0 / 0.
    EXPECT_EQ(fresh.outlierCount, 1e-5f);
    EXPECT_TRUE(fresh.neighbours.empty());

    BBox box = rectBox(10, 10, 50, 50);
    Properties p;
    std::unique_ptr<LTStructureIface> structure = std::make_unique<CellStructure>();
    structure->initStructure(box, p);
    // Refers to the same object, which the unique_ptr still owns. The unchecked cast is valid
    // because the object was created as a CellStructure just above; it gives access to members
    // that the interface does not declare.
    CellStructure& cells = static_cast<CellStructure&>(*structure);
    EXPECT_EQ(cells.gridRows, 10);
    EXPECT_EQ(cells.gridCols, 10);
    // Equals gridRows * gridCols, and localTrackers must hold the same number of elements.
    EXPECT_EQ(cells.numTrackers, 100);
    EXPECT_EQ(cells.localTrackers.size(), 100u);
    EXPECT_EQ(cells.markovThr, 0.5f);
    EXPECT_EQ(cells.nhThr, 0.17f);
    // Corners run top-left, top-right, bottom-left, bottom-right, the order of the BBox fields,
    // and not around the outline. Pairing them in another order would give a twisted mapping.
    EXPECT_EQ(cells.unitSquare[0], cv::Point2f(0, 0));
    EXPECT_EQ(cells.unitSquare[1], cv::Point2f(1, 0));
    EXPECT_EQ(cells.unitSquare[2], cv::Point2f(0, 1));
    EXPECT_EQ(cells.unitSquare[3], cv::Point2f(1, 1));

    cv::Mat prev = makeTexture(80, 80, 5);
    cv::Mat cur = prev.clone();
    structure->updatePosition(box);
    cells.updatePosition(box, true);
    // Follows the per-frame order: reliability first, then the choice of tentative inliers, then
    // the models updated with those indices.
    structure->predictReliability(prev, cur);
    std::vector<int> tentatives;
    structure->getTentativeInliersIdx(tentatives);
    structure->updateModels(tentatives);
    structure->resetPosition(box);

    cv::Mat t = cells.getCanonicalTransformation(box);
    EXPECT_EQ(t.rows, 3);
    EXPECT_EQ(t.cols, 3);
    // The matrix holds doubles although the points are floats, so elements have to be read with
    // at<double>.
    EXPECT_EQ(t.type(), CV_64F);
    bool inCell = cells.isInCell(cells.localTrackers[0]);
    (void)inCell;
    std::vector<LocalTracker*> neighbours;
    // Tracker 0 sits in a corner of the grid and has just two direct neighbours, one beside it and
    // one below.
    cells.getNeighbourhood(0, neighbours);
    EXPECT_EQ(neighbours.size(), 2u);

    // Unsorted and of even length: the median is the mean of the two middle values, (1 + 3) / 2 =
    // 2.
    std::vector<float> values = {3.0f, 1.0f};
    float m = median(values);
    EXPECT_EQ(m, 2.0f);
}

TEST(FoTInterface, ReliabilityPrediction)
{
    static_assert(std::is_same_v<decltype(ReliabilityPrediction::predictorType), int>);
    static_assert(std::is_same_v<decltype(ReliabilityPrediction::patchPrev), cv::Mat>);
    static_assert(std::is_same_v<decltype(ReliabilityPrediction::patchCur), cv::Mat>);
    static_assert(std::is_same_v<decltype(ReliabilityPrediction::nccResult), cv::Mat>);
    static_assert(std::is_same_v<decltype(ReliabilityPrediction::nhSimilarityThrSquared), float>);

    Properties p;
    ReliabilityPrediction predictor;
    predictor.init(p);
    // 22 = 16 + 4 + 2 enables the Markov, neighbourhood and NCC predictors and leaves out
    // forward-backward, bit 8.
    EXPECT_EQ(predictor.predictorType, 22);
    // A squared limit can be compared with a squared distance without taking a root; 2.0 stands
    // for about 1.41 px.
    EXPECT_EQ(predictor.nhSimilarityThrSquared, 2.0f);
    EXPECT_EQ(predictor.patchPrev.size(), cv::Size(9, 9));
    EXPECT_EQ(predictor.patchPrev.type(), CV_8UC1);
    EXPECT_EQ(predictor.patchCur.size(), cv::Size(9, 9));
    // Two patches of equal size overlap in only one position, so there is a single score.
    EXPECT_EQ(predictor.nccResult.size(), cv::Size(1, 1));
    EXPECT_EQ(predictor.nccResult.type(), CV_32FC1);

    cv::Mat prev = makeTexture(40, 40, 7);
    cv::Mat cur = prev.clone();
    std::vector<LocalTracker> trackers(2);
    // Unmoved points in identical images compare a patch with itself, hence an NCC of 1 up to
    // rounding.
    trackers[0].position = trackers[0].trackedPosition = {15, 15};
    trackers[1].position = trackers[1].trackedPosition = {25, 20};
    predictor.predictReliability(prev, cur, trackers);
    float ncc = predictor.computeNCCSimilarity(prev, cur, trackers[0]);
    EXPECT_NEAR(ncc, 1.0f, 1e-4f);
    float mmp = predictor.computeMarkovTransitionProb(trackers[0]);
    EXPECT_EQ(mmp, 1.0f);
    // This tracker has no neighbours to agree with, so the value is not checked.
    float nh = predictor.consistentNeighbourhood(trackers[0]);
    (void)nh;
    std::vector<float> out;
    predictor.findSimilarityTwoPointsLSQ(&trackers[0], &trackers[1], out);
    // Six values are the two rows of a 2 x 3 matrix, the last row of the 3 x 3 form being left
    // out.
    ASSERT_EQ(out.size(), 6u);
}

TEST(FoTInterface, RobustEstimator)
{
    using Model = RobustEstimator::TransformationModel;
    static_assert(std::is_same_v<decltype(Model::matrix), std::vector<float>>);
    static_assert(std::is_same_v<decltype(Model::inliers), std::vector<int>>);
    static_assert(std::is_same_v<decltype(Model::score), double>);
    // Fixes the numbers as well as the names, because code that stores or passes the type as an
    // integer depends on them.
    static_assert(RobustEstimator::TRANSLATION_SCALE == 0 && RobustEstimator::SIMILARITY == 1 &&
                  RobustEstimator::AFFINE == 2 && RobustEstimator::HOMOGRAPHY == 3);
    static_assert(RobustEstimator::TRANSFORMATION_TYPE::SIMILARITY == 1);

    const std::vector<int> tentatives = {0, 1, 2, 3};
    const std::vector<cv::Point2f> pts1 = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    // Each point of pts1 moved by (3, -2). A pure translation belongs to all four model families,
    // so every fit below has an exact solution.
    const std::vector<cv::Point2f> pts2 = {{3, -2}, {13, -2}, {3, 8}, {13, 8}};
    const std::vector<unsigned char> status(4, 1);
    // Passed in empty; ransac_w must leave one weight per point.
    std::vector<double> weights;

    Model r = RobustEstimator::ransac_w(tentatives, pts1, pts2, status, 4, weights, RobustEstimator::SIMILARITY,
                                        2000, 9.0, 0.98);
    EXPECT_EQ(r.matrix.size(), 9u);
    EXPECT_EQ(weights.size(), 4u);
    Model m = RobustEstimator::medianFlow(tentatives, pts1, pts2, 1.0, 10.0f, 10.0f);
    EXPECT_EQ(m.matrix.size(), 9u);

    // Equal weights, so no correspondence dominates a fit.
    const std::vector<double> ones(4, 1.0);
    std::vector<float> t = RobustEstimator::fitmodelLinEqT(tentatives, pts1, pts2, ones);
    std::vector<float> s = RobustEstimator::fitmodelLinEqS(tentatives, pts1, pts2, ones);
    std::vector<float> a = RobustEstimator::fitmodelLinEqA(tentatives, pts1, pts2, ones);
    // Four pairs with no three points on a line are the minimum that determines a homography.
    std::vector<float> h = RobustEstimator::fitmodelLinEqH(tentatives, pts1, pts2, ones);
    EXPECT_EQ(t.size(), 9u);
    EXPECT_EQ(s.size(), 9u);
    EXPECT_EQ(a.size(), 9u);
    EXPECT_EQ(h.size(), 9u);

    double score = 0;
    std::vector<int> inliers;
    RobustEstimator::findInliers(s, pts1, pts2, 4, 1.0, score, inliers);
    std::vector<double> w(4, 1.0);
    std::vector<int> inliersW;
    // The similarity fitted above maps all four points onto their targets, so each one must be
    // reported as an inlier.
    RobustEstimator::findInliers_w(s, pts1, pts2, 4, 1.0, score, inliersW, w);
    EXPECT_EQ(inliersW.size(), 4u);

    bool d = RobustEstimator::degenerate(RobustEstimator::HOMOGRAPHY, tentatives, status);
    EXPECT_FALSE(d);
    // Values beyond the four named types are valid arguments (sample of 4).
    EXPECT_FALSE(RobustEstimator::degenerate(static_cast<RobustEstimator::TRANSFORMATION_TYPE>(4), tentatives,
                                             status));
    // Compares x only, 0 against 10; the next call compares y of (0, 0) and (0, 10).
    bool bx = RobustEstimator::pointCoordXComparison(pts1[0], pts1[1]);
    bool by = RobustEstimator::pointCoordYComparison(pts1[0], pts1[2]);
    EXPECT_TRUE(bx);
    EXPECT_TRUE(by);
}
