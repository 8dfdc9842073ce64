// The project's FREAK binary descriptor.
#include "src/detector/freak.h"
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include <opencv2/imgproc.hpp>

#include "src/cpu.h"
#include "src/detector/freak_pairs.h"

namespace {

constexpr int kRings = 7;
constexpr int kPointsPerRing = 6;
// Ring radii and point sigmas in units of 1/36 of the unit pattern, outside in.
constexpr double kRadius[kRings] = {24, 18, 13, 9, 6, 4, 3};
constexpr double kSigma[kRings] = {12, 9, 6.5, 4.5, 3, 2, 1.5};
constexpr double kUnit = 36.0;
constexpr float kSmallestKeypointSize = 7.0f;

// Sum of columns left..right-1 and rows top..bottom-1 from an integral image
// of exact integers (CV_32S or CV_64F).
template <typename T>
int64_t boxTotal(const cv::Mat& sum, int left, int right, int top, int bottom) {
    const T* t = sum.ptr<T>(top);
    const T* b = sum.ptr<T>(bottom);
    if constexpr (std::is_integral_v<T>)
        return static_cast<int64_t>(b[right]) - b[left] - t[right] + t[left];
    else
        return static_cast<int64_t>(b[right] - b[left] - t[right] + t[left]);
}

// Rounded box mean of columns left..right-1 and rows top..bottom-1 of the image
// whose integral is sum.
inline int boxMean(const cv::Mat& sum, int left, int right, int top, int bottom) {
    const int64_t total = sum.depth() == CV_32S ? boxTotal<int>(sum, left, right, top, bottom)
                                                : boxTotal<double>(sum, left, right, top, bottom);
    const int64_t area = static_cast<int64_t>(right - left) * (bottom - top);
    return static_cast<int>((total + area / 2) / area);
}

// Values of the 32 points idx names (each below 48) out of the three 16-byte
// parts of a keypoint's point values.
__attribute__((target("avx2"))) inline __m256i lookup(__m256i part0, __m256i part1, __m256i part2, __m256i idx) {
    // The byte shuffle reads the low four bits of each index within its part.
    const __m256i fromPart1 = _mm256_cmpgt_epi8(idx, _mm256_set1_epi8(15));
    const __m256i fromPart2 = _mm256_cmpgt_epi8(idx, _mm256_set1_epi8(31));
    const __m256i v = _mm256_blendv_epi8(_mm256_shuffle_epi8(part0, idx), _mm256_shuffle_epi8(part1, idx), fromPart1);
    return _mm256_blendv_epi8(v, _mm256_shuffle_epi8(part2, idx), fromPart2);
}

// The 64 descriptor bytes of one keypoint from its 48 point values (43 and
// padding): lane L of group q compares points laneI[32 q + L] and
// laneJ[32 q + L] and its bit is bit L % 8 of byte 4 q + L / 8, so each
// group's comparison mask is four bytes of the row as they stand.
__attribute__((target("avx2"))) void compareAvx2(const unsigned char* values, const unsigned char* laneI,
                                                const unsigned char* laneJ, unsigned char* row) {
    const __m256i part0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
    const __m256i part1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 16)));
    const __m256i part2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 32)));
    for (int q = 0; q < 16; ++q) {
        const __m256i vi =
            lookup(part0, part1, part2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(laneI + 32 * q)));
        const __m256i vj =
            lookup(part0, part1, part2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(laneJ + 32 * q)));
        // vi >= vj, unsigned.
        const uint32_t bits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(vi, vj), vi)));
        std::memcpy(row + 4 * q, &bits, sizeof(bits));
    }
}

// The integral image of the last frame on this thread, kept so its storage
// is reused from frame to frame.
cv::Mat& threadIntegral() {
    thread_local cv::Mat sum;
    return sum;
}

}  // namespace

Freak::Freak(bool orientationNormalized, bool scaleNormalized, float patternScale, int nOctaves)
    : scaleNormalized_(scaleNormalized), nOctaves_(nOctaves) {
    if (orientationNormalized)
        CV_Error(cv::Error::StsNotImplemented, "Freak: orientation normalisation is not supported");
    const double step = std::pow(2.0, static_cast<double>(nOctaves) / kScales);
    for (int s = 0; s < kScales; ++s) {
        const double factor = std::pow(step, s) * patternScale;
        int border = 0;
        for (int ring = 0; ring <= kRings; ++ring) {
            const bool centre = ring == kRings;
            const double radius = centre ? 0.0 : kRadius[ring] / kUnit;
            const double sigma = kSigma[centre ? kRings - 1 : ring] / kUnit;
            const double beta = (ring % 2 == 1) ? CV_PI / 6.0 : 0.0;
            const int count = centre ? 1 : kPointsPerRing;
            for (int k = 0; k < count; ++k) {
                const double angle = k * CV_PI / 3.0 + beta;
                PatternPoint& p = pattern_[s * kPoints + ring * kPointsPerRing + k];
                p.x = static_cast<float>(radius * std::cos(angle) * factor);
                p.y = static_cast<float>(radius * std::sin(angle) * factor);
                p.sigma = static_cast<float>(sigma * factor);
                // Smaller boxes could come out empty after rounding.
                if (!(p.sigma >= 0.5f))
                    CV_Error(cv::Error::StsBadArg, "Freak: pattern scale too small, a point sigma is below 0.5");
            }
            border = std::max(border, static_cast<int>(std::ceil((radius + sigma) * factor)) + 1);
        }
        border_[s] = border;
    }
    for (int n = 0; n < 512; ++n) {
        const int p = kFreakPairs[n];
        CV_Assert(p >= 0 && p < kPairs);
        int i = 1;
        while ((i + 1) * i / 2 <= p) ++i;
        pairI_[n] = static_cast<unsigned char>(i);
        pairJ_[n] = static_cast<unsigned char>(p - i * (i - 1) / 2);
        // Byte B, bit g holds n = 128 floor(B / 16) + 16 g + 15 - B mod 16.
        const int block = n / 128, rest = n % 128;
        byteOf_[n] = static_cast<unsigned char>(16 * block + 15 - rest % 16);
        maskOf_[n] = static_cast<unsigned char>(1u << (rest / 16));
    }
    for (int lane = 0; lane < 512; ++lane) {
        const int B = lane / 8, g = lane % 8;
        const int n = 128 * (B / 16) + 16 * g + 15 - B % 16;
        laneI_[lane] = pairI_[n];
        laneJ_[lane] = pairJ_[n];
    }
}

