// The KCF tracker: a kernelised correlation filter on FHOG features.
#include "src/kcf/kcf.h"
#include <algorithm>
#include <cmath>
#include <iostream>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "src/context.h"

namespace {

// "(int)centre" without the undefined behaviour of a NaN or of a centre far
// outside int range: such a window misses the image either way.
int to_pixel(double v)
{
    if (std::isnan(v))
        return 0;
    // The bound of 2^29 leaves headroom in int, so that window_source can add half a window to the
    // centre without overflow. The cast drops the fraction, so 10.9 becomes 10.
    constexpr double limit = 1 << 29;
    return static_cast<int>(std::max(-limit, std::min(limit, v)));
}

float mean_x(const BBox& b) { return static_cast<float>((b.tl.x + b.tr.x + b.bl.x + b.br.x) * 0.25); }
float mean_y(const BBox& b) { return static_cast<float>((b.tl.y + b.tr.y + b.bl.y + b.br.y) * 0.25); }

// The corners are listed in order around the outline. Listing both top corners and then both
// bottom ones left to right would describe a crossed shape with a different area.
double box_area(const BBox& b)
{
    std::vector<cv::Point_<float>> corners = {b.tl, b.bl, b.br, b.tr};
    return BBox::polygonArea(corners);
}

// Prints corner, width and height when the corners match exactly as an upright rectangle, and all
// four corners otherwise. The comparison has no tolerance, so a tiny rotation already selects the
// long form.
void print_box(std::ostream& out, const BBox& b)
{
    auto d = [](float v) { return static_cast<double>(v); };
    if (b.tl.x == b.bl.x && b.tl.y == b.tr.y && b.tr.x == b.br.x && b.bl.y == b.br.y) {
        out << "t_l w h [" << d(b.tl.x) << ", " << d(b.tl.y) << ", " << d(b.tr.x - b.tl.x) << ", "
            << d(b.bl.y - b.tl.y) << "]";
        return;
    }
    out << "t_l [" << d(b.tl.x) << ", " << d(b.tl.y) << "]  t_r [" << d(b.tr.x) << ", " << d(b.tr.y) << "]  b_l ["
        << d(b.bl.x) << ", " << d(b.bl.y) << "]  b_r [" << d(b.br.x) << ", " << d(b.br.y) << "]";
}

// DFT_SCALE divides by the number of elements, so a forward transform followed by this one gives
// back the input. DFT_REAL_OUTPUT yields a single real plane and assumes the conjugate symmetry
// that spectra of real images have.
constexpr int kInverseFlags = cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT;

// Makes m a cols x rows matrix of `channels` filled channels, keeping the
// storage it has.
void reshape(ComplexMat_<float>& m, int cols, int rows, int channels)
{
    m.cols = cols;
    m.rows = rows;
    m.n_channels = channels;
    // Surviving elements keep their old values, so a caller has to write every element before
    // reading any.
    m.p_data.resize(channels);
    for (auto& channel : m.p_data)
        channel.resize(static_cast<size_t>(rows) * cols);
}

// Two-channel header over channel c (std::complex<float> is laid out as
// float[2], OpenCV's interleaving); read only.
cv::Mat channel_header(const ComplexMat_<float>& m, int c)
{
    // The header borrows the channel's storage: it is valid only while m lives and its channel is
    // not resized. The const_cast is there because cv::Mat has no constructor for const data.
    return cv::Mat(m.rows, m.cols, CV_32FC2, const_cast<std::complex<float>*>(m.p_data[c].data()));
}

// out = x * y (x * conj(y) with conjugate) element by element, with the bits
// of std::complex<float>'s product: the textbook formula, four lanes at a
// time, and the library's product where that formula leaves both parts NaN
// (the library then recovers infinite results).
void product(const std::complex<float>* x, const std::complex<float>* y, bool conjugate, std::complex<float>* out,
             size_t n)
{
    // Both loops share i: with n = 10 the vector loop takes elements 0 to 7 and the scalar loop
    // the last two. Without SIMD the scalar loop takes them all.
    size_t i = 0;
    const float sign = conjugate ? -1.f : 1.f;
#if CV_SIMD128
    const cv::v_float32x4 signs = cv::v_setall_f32(sign);
    for (; i + 4 <= n; i += 4) {
        cv::v_float32x4 a, b, c, d;
        cv::v_load_deinterleave(reinterpret_cast<const float*>(x + i), a, b);
        cv::v_load_deinterleave(reinterpret_cast<const float*>(y + i), c, d);
        // Flipping the sign of d is all that conjugation needs: (a + bi)(c - di) has real part ac
        // + bd and imaginary part bc - ad, which the formulas below give once d is negated.
        d = d * signs;
        const cv::v_float32x4 re = a * c - b * d, im = a * d + b * c;
        cv::v_store_interleave(reinterpret_cast<float*>(out + i), re, im);
        if (cv::v_check_any((re != re) & (im != im)))
            for (size_t k = i; k < i + 4; ++k) {
                std::complex<float> l = x[k];
                l *= std::complex<float>(y[k].real(), sign * y[k].imag());
                out[k] = l;
            }
    }
#endif
    for (; i < n; ++i) {
        std::complex<float> l = x[i];
        l *= std::complex<float>(y[i].real(), sign * y[i].imag());
        out[i] = l;
    }
}

// Worded as ComplexMat_'s own element-wise check, so a failure reads the same.
void assert_same_shape(const ComplexMat_<float>& lhs, const ComplexMat_<float>& mat_rhs)
{
    const int n_channels = lhs.n_channels, cols = lhs.cols, rows = lhs.rows;
    QUORUM_ASSERT(mat_rhs.n_channels == n_channels && mat_rhs.cols == cols && mat_rhs.rows == rows);
}

// ComplexMat_::sqr_norm() of every matrix in `of` (one shape) in one pass:
// each sum adds its terms in sqr_norm's order, and the chains of additions
// of up to four sums run side by side instead of one after another.
void sqr_norms(const std::vector<const ComplexMat_<float>*>& of, std::vector<float>& norms)
{
    norms.assign(of.size(), 0.f);
    for (size_t first = 0; first < of.size(); first += 4) {
        // Five matrices make one group of four and one group of one. The second group computes the
        // fifth sum four times over and stores it once.
        const size_t count = std::min<size_t>(4, of.size() - first);
        const ComplexMat_<float>& shape = *of[first];
        float sums[4] = {0.f, 0.f, 0.f, 0.f};
        for (size_t c = 0; c < shape.p_data.size(); ++c) {
            const size_t n = shape.p_data[c].size();
            // Missing matrices repeat the first; their sums are dropped.
            const std::complex<float>* d[4];
            for (size_t k = 0; k < 4; ++k) {
                const ComplexMat_<float>& m = *of[first + (k < count ? k : 0)];
                // The element count n comes from the first matrix of the group, so a smaller one
                // would be read past its end without this check.
                QUORUM_ASSERT(m.p_data.size() == shape.p_data.size() && m.p_data[c].size() == n);
                d[k] = m.p_data[c].data();
            }
            for (size_t i = 0; i < n; ++i)
                for (size_t k = 0; k < 4; ++k)
                    sums[k] += d[k][i].real() * d[k][i].real() + d[k][i].imag() * d[k][i].imag();
        }
        for (size_t k = 0; k < count; ++k)
            norms[first + k] = sums[k];
    }
}

// model = model * keep + sample * take, element by element, with the
// operations of ComplexMat_'s scalar product and sum.
void blend(ComplexMat_<float>& model, const ComplexMat_<float>& sample, float keep, float take)
{
    // The loop below walks raw pointers by the model's channel count, so the shapes have to agree
    // first. With keep 0.75 and take 0.25, a model value of 4 and a sample value of 8 blend to 5.
    assert_same_shape(model, sample);
    for (int c = 0; c < model.n_channels; ++c) {
        std::complex<float>* m = model.p_data[c].data();
        const std::complex<float>* x = sample.p_data[c].data();
        const size_t n = std::min(model.p_data[c].size(), sample.p_data[c].size());
        for (size_t i = 0; i < n; ++i) {
            std::complex<float> l = m[i];
            l *= keep;
            std::complex<float> r = x[i];
            r *= take;
            l += r;
            m[i] = l;
        }
    }
}

// Hann weights along one axis; a single element gets weight 1 instead of
// the 0 / 0 of the formula.
void hann(float* out, int n)
{
    if (n == 1) {
        out[0] = 1.f;
        return;
    }
    // The weights are symmetric and reach zero at both ends: n = 5 gives 0, 0.5, 1, 0.5, 0.
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(0.5 * (1.0 - std::cos(6.283185307179586 * i / (n - 1))));
}

// The pixels of an input of `size` that a width x height window around
// (cx, cy) copies, and the replicated border around them; no pixels when the
// window misses the input.
struct WindowSource {
    cv::Rect pixels;
    int top = 0, bottom = 0, left = 0, right = 0;
};

// The border widths and the size of the pixel rectangle add up to width x height whenever pixels
// is not empty. Callers test pixels.empty() first, because the borders mean nothing without
// pixels.
WindowSource window_source(cv::Size size, int cx, int cy, int width, int height)
{
    WindowSource w;
    // Integer halving puts width / 2 pixels on each side of the centre. The odd pixel is added at
    // the far end below: width 5 around cx = 10 starts at 8 and ends before 13.
    int x1 = cx - width / 2;
    int y1 = cy - height / 2;
    int x2 = cx + width / 2;
    int y2 = cy + height / 2;
    if (x1 >= size.width || y1 >= size.height || x2 < 0 || y2 < 0)
        return w;
    // The part left of the image becomes border: width 5 around cx = 1 starts at -1, so one border
    // column joins the four image columns 0 to 3.
    if (x1 < 0) {
        w.left = -x1;
        x1 = 0;
    }
    if (y1 < 0) {
        w.top = -y1;
        y1 = 0;
    }
    if (x2 < size.width) {
        x2 += width % 2;
    } else {
        // In an image 100 wide, width 5 around cx = 98 runs from 96 to 101. The image supplies
        // columns 96 to 99 and right becomes 1.
        w.right = x2 + width % 2 - size.width;
        x2 = size.width;
    }
    if (y2 < size.height) {
        y2 += height % 2;
    } else {
        w.bottom = y2 + height % 2 - size.height;
        y2 = size.height;
    }
    // A window that only touches the edge passes the early test but holds no pixel. Width 4 around
    // cx = -2 spans -4 to 0, which clips to an empty range, so pixels stays empty.
    if (y2 != y1 && x2 != x1)
        w.pixels = cv::Rect(cv::Point(x1, y1), cv::Point(x2, y2));
    return w;
}

}  // namespace

