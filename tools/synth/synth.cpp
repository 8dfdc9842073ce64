// The deterministic synthetic sequence.
#include "tools/synth/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/eval/sequence.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Each call advances rng, so the order of calls in texture() is part of what makes a seed
// reproducible.
cv::Mat smoothed_noise(cv::RNG& rng, cv::Size size, int type, double sigma)
{
    cv::Mat m(size, type);
    rng.fill(m, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(1));
    // An empty kernel size lets OpenCV derive it from sigma.
    cv::GaussianBlur(m, m, cv::Size(), sigma);
    // Blurring shrinks the amplitude; this stretches it back to -1..1, with one minimum and
    // maximum taken over all channels together.
    cv::normalize(m, m, -1, 1, cv::NORM_MINMAX);
    return m;
}

// Noise smoothed at two scales, in colour and in brightness shared by the
// channels, so that grey-level trackers see texture too.
cv::Mat texture(cv::Size size, uint64_t seed, double coarse, double fine, cv::Scalar mean, cv::Scalar spread)
{
    cv::RNG rng(seed);
    const cv::Mat colour = smoothed_noise(rng, size, CV_32FC3, coarse);
    const cv::Mat detail = smoothed_noise(rng, size, CV_32FC3, fine);
    const cv::Mat brightness = smoothed_noise(rng, size, CV_32F, fine * 2);
    std::vector<cv::Mat> c, d;
    cv::split(colour, c);
    cv::split(detail, d);
    // The weights add up to 1.2, so a channel stays within mean ± 1.2 * spread. A mean of 210 with
    // spread 45 could reach 264, which the 8-bit conversion below clips to 255.
    for (int k = 0; k < 3; ++k)
        c[k] = (0.4 * c[k] + 0.2 * d[k] + 0.6 * brightness) * spread[k] + mean[k];
    cv::Mat out;
    cv::merge(c, out);
    out.convertTo(out, CV_8UC3);
    return out;
}

// Half a sine wave: 0 at and outside both ends, 1 midway, so the effect fades in and out without a
// jump.
double smooth_bump(double t, double start, double end)
{
    return t <= start || t >= end ? 0 : std::sin(kPi * (t - start) / (end - start));
}

}  // namespace

SyntheticSequence::SyntheticSequence(const Options& options) : options_(options)
{
    const cv::Size size = options.size;
    background_ = texture(size, 11, size.width / 40.0, 1.0, {110, 120, 100}, {70, 60, 70});
    // At 320x240 the target is 45x34 pixels; the lower bounds keep it from vanishing in tiny
    // frames.
    const cv::Size targetSize(std::max(8, size.width / 7), std::max(6, size.height / 7));
    target_ = texture(targetSize, 23, 2.0, 0.7, {60, 140, 210}, {60, 90, 45});
    // A dark frame around the target's face makes its outline clear.
    cv::rectangle(target_, cv::Rect(cv::Point(0, 0), targetSize), cv::Scalar(40, 40, 120), 2);
    occluder_ = texture(size, 37, 3.0, 1.0, {150, 150, 150}, {40, 40, 40});
}

double SyntheticSequence::time(int index) const
{
    // The first frame is at 0 and the last at exactly 1; a single frame gets 0 instead of a
    // division by zero.
    return options_.frames > 1 ? static_cast<double>(index) / (options_.frames - 1) : 0;
}

SyntheticSequence::Pose SyntheticSequence::pose(double t) const
{
    const double W = options_.size.width, H = options_.size.height;
    auto wander = [&](double u) {
        return cv::Point2d(W * (0.5 + 0.26 * std::sin(2 * kPi * 0.8 * u)),
                           H * (0.5 + 0.2 * std::sin(2 * kPi * 1.3 * u + 0.5)));
    };
    if (t < kHiddenEnd) {
        // Behind the block the target stands still where it went in.
        const double u = std::min(t, kHiddenStart);
        // Zero at both ends of the phase, so the scale rises from 1 to 1.45 at t = 0.36 and is
        // back at 1 when the target is hidden.
        const double grow = std::sin(kPi * u / kHiddenStart);
        return {wander(u), 1 + 0.45 * grow * grow, 25 * kPi / 180 * std::sin(2 * kPi * 1.1 * u)};
    }
    // It comes out in the opposite quarter of the image and drifts from there.
    const cv::Point2d hidden = wander(kHiddenStart);
    // With the current constants the target goes in near (0.38 W, 0.52 H) and so comes out at
    // (0.76 W, 0.26 H).
    const cv::Point2d out(hidden.x < W / 2 ? 0.76 * W : 0.24 * W, hidden.y < H / 2 ? 0.74 * H : 0.26 * H);
    // Restarts at 0 on reappearance, so drift and angle both begin at zero there.
    const double u = (t - kHiddenEnd) / (1 - kHiddenEnd);
    const cv::Point2d drift(0.08 * W * std::sin(2 * kPi * u), 0.06 * H * std::sin(2 * kPi * 0.5 * u));
    return {out + drift, 1.1, 10 * kPi / 180 * std::sin(2 * kPi * u)};
}

