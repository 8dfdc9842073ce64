#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "src/detector/keypoints/pyramid.h"
#include "src/detector/keypoints/siftdesc.h"
#include "src/detector/keypoints/simshape.h"

// One described Hessian keypoint.
struct Keypoint {
    float x, y;                    // input-image pixels
    float s;                       // scale, input-image pixels
    float shapeMatrix[4];          // row-major 2x2; always 0 here
    float response;                // interpolated Hessian response
    int type;                      // 0 bright blob, 1 dark blob, 2 saddle
    unsigned char descriptor[128]; // quantised descriptor
    cv::Mat descriptorRow;         // empty until the caller stores a 1x128 CV_32F row
};

// Hessian keypoints of one image, each described on a similarity-normalised
// patch; the detector is its own keypoint callback.
class SimHessianDetector : public HessianDetector,
                           public SimShape,
                           public HessianKeypointCallback,
                           public SimShapeCallback {
public:
    // image: the CV_32F image all patches are sampled from (shared, not copied).
    SimHessianDetector(const HessianSettings& par, int shapePatchSize, float measureRegionScale,
                       int spatialCells, int angleBins, float clipValue, int descriptorPatchSize,
                       const cv::Mat& image);
    // keypointCallback points at the object itself, so it must not be copied.
    SimHessianDetector(const SimHessianDetector&) = delete;
    SimHessianDetector& operator=(const SimHessianDetector&) = delete;

    // Finds the keypoints of image and appends the described ones to keypoints.
    // One detector serves image after image (set image to each first); its
    // buffers are reused.
    // The patches are described on all cores once the search is done; without
    // a cap the keypoints, their order and the scratch buffers (patch,
    // siftDescriptor) end as they do when each keypoint is described as it is
    // found, which is what the search run through a HessianDetector reference does.
    void detectPyramidKeypoints(const cv::Mat& image);

    // Describes the keypoint and keeps it unless its patch leaves the image;
    // the image and pixelSpacing arguments are not used.
    void onHessianKeypointDetected(const cv::Mat& image, float x, float y, float s, float pixelSpacing,
                                   int type, float response) override;
    void onSimShapeFound(const cv::Mat& image, float x, float y, float s, float pixelSpacing, int type,
                         float response, int iterations) override;

    cv::Mat image; // CV_32F input, shared with the caller
    // At most this many keypoints kept per image, strongest |response| first
    // and then in detection order; 0 keeps all.
    int maxKeypoints = 0;
    // Images of more pixels than this are searched at half size (positions and
    // scales mapped back, patches cut from the full image); 0 never.
    int halfAbovePixels = 0;
    SIFTDescriptor siftDescriptor;
    std::vector<Keypoint> keypoints; // in detection order

private:
    // A keypoint as the pyramid reports it, before its patch is cut.
    struct Found {
        float x, y, s, response;
        int type;
    };
    // Cuts the patch of found with shape, describes it with sift and fills out;
    // false when the patch leaves the image.
    bool describe(const Found& found, SimShape& shape, SIFTDescriptor& sift, Keypoint& out) const;
    // Fills out from found and the descriptor sift holds.
    static void record(const Found& found, const SIFTDescriptor& sift, Keypoint& out);
    // Describes found_[picks[i]] for i < count on all cores into described_ and kept_.
    void describeAll(const int* picks, int count);

    bool deferring_ = false;  // the callback only collects, detectPyramidKeypoints describes
    std::vector<Found> found_; // collected during a search, in detection order
    std::vector<Keypoint> described_; // per found_ entry, filled where it was described
    std::vector<unsigned char> kept_; // per found_ entry: described and inside the image
    // Kept from image to image so that describing allocates nothing once warm:
    // the order the keypoints are described in, the half-size image, and per
    // stripe of describeAll its shapes and descriptor.
    std::vector<int> picks_, ranked_;
    cv::Mat reduced_;
    struct StripeScratch {
        std::vector<SimShape> shapes;
        SIFTDescriptor sift;
    };
    std::vector<StripeScratch> scratch_;
};