// Starts the tracker afresh on this image. The steps build on each other: the box gives the window
// size, the window gives the label spectrum p_yf, its shape gives the cosine window, and only then
// can a sample be cut and trained.
void KCF_Tracker::init(const cv::Mat& image, const BBox& box)
{
    BBox b = box;
    // Width and height are read below as differences of single corner coordinates, which measure
    // the sides only when the box is axis-aligned.
    b.convertToAxisAlignBBox(true);
    diag() << "KCF init : ";
    print_box(diag(), b);
    diag() << std::endl;

    p_width = b.tr.x - b.tl.x;
    p_height = b.bl.y - b.tl.y;
    p_center_x = mean_x(b);
    p_center_y = mean_y(b);
    diag() << "KCF init conv. : [" << p_center_x << ", " << p_center_y << ", " << p_width << ", " << p_height
           << "]" << std::endl;

    // Written as "not at least 5" so that a box with a NaN side gets the
    // minimum too.
    if (!(p_width >= 5))
        p_width = 5;
    if (!(p_height >= 5))
        p_height = 5;

    // A box of 100 x 100 stays at full resolution, one of 101 x 100 is halved. From here on centre
    // and size are in pixels of the work image, and getBBox converts them back.
    p_half_resolution = p_width * p_height > 10000;
    if (p_half_resolution) {
        diag() << "resizing image by factor of 2" << std::endl;
        p_center_x /= 2;
        p_center_y /= 2;
        p_width /= 2;
        p_height /= 2;
    }
    p_work.start(image, p_half_resolution);
    const cv::Mat& work = p_work.image();

    p_scale = 1;
    // The size at scale 1. Later sizes are computed as this base times p_scale.
    p_base_width = p_width;
    p_base_height = p_height;
    // Below 5 pixels a side the features say nothing; beyond the image the
    // window is border.
    p_min_scale = std::min(1.0, std::max(5 / p_width, 5 / p_height));
    // The outer min and max keep scale 1 inside the allowed range even for a target already below
    // 5 pixels or larger than the image. An 80 x 60 target in a 640 x 480 image may grow to scale
    // 8.
    p_max_scale = std::max(1.0, std::min(work.cols / p_width, work.rows / p_height));
    // Zero makes the first call of track() a search frame, since the counter is decremented before
    // it is tested.
    p_frames_to_scale_search = 0;
    // A negative mean stands for "no peak seen yet"; learns_from replaces it with the first peak
    // it gets.
    p_peak_mean = -1;
    // The factor 1 has to be first: track() tries just the first entry between searches. Smaller
    // and larger steps follow in pairs, so five scales with step s give 1, 1/s, s, 1/s^2, s^2.
    p_scale_factors.assign(1, 1.0);
    for (int k = 1; k <= (p_scales - 1) / 2; ++k) {
        p_scale_factors.push_back(std::pow(p_scale_step, -k));
        p_scale_factors.push_back(std::pow(p_scale_step, k));
    }

    p_window_size = {static_cast<int>(std::floor(p_width * (1 + p_padding))),
                     static_cast<int>(std::floor(p_height * (1 + p_padding)))};
    // Rounds the number of cells, not pixels, up to a length that the DFT handles quickly. With
    // cells of 4 pixels, a side of 92 is 23 cells, which becomes 24 cells or 96 pixels.
    if (p_fast_window)
        for (int& side : p_window_size)
            side = cv::getOptimalDFTSize(std::max(1, side / p_cell_size)) * p_cell_size;
    // The division by the cell size turns the label width from pixels into cells: a 40 x 40 target
    // with factor 0.1 and cells of 4 pixels gets a sigma of 1 cell.
    p_output_sigma = std::sqrt(p_width * p_height) * p_output_sigma_factor / p_cell_size;
    fft2_into(gaussian_shaped_labels(p_output_sigma, p_window_size[0] / p_cell_size, p_window_size[1] / p_cell_size),
              p_dft, p_yf);
    p_cos_window = cosine_window_function(p_yf.cols, p_yf.rows);

    // The first sample becomes the model as it is, with nothing to blend it into, so whatever was
    // learnt before is gone.
    sample(work, p_model_xf);
    train(p_model_xf, p_model_xf.sqr_norm(), p_model_alphaf);
    p_confidence = 1;
}

