// Similarity-normalised patches sampled around keypoints.
#include "src/detector/keypoints/simshape.h"
#include <algorithm>
#include <cmath>

SimShape::SimShape(int size, float regionScale)
    : patch(size, size, CV_32F), patchSize(size), measureRegionScale(regionScale) {}

bool SimShape::normalize(const cv::Mat& img, float x, float y, float s) {
    const float m = std::ceil(s * measureRegionScale);
    const float step = (2.0f * m + 1.0f) / static_cast<float>(patchSize);
    return interpolate(img, x, y, step, 0.0f, 0.0f, step, patch);
}

bool interpolate(const cv::Mat& im, float ofsx, float ofsy, float a11, float a12, float a21, float a22,
                 cv::Mat& res) {
    CV_Assert(im.type() == CV_32FC1 && res.type() == CV_32FC1);
    bool outside = false;
    const int halfRows = res.rows / 2, halfCols = res.cols / 2;
    // floor(w) >= 0 and floor(w) < n - 1 are w >= 0 and w < n - 1; tested in
    // float, so a NaN or a far-off sample never reaches an int.
    const float maxX = static_cast<float>(im.cols - 1), maxY = static_cast<float>(im.rows - 1);
    // The grid runs from -half over exactly rows (cols) samples, so an even
    // patch side stays inside the patch.
    for (int j = -halfRows; j < res.rows - halfRows; ++j) {
        const float rx = ofsx + j * a12;
        const float ry = ofsy + j * a22;
        float* out = res.ptr<float>(j + halfRows);
        // Without shear every sample of the row has y = ry + i * 0 = ry (ry not
        // a zero), so its rows and weights are found once for the row.
        if (a21 == 0.0f && ry != 0.0f) {
            if (!(ry >= 0.0f && ry < maxY)) {
                std::fill(out, out + res.cols, 0.0f);
                outside = true;
                continue;
            }
            const int y0 = static_cast<int>(ry);
            const float fy = ry - y0;
            const float* top = im.ptr<float>(y0);
            const float* bottom = im.ptr<float>(y0 + 1);
            for (int i = -halfCols; i < res.cols - halfCols; ++i) {
                const float wx = rx + i * a11;
                if (wx >= 0.0f && wx < maxX) {
                    const int x0 = static_cast<int>(wx);
                    const float fx = wx - x0;
                    out[i + halfCols] = (1.0f - fy) * ((1.0f - fx) * top[x0] + fx * top[x0 + 1]) +
                                        fy * ((1.0f - fx) * bottom[x0] + fx * bottom[x0 + 1]);
                } else {
                    out[i + halfCols] = 0.0f;
                    outside = true;
                }
            }
            continue;
        }
        for (int i = -halfCols; i < res.cols - halfCols; ++i) {
            const float wx = rx + i * a11;
            const float wy = ry + i * a21;
            if (wx >= 0.0f && wy >= 0.0f && wx < maxX && wy < maxY) {
                const int x0 = static_cast<int>(wx), y0 = static_cast<int>(wy);
                const float fx = wx - x0, fy = wy - y0;
                const float* top = im.ptr<float>(y0) + x0;
                const float* bottom = im.ptr<float>(y0 + 1) + x0;
                out[i + halfCols] = (1.0f - fy) * ((1.0f - fx) * top[0] + fx * top[1]) +
                                    fy * ((1.0f - fx) * bottom[0] + fx * bottom[1]);
            } else {
                out[i + halfCols] = 0.0f;
                outside = true;
            }
        }
    }
    return outside;
}