// Layers go on in a fixed order: target over background, then occluder, then dimming. No member
// changes, so frames can be drawn in any order.
SyntheticSequence::Frame SyntheticSequence::frame(int index) const
{
    const double t = time(index);
    const Pose p = pose(t);
    const double w = target_.cols, h = target_.rows;
    const double c = std::cos(p.angle) * p.scale, s = std::sin(p.angle) * p.scale;

    Frame f;
    const cv::Point2d corners[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    for (const cv::Point2d& q : corners)
        f.truth.emplace_back(p.centre.x + c * q.x - s * q.y, p.centre.y + s * q.x + c * q.y);

    // Pixel (i, j) has its centre at (i + 0.5, j + 0.5), in the target and in
    // the frame alike; the affine map between their pixel indices follows.
    const double ox = p.centre.x - 0.5 + c * (0.5 - w / 2) - s * (0.5 - h / 2);
    const double oy = p.centre.y - 0.5 + s * (0.5 - w / 2) + c * (0.5 - h / 2);
    // Maps target to frame; warpAffine inverts it itself. At scale 1 and angle 0 it is a plain
    // shift by (centre.x - w/2, centre.y - h/2).
    const cv::Matx23d m(c, -s, ox, s, c, oy);

    cv::Mat warped, alpha;
    // Replicated borders keep black from bleeding into the target's edge; alpha alone decides
    // where the target ends.
    cv::warpAffine(target_, warped, m, options_.size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::warpAffine(cv::Mat(target_.size(), CV_32F, cv::Scalar(1)), alpha, m, options_.size, cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(0));

    cv::Mat image;
    std::vector<cv::Mat> a3(3, alpha);
    cv::Mat alpha3;
    cv::merge(a3, alpha3);
    cv::Mat bg, fg;
    background_.convertTo(bg, CV_32FC3);
    warped.convertTo(fg, CV_32FC3);
    image = bg.mul(cv::Scalar::all(1) - alpha3) + fg.mul(alpha3);

    // The comparison yields 255 or 0, so an edge pixel counts as visible when the target covers
    // more than half of it.
    f.visible = alpha > 0.5;
    const cv::Rect2d bounds = polygon_bounds(f.truth);
    cv::Rect occluder;
    if (t >= kBarStart && t < kBarEnd) {
        // A bar, 45% of the target wide, sweeps across it.
        const double u = (t - kBarStart) / (kBarEnd - kBarStart);
        const int barWidth = static_cast<int>(0.45 * bounds.width);
        // At u = 0 the bar's right edge touches the target's left side, at u = 1 its left edge
        // touches the right side. The bounds are this frame's, so the bar follows the target's
        // motion.
        const int x = static_cast<int>(bounds.x - barWidth + u * (bounds.width + barWidth));
        occluder = cv::Rect(x, 0, barWidth, options_.size.height);
    } else if (t >= kHiddenStart && t < kHiddenEnd) {
        const int margin = 6;
        // Rounding outwards plus the margin covers fractional bounds: x = 10.7 and width 45.5 end
        // at 56.2, and the block spans 4 to 63.
        occluder = cv::Rect(static_cast<int>(std::floor(bounds.x)) - margin,
                            static_cast<int>(std::floor(bounds.y)) - margin,
                            static_cast<int>(std::ceil(bounds.width)) + 2 * margin + 1,
                            static_cast<int>(std::ceil(bounds.height)) + 2 * margin + 1);
    }
    // OpenCV throws on a region outside the image, so the part beyond the frame is cut off; with
    // no occluder the rectangle stays empty.
    occluder &= cv::Rect(cv::Point(0, 0), options_.size);
    if (!occluder.empty()) {
        // The region already has the right size and type, so convertTo writes straight into image.
        // Texture is read at frame coordinates, so its pattern stays put while the bar moves.
        cv::Mat(occluder_(occluder)).convertTo(image(occluder), CV_32FC3);
        f.visible(occluder).setTo(0);
    }

    // Falls to 0.5 at t = 0.56 and dims occluder and background alike; the visible mask is
    // unaffected.
    const double gain = 1 - 0.5 * smooth_bump(t, kDarkStart, kDarkEnd);
    image.convertTo(f.image, CV_8UC3, gain);
    return f;
}

void write_synthetic_sequence(const std::string& dir, const SyntheticSequence::Options& options)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error code is not examined: if the folder cannot be made, opening groundtruth.txt below
    // fails and reports it.
    fs::create_directories(dir, ec);
    const SyntheticSequence sequence(options);
    std::ofstream truth(fs::path(dir) / "groundtruth.txt");
    if (!truth)
        throw InputError("cannot write in " + dir);
    char file[32];
    for (int i = 0; i < sequence.frames(); ++i) {
        const SyntheticSequence::Frame f = sequence.frame(i);
        // File numbers start at 1, so index 0 becomes 00000001.jpg.
        std::snprintf(file, sizeof file, "%08d.jpg", i + 1);
        if (!cv::imwrite((fs::path(dir) / file).string(), f.image, {cv::IMWRITE_JPEG_QUALITY, 95}))
            throw InputError("cannot write " + (fs::path(dir) / file).string());
        for (size_t k = 0; k < f.truth.size(); ++k) {
            char number[48];
            std::snprintf(number, sizeof number, "%s%.4f,%.4f", k ? "," : "", f.truth[k].x, f.truth[k].y);
            truth << number;
        }
        truth << '\n';
    }
    std::ofstream meta(fs::path(dir) / "sequence");
    // Made absolute first so that "." still yields a folder name; a trailing slash leaves an empty
    // filename, and the parent path then ends in the real name.
    fs::path name = fs::absolute(dir).lexically_normal();
    if (name.filename().empty())
        name = name.parent_path();
    meta << "channels.color=%08d.jpg\nformat=default\nfps=30\nname=" << name.filename().string() << '\n';
    if (!truth || !meta)
        throw InputError("cannot write in " + dir);
}