// Finds the target near its last position: cuts a window per candidate scale, takes the strongest
// response, moves and rescales the box, then blends a new sample into the model if the peak is
// good enough.
void KCF_Tracker::track(const cv::Mat& image)
{
    // Nothing to track with before init.
    if (p_model_xf.n_channels == 0)
        return;
    p_work.start(image, p_half_resolution);
    const cv::Mat& work = p_work.image();
    const int cx = to_pixel(p_center_x), cy = to_pixel(p_center_y);
    // Between searches only the current scale (the first factor) is tried.
    const bool search = --p_frames_to_scale_search <= 0;
    // With p_scale_every = 5 the frames 1, 6, 11 and so on after init are searches.
    if (search)
        p_frames_to_scale_search = p_scale_every;
    const size_t tried = search ? p_scale_factors.size() : 1;
    // The largest window holds the pixels of every smaller one.
    double largest = p_scale;
    for (size_t i = 0; i < tried; ++i)
        if (p_scale * p_scale_factors[i] <= p_max_scale)
            largest = std::max(largest, p_scale * p_scale_factors[i]);
    // All the windows share one centre, so one fill for the largest covers them. It has to come
    // before the cuts, which read the work image.
    fill_window(work, cx, cy, window_at(largest));

    // Every window is cut first, so that the sums of squares of their
    // spectra and of the model's run side by side in one pass.
    p_cut.clear();
    for (size_t i = 0; i < tried; ++i) {
        const double candidate = p_scale * p_scale_factors[i];
        // The factor 1 is exempt from the limits, so p_cut is never empty and its first entry is
        // the current scale.
        if (p_scale_factors[i] != 1.0 && (candidate < p_min_scale || candidate > p_max_scale))
            continue;
        // Spectra are stored by their place in p_cut, not by factor index, and are kept between
        // frames so that their storage is reused.
        if (p_scale_zf.size() <= p_cut.size())
            p_scale_zf.emplace_back();
        cut(work, candidate, p_scale_zf[p_cut.size()]);
        p_cut.push_back(i);
    }
    // The model goes in first, so p_norms[0] belongs to it and p_norms[k + 1] to window k. The
    // pointers are collected only after the cutting loop, because growing p_scale_zf there may
    // move its elements.
    p_norm_of.assign(1, &p_model_xf);
    for (size_t k = 0; k < p_cut.size(); ++k)
        p_norm_of.push_back(&p_scale_zf[k]);
    sqr_norms(p_norm_of, p_norms);

    // The current scale comes first, so that a tie keeps it.
    double best_score = 0, max_val = 0, scale = p_scale;
    size_t best = 0;
    cv::Point max_loc;
    for (size_t k = 0; k < p_cut.size(); ++k) {
        const double factor = p_scale_factors[p_cut[k]];
        cv::Point peak;
        const double value = respond(p_scale_zf[k], p_norms[k + 1], p_norms[0], peak);
        // The penalty counts in the comparison only; max_val keeps the raw peak for the confidence
        // and the learning test. With a penalty of 0.95, a peak of 0.62 scores 0.589 and loses to
        // 0.60 at the current scale.
        const double score = factor == 1.0 ? value : value * p_scale_penalty;
        // The current scale is accepted whatever its score, so a peak of zero or less still sets
        // max_loc and best.
        if (factor == 1.0 || score > best_score) {
            best_score = score;
            max_val = value;
            max_loc = peak;
            scale = p_scale * factor;
            best = k;
        }
    }
    // Maps a peak of 1 to confidence 1 and a peak of 0.25 to 0.5.
    p_confidence = (0.5 + max_val) / 1.5;

    // The response is cyclic: a peak past the middle is a negative shift.
    const ComplexMat_<float>* xf = &p_scale_zf[best];
    // With 24 rows, a peak in row 23 means one cell up (-1), while row 3 means three cells down.
    int dy = max_loc.y;
    int dx = max_loc.x;
    if (dy > xf->rows / 2)
        dy -= xf->rows;
    if (dx > xf->cols / 2)
        dx -= xf->cols;
    // A cell of the resized window spans `scale` times its pixels in the frame.
    p_center_x += dx * p_cell_size * scale;
    p_center_y += dy * p_cell_size * scale;
    // Centre and scale have to be stored before sample() below, which reads both from the members.
    p_scale = scale;
    p_width = p_base_width * scale;
    p_height = p_base_height * scale;

    // The box has already moved at this point: a weak peak reports confidence 0 and leaves the
    // model as it was, but the new position stands.
    if (!learns_from(max_val)) {
        p_confidence = 0;
        return;
    }
    // A window that did not move is the one just sampled.
    float xf_norm = p_norms[best + 1];
    // After a move the window is cut again at the new centre, so that the target sits in the
    // middle of what is learnt. A change of scale alone needs no new cut, since the winning window
    // was taken at that scale.
    if (dx != 0 || dy != 0) {
        sample(work, p_xf);
        xf = &p_xf;
        xf_norm = p_xf.sqr_norm();
    }
    // Trained into p_alphaf rather than the model, because the old coefficients are still needed
    // for the blend. Features and coefficients are blended with the same weights, so they age
    // together.
    train(*xf, xf_norm, p_alphaf);
    const float keep = static_cast<float>(1 - p_interp_factor);
    const float take = static_cast<float>(p_interp_factor);
    blend(p_model_xf, *xf, keep, take);
    blend(p_model_alphaf, p_alphaf, keep, take);
}

