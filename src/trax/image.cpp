// Reads the image of a TraX message into a cv::Mat.
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "src/trax/trax.h"

namespace trax {

cv::Mat image_to_mat(const Image& image)
{
    if (image.type != TRAX_IMAGE_PATH || image.path.empty())
        return {};
    // A file that is not there is no news worth an OpenCV warning line; only
    // regular files are opened, since a FIFO or a device would block the read.
    struct stat info;
    if (stat(image.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(image.path.c_str(), R_OK) != 0)
        return {};
    cv::Mat decoded;
    try {
        decoded = cv::imread(image.path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return {};
    }
    if (decoded.empty())
        return {};

    cv::Mat bytes;
    if (decoded.depth() == CV_8U)
        bytes = decoded;
    else if (decoded.depth() == CV_16U)
        decoded.convertTo(bytes, CV_8U, 255.0 / 65535.0);
    else
        return {};

    switch (bytes.channels()) {
    case 1:
    case 3:
        return bytes;
    case 2: {
        // Grey with alpha: the grey plane alone.
        cv::Mat grey;
        cv::extractChannel(bytes, grey, 0);
        return grey;
    }
    case 4: {
        cv::Mat bgr;
        cv::cvtColor(bytes, bgr, cv::COLOR_BGRA2BGR);
        return bgr;
    }
    default:
        return {};
    }
}

}  // namespace trax