int Freak::scaleIndex(const cv::KeyPoint& keypoint) const {
    if (!scaleNormalized_) return 0;
    const float v = std::log(keypoint.size / kSmallestKeypointSize) * kScales /
                        (static_cast<float>(CV_LOG2) * nOctaves_) +
                    0.5f;
    // Clamped before truncation: a zero size or a NaN must not reach the int.
    if (!(v >= 0.0f)) return 0;
    if (v >= kScales - 1) return kScales - 1;
    return static_cast<int>(v);
}

std::vector<int> Freak::keepDescribable(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints) const {
    std::vector<int> scales;
    scales.reserve(keypoints.size());
    size_t kept = 0;
    for (size_t k = 0; k < keypoints.size(); ++k) {
        const cv::KeyPoint& kp = keypoints[k];
        const int s = scaleIndex(kp);
        const float b = static_cast<float>(border_[s]);
        if (!(kp.pt.x > b && kp.pt.x < gray.cols - b && kp.pt.y > b && kp.pt.y < gray.rows - b)) continue;
        keypoints[kept] = kp;
        keypoints[kept].angle = 0.0f;
        scales.push_back(s);
        ++kept;
    }
    keypoints.resize(kept);
    return scales;
}

void Freak::sample(const cv::Mat& sum, const cv::KeyPoint& keypoint, int scale, unsigned char* out) const {
    const PatternPoint* points = &pattern_[scale * kPoints];
    for (int k = 0; k < kPoints; ++k) {
        const float x = keypoint.pt.x + points[k].x;
        const float y = keypoint.pt.y + points[k].y;
        const float sigma = points[k].sigma;
        out[k] = static_cast<unsigned char>(boxMean(sum, cvRound(x - sigma), cvRound(x + sigma + 1.0f),
                                                    cvRound(y - sigma), cvRound(y + sigma + 1.0f)));
    }
}

bool Freak::prepare(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints, std::vector<int>& scales,
                    cv::Mat& sum) const {
    if (gray.empty() || keypoints.empty()) {
        // Nothing can be described; keypoints and rows stay in step.
        keypoints.clear();
        return false;
    }
    CV_Assert(gray.type() == CV_8UC1);
    scales = keepDescribable(gray, keypoints);
    // 32-bit sums are exact while the whole image's sum stays below 2^31
    // (frames up to about eight million pixels) and take half the memory of
    // double, which is exact for any size.
    const bool fits = 255.0 * (gray.rows + 1.0) * (gray.cols + 1.0) < 2147483648.0;
    cv::integral(gray, sum, fits ? CV_32S : CV_64F);
    return true;
}

void Freak::pointIntensities(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints,
                             cv::Mat& intensities) const {
    std::vector<int> scales;
    cv::Mat& sum = threadIntegral();
    if (!prepare(gray, keypoints, scales, sum)) {
        intensities.release();
        return;
    }
    intensities.create(static_cast<int>(keypoints.size()), kPoints, CV_8U);
    for (size_t k = 0; k < keypoints.size(); ++k)
        sample(sum, keypoints[k], scales[k], intensities.ptr<unsigned char>(static_cast<int>(k)));
}

void Freak::compute(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) const {
    std::vector<int> scales;
    cv::Mat& sum = threadIntegral();
    if (!prepare(gray, keypoints, scales, sum)) {
        descriptors.release();
        return;
    }
    descriptors.create(static_cast<int>(keypoints.size()), kBytes, CV_8U);
    const bool avx2 = vectorised && cpuHasAvx2();
    unsigned char values[48] = {};
    for (size_t k = 0; k < keypoints.size(); ++k) {
        sample(sum, keypoints[k], scales[k], values);
        unsigned char* row = descriptors.ptr<unsigned char>(static_cast<int>(k));
        if (avx2) {
            compareAvx2(values, laneI_.data(), laneJ_.data(), row);
            continue;
        }
        std::fill(row, row + kBytes, 0);
        for (int n = 0; n < 512; ++n)
            if (values[pairI_[n]] >= values[pairJ_[n]]) row[byteOf_[n]] |= maskOf_[n];
    }
}