// Builds the upright box in frame pixels. When the work image is halved, a centre of 50 and a
// width of 60 become 100 and 120.
BBox KCF_Tracker::getBBox() const
{
    const double scale = p_half_resolution ? 2.0 : 1.0;
    const double cx = p_center_x * scale, cy = p_center_y * scale;
    const double hw = p_width * scale / 2, hh = p_height * scale / 2;
    BBox b;
    b.tl = {static_cast<float>(cx - hw), static_cast<float>(cy - hh)};
    b.tr = {static_cast<float>(cx + hw), static_cast<float>(cy - hh)};
    b.bl = {static_cast<float>(cx - hw), static_cast<float>(cy + hh)};
    b.br = {static_cast<float>(cx + hw), static_cast<float>(cy + hh)};
    return b;
}

// Without scaleCheck only the centre moves; size, scale and model stay. With it the box serves as
// a size test: an area more than about 1.57 times the target's, or less than about 0.64 times,
// starts the tracker again.
void KCF_Tracker::updateTrackerPosition(const BBox& box, bool scaleCheck, const cv::Mat& image)
{
    if (!scaleCheck) {
        const double scale = p_half_resolution ? 0.5 : 1.0;
        p_center_x = mean_x(box) * scale;
        p_center_y = mean_y(box) * scale;
        return;
    }
    const double ratio = box_area(box) / target_area();
    if (std::abs(std::log(ratio)) > 0.45)
        init(image, box);
}

// Chooses between a restart and a soft reset. Unless skipScaleCheck is set, the area ratio must
// lie between about 0.905 and 1.105 for a soft reset; the negated comparison sends a NaN ratio to
// init as well.
void KCF_Tracker::setTrackerPosition(const BBox& box, const cv::Mat& image, bool skipScaleCheck, double weight)
{
    const double score = box_area(box) / target_area();
    diag() << "KCF REINIT score : " << score << std::endl;
    // An uninitialised tracker has no model to reset softly.
    if ((!skipScaleCheck && !(std::abs(std::log(score)) < 0.1)) || p_model_xf.n_channels == 0) {
        init(image, box);
        return;
    }
    diag() << "KCF SOFT RESET" << std::endl;

    BBox b = box;
    b.convertToAxisAlignBBox(true);
    const double scale = p_half_resolution ? 0.5 : 1.0;
    // Only the centre is taken from the box. The size and p_scale stay, so the new sample is cut
    // at the scale tracked so far.
    p_center_x = mean_x(b) * scale;
    p_center_y = mean_y(b) * scale;

    p_work.start(image, p_half_resolution);
    sample(p_work.image(), p_xf);
    train(p_xf, p_xf.sqr_norm(), p_alphaf);
    // Here weight is the share of the new sample: 0.25 keeps three quarters of the old model.
    const float take = static_cast<float>(weight);
    const float keep = static_cast<float>(1 - weight);
    blend(p_model_xf, p_xf, keep, take);
    blend(p_model_alphaf, p_alphaf, keep, take);
}

ComplexMat_<float> KCF_Tracker::gaussian_correlation(const ComplexMat_<float>& xf, const ComplexMat_<float>& yf,
                                                     double sigma, bool auto_correlation, bool merge)
{
    // Local buffers and plans make this version independent of any tracker state, at the price of
    // allocating on each call.
    CorrelationBuffers work;
    DftPlans dft;
    ComplexMat_<float> kf;
    gaussian_correlation_into(xf, yf, xf.sqr_norm(), auto_correlation ? 0.f : yf.sqr_norm(), sigma, auto_correlation,
                              merge, work, dft, kf);
    return kf;
}

void KCF_Tracker::gaussian_correlation_into(const ComplexMat_<float>& xf, const ComplexMat_<float>& yf,
                                            float xf_norm, float yf_norm, double sigma, bool auto_correlation,
                                            bool merge, CorrelationBuffers& work, DftPlans& dft,
                                            ComplexMat_<float>& kf)
{
    // By Parseval's theorem the sum of squares of an unscaled spectrum is the number of elements
    // times that of the signal, so this division gives the squared norm in the spatial domain.
    const float xx = xf.n_channels > 0 ? xf_norm / static_cast<float>(xf.cols * xf.rows) : 0.f;
    float yy = xx;
    if (!auto_correlation) {
        assert_same_shape(xf, yf);
        yy = yf_norm / static_cast<float>(yf.cols * yf.rows);
    }
    QUORUM_ASSERT(xf.p_data.size() >= 1);

    // Each channel's cross spectrum (|x|^2, or x times conj(y)) is inverted
    // on its own and the real planes are summed in channel order; merged,
    // the spectra are summed in channel order and inverted once.
    const size_t n = static_cast<size_t>(xf.rows) * xf.cols;
    work.cross.resize(n);
    work.sum.create(xf.rows, xf.cols, CV_32F);
    work.sum.setTo(0);
    // The header points into work.cross, so it has to be made after the resize above, which may
    // move the storage.
    const cv::Mat cross(xf.rows, xf.cols, CV_32FC2, work.cross.data());
    // The inverse transform is linear, so inverting the sum equals summing the inverses up to
    // rounding, and one transform replaces one per channel.
    if (merge) {
        work.merged.assign(n, std::complex<float>(0, 0));
        for (int c = 0; c < xf.n_channels; ++c) {
            const std::complex<float>* x = xf.p_data[c].data();
            if (auto_correlation)
                product(x, x, true, work.cross.data(), n);
            else
                product(x, yf.p_data[c].data(), true, work.cross.data(), n);
            for (size_t i = 0; i < n; ++i)
                work.merged[i] += work.cross[i];
        }
        if (xf.n_channels > 0)
            dft.inverse(cv::Mat(xf.rows, xf.cols, CV_32FC2, work.merged.data()), work.sum);
    }
    for (int c = 0; !merge && c < xf.n_channels; ++c) {
        const std::complex<float>* x = xf.p_data[c].data();
        if (auto_correlation) {
            for (size_t i = 0; i < n; ++i)
                work.cross[i] = std::complex<float>(x[i].real() * x[i].real() + x[i].imag() * x[i].imag(), 0);
        } else {
            product(x, yf.p_data[c].data(), true, work.cross.data(), n);
        }
        dft.inverse(cross, work.plane);
        cv::add(work.sum, work.plane, work.sum);
    }

    const float denominator = static_cast<float>(xf.cols * xf.rows * xf.n_channels);
    const float factor = static_cast<float>(1.0 / (sigma * sigma));
    work.kernel.create(xf.rows, xf.cols, CV_32F);
    // xx + yy - 2 * xy is the squared distance between one signal and a shifted copy of the other,
    // for each shift at once. Rounding can push it just below zero, and the clamp then keeps the
    // kernel at 1 or less; equal signals at zero shift give exp(0) = 1.
    for (int r = 0; r < xf.rows; ++r) {
        const float* xy = work.sum.ptr<float>(r);
        float* out = work.kernel.ptr<float>(r);
        for (int c = 0; c < xf.cols; ++c)
            out[c] = std::exp(-factor * std::max(0.f, (xx + yy - 2 * xy[c]) / denominator));
    }
    fft2_into(work.kernel, dft, kf);
}

cv::Mat KCF_Tracker::gaussian_shaped_labels(double sigma, int width, int height)
{
    QUORUM_ASSERT(width > 0 && height > 0);
    cv::Mat labels(height, width, CV_32F);
    for (int i = 0; i < height; ++i) {
        const int y = i - height / 2;
        float* row = labels.ptr<float>(i);
        for (int j = 0; j < width; ++j) {
            const int x = j - width / 2;
            row[j] = static_cast<float>(std::exp(-0.5 * (x * x + y * y) / (sigma * sigma)));
        }
    }
    // Moves the peak from the middle to (0, 0), so that an unmoved target responds there. For
    // width 5 the offsets -2 to 2 become 0, 1, 2, -2, -1, the same cyclic order that track()
    // decodes.
    cv::Mat rot_labels = circshift(labels, -(width / 2), -(height / 2));
    QUORUM_ASSERT(rot_labels.at<float>(0,0) >= 1.f - 1e-10f);
    return rot_labels;
}

// Forms the window as the product of a column and a row of Hann weights, which fades the features
// out towards all four edges before the cyclic transform joins opposite sides.
cv::Mat KCF_Tracker::cosine_window_function(int width, int height)
{
    cv::Mat across(1, width, CV_32F), down(height, 1, CV_32F);
    hann(across.ptr<float>(), width);
    hann(down.ptr<float>(), height);
    cv::Mat window(height, width, CV_32F);
    const float* a = across.ptr<float>();
    for (int r = 0; r < height; ++r) {
        const float d = down.at<float>(r);
        float* row = window.ptr<float>(r);
        for (int c = 0; c < width; ++c)
            row[c] = d * a[c];
    }
    return window;
}

cv::Mat KCF_Tracker::get_subwindow(const cv::Mat& input, int cx, int cy, int width, int height)
{
    cv::Mat patch;
    get_subwindow_into(input, cx, cy, width, height, patch);
    return patch;
}

void KCF_Tracker::get_subwindow_into(const cv::Mat& input, int cx, int cy, int width, int height, cv::Mat& patch)
{
    const WindowSource w = window_source(input.size(), cx, cy, width, height);
    // The window misses the image, so the patch is all zeros; there is no edge pixel to replicate.
    if (w.pixels.empty()) {
        patch.create(height, width, CV_32FC1);
        patch.setTo(0);
        return;
    }
    cv::copyMakeBorder(input(w.pixels), patch, w.top, w.bottom, w.left, w.right, cv::BORDER_REPLICATE);
    QUORUM_ASSERT(patch.cols == width && patch.rows == height);
}

// Moves the content right by x_rot and down by y_rot, wrapping around, with negative amounts going
// the other way. Columns are shifted first and rows second, each into a separate matrix so that no
// source pixel is overwritten before it is copied.
cv::Mat KCF_Tracker::circshift(const cv::Mat& patch, int x_rot, int y_rot)
{
    if (patch.empty())
        return patch.clone();
    const int cols = patch.cols, rows = patch.rows;
    // Shifts as non-negative amounts below the size: a shift by -s is one by
    // size - s.
    const int sx = ((x_rot % cols) + cols) % cols;
    // The remainder keeps the sign of its left operand, hence the added size: -2 with 5 rows gives
    // -2 + 5 = 3.
    const int sy = ((y_rot % rows) + rows) % rows;

    cv::Mat columns(patch.size(), patch.type());
    if (sx == 0) {
        patch.copyTo(columns);
    } else {
        patch.colRange(0, cols - sx).copyTo(columns.colRange(sx, cols));
        patch.colRange(cols - sx, cols).copyTo(columns.colRange(0, sx));
    }
    if (sy == 0)
        return columns;
    cv::Mat result(patch.size(), patch.type());
    columns.rowRange(0, rows - sy).copyTo(result.rowRange(sy, rows));
    columns.rowRange(rows - sy, rows).copyTo(result.rowRange(0, sy));
    return result;
}

ComplexMat_<float> KCF_Tracker::fft2(const cv::Mat& input)
{
    ComplexMat_<float> result;
    DftPlans dft;
    fft2_into(input, dft, result);
    return result;
}

ComplexMat_<float> KCF_Tracker::fft2(const std::vector<cv::Mat>& input, const cv::Mat& cos_window)
{
    std::vector<cv::Mat> windowed(input.size());
    // The products go into new matrices, so the caller's planes stay as they were.
    for (size_t i = 0; i < input.size(); ++i)
        cv::multiply(input[i], cos_window, windowed[i]);
    ComplexMat_<float> result;
    DftPlans dft;
    fft2_into(windowed, dft, result);
    return result;
}

void KCF_Tracker::fft2_into(const cv::Mat& input, DftPlans& dft, ComplexMat_<float>& spectrum)
{
    QUORUM_ASSERT(input.type() == CV_32FC1);
    reshape(spectrum, input.cols, input.rows, 1);
    // The header already has the size and type of the full complex result, so the transform can
    // write directly into the spectrum's storage.
    cv::Mat out(input.rows, input.cols, CV_32FC2, spectrum.p_data[0].data());
    dft.forward(input, out);
}

void KCF_Tracker::fft2_into(const std::vector<cv::Mat>& windowed, DftPlans& dft, ComplexMat_<float>& spectra)
{
    // Without a plane there is no shape to take, so the result is reset to a default-constructed
    // matrix.
    if (windowed.empty()) {
        spectra = ComplexMat_<float>();
        return;
    }
    const int rows = windowed[0].rows, cols = windowed[0].cols;
    reshape(spectra, cols, rows, static_cast<int>(windowed.size()));
    for (size_t i = 0; i < windowed.size(); ++i) {
        QUORUM_ASSERT(windowed[i].type() == CV_32FC1 && windowed[i].rows == rows && windowed[i].cols == cols);
        cv::Mat out(rows, cols, CV_32FC2, spectra.p_data[i].data());
        dft.forward(windowed[i], out);
    }
}

// Gives one real plane per channel, interleaved into a single matrix when there are several.
cv::Mat KCF_Tracker::ifft2(const ComplexMat_<float>& inputf)
{
    cv::Mat real;
    if (inputf.n_channels <= 1) {
        cv::dft(inputf.to_cv_mat(), real, kInverseFlags);
        return real;
    }
    std::vector<cv::Mat> planes(inputf.n_channels);
    for (int c = 0; c < inputf.n_channels; ++c)
        cv::dft(channel_header(inputf, c), planes[c], kInverseFlags);
    cv::merge(planes, real);
    return real;
}

void KCF_Tracker::fill_window(const cv::Mat& work, int cx, int cy, cv::Size size)
{
    p_work.fill(window_source(work.size(), cx, cy, size.width, size.height).pixels);
}

// Used for filling as well as for cutting, so both agree on the rounded size. A side of 101 at
// scale 1.05 is 106.05 and becomes 106; a side never drops below 1.
cv::Size KCF_Tracker::window_at(double scale) const
{
    if (scale == 1.0)
        return {p_window_size[0], p_window_size[1]};
    return {std::max(1, static_cast<int>(std::lround(p_window_size[0] * scale))),
            std::max(1, static_cast<int>(std::lround(p_window_size[1] * scale)))};
}

// Cuts one window at the current centre and scale. track() calls fill_window and cut separately
// instead, so that several scales share one fill.
void KCF_Tracker::sample(const cv::Mat& work, ComplexMat_<float>& xf)
{
    fill_window(work, to_pixel(p_center_x), to_pixel(p_center_y), window_at(p_scale));
    cut(work, p_scale, xf);
}

void KCF_Tracker::cut(const cv::Mat& work, double scale, ComplexMat_<float>& xf)
{
    const int cx = to_pixel(p_center_x), cy = to_pixel(p_center_y);
    const cv::Size size = window_at(scale);
    // A window of the base size goes straight into p_patch. The other branch resizes to the size
    // p_patch already has, so it relies on init having cut a window at scale 1 first.
    if (size == cv::Size(p_window_size[0], p_window_size[1])) {
        get_subwindow_into(work, cx, cy, size.width, size.height, p_patch);
    } else {
        // Storage that only grows, so that cutting allocates nothing once
        // the scale has settled.
        if (p_scaled.size() < static_cast<size_t>(size.area()))
            p_scaled.resize(static_cast<size_t>(size.area()));
        cv::Mat scaled(size, CV_32FC1, p_scaled.data());
        get_subwindow_into(work, cx, cy, size.width, size.height, scaled);
        // Proves that the window was written into p_scaled: had the size or type differed, OpenCV
        // would have given the header new storage.
        QUORUM_ASSERT(scaled.data == reinterpret_cast<uchar*>(p_scaled.data()));
        // p_patch keeps its size and type, so resize writes into its storage.
        cv::resize(scaled, p_patch, p_patch.size(), 0, 0, cv::INTER_LINEAR);
    }
    fft2_into(p_fhog.compute(p_patch, 2, p_cell_size, 9, -1, 0.2f, p_cos_window), p_dft, xf);
}

// Correlates a window with the model and returns the highest response, with its place in cells (x
// the column, y the row). p_kf ends up holding the response's spectrum, not the kernel's.
double KCF_Tracker::respond(const ComplexMat_<float>& zf, float zf_norm, float model_norm, cv::Point& peak)
{
    gaussian_correlation_into(zf, p_model_xf, zf_norm, model_norm, p_kernel_sigma, false, p_merge_spectra,
                              p_correlation, p_dft, p_kf);
    // response = ifft2(p_model_alphaf * kzf), the product formed in place.
    assert_same_shape(p_model_alphaf, p_kf);
    product(p_model_alphaf.p_data[0].data(), p_kf.p_data[0].data(), false, p_kf.p_data[0].data(),
            p_kf.p_data[0].size());
    p_dft.inverse(channel_header(p_kf, 0), p_response);
    double max_val = 0;
    cv::minMaxLoc(p_response, nullptr, &max_val, nullptr, &peak);
    return max_val;
}

// Solves the ridge regression for the filter coefficients, one division per frequency: a label
// value of 1 with a kernel value of 3 and lambda 1 gives 0.25. The second norm is passed as 0
// because autocorrelation does not read it.
void KCF_Tracker::train(const ComplexMat_<float>& xf, float xf_norm, ComplexMat_<float>& alphaf)
{
    gaussian_correlation_into(xf, xf, xf_norm, 0.f, p_kernel_sigma, true, p_merge_spectra, p_correlation, p_dft,
                              p_kf);
    // alphaf = p_yf / (kf + p_lambda), with lambda added to the real parts.
    assert_same_shape(p_yf, p_kf);
    reshape(alphaf, p_kf.cols, p_kf.rows, 1);
    const float lambda = static_cast<float>(p_lambda);
    const std::complex<float>* yf = p_yf.p_data[0].data();
    const std::complex<float>* kf = p_kf.p_data[0].data();
    std::complex<float>* out = alphaf.p_data[0].data();
    for (size_t i = 0; i < alphaf.p_data[0].size(); ++i) {
        std::complex<float> k = kf[i];
        k.real(k.real() + lambda);
        std::complex<float> l = yf[i];
        l /= k;
        out[i] = l;
    }
}

bool KCF_Tracker::learns_from(double peak)
{
    if (p_learn_relative_peak <= 0)
        return true;
    if (p_peak_mean < 0)
        p_peak_mean = peak;
    // A refused peak leaves the mean alone, so a long run of weak frames cannot lower the
    // threshold.
    if (peak < p_learn_relative_peak * p_peak_mean)
        return false;
    p_peak_mean = 0.9 * p_peak_mean + 0.1 * peak;
    return true;
}

// The area in frame pixels, comparable with box_area of a caller's box. Halving both sides divides
// the area by four, hence the factor.
double KCF_Tracker::target_area() const
{
    const double area = p_width * p_height;
    return p_half_resolution ? area * 4 : area;
}
