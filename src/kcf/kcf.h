#pragma once

#include <array>
#include <complex>
#include <vector>

#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/kcf/complexmat.h"
#include "src/kcf/dftplan.h"
#include "src/kcf/fhog.h"
#include "src/kcf/workingimage.h"

// Kernelized correlation filter on FHOG features (Henriques, Caseiro, Martins
// and Batista, "High-Speed Tracking with Kernelized Correlation Filters",
// PAMI 2015): a Gaussian-kernel ridge regression over all cyclic shifts of a
// padded window, solved in the Fourier domain. The target size is fixed
// unless p_scales > 1: then each frame the filter also looks at windows cut
// at neighbouring scales (resized to the template) and keeps the best peak.
//
// Geometry members are in working pixels: image pixels, or half of them when
// p_half_resolution is set. track() runs on the fusion core's worker thread,
// everything else on the core's thread while the worker is idle.
class KCF_Tracker {
public:
    double p_confidence = 0;  // (0.5 + peak of the last response) / 1.5
    double p_center_x = 0;
    double p_center_y = 0;
    double p_width = 0;  // target size: the initial one times p_scale
    double p_height = 0;
    double p_scale = 1;  // of the target against its size at init
    // Scales searched per frame (odd; 1: the size stays as init set it), the
    // ratio of neighbouring scales, and the factor on the peak of a scale
    // other than the current one (so that noise does not move the size).
    int p_scales = 1;
    double p_scale_step = 1.05;
    double p_scale_penalty = 0.98;
    int p_scale_every = 1;  // frames from one scale search to the next
    // Above 0: a frame whose peak falls below this fraction of the running
    // mean peak is not learnt from, and the tracker reports confidence 0 for
    // it (it has lost the target and would learn the background). 0: every
    // frame is learnt from.
    double p_learn_relative_peak = 0;
    bool p_half_resolution = false;  // images are reduced by 0.5 before use
    double p_padding = 1.5;          // window = target size * (1 + padding)
    double p_output_sigma_factor = 0.1;
    double p_output_sigma = 0;  // label sigma, in cells
    double p_kernel_sigma = 0.5;
    double p_lambda = 1e-4;          // ridge regularisation
    double p_interp_factor = 0.02;   // model blending per frame
    int p_cell_size = 4;             // FHOG cell, pixels
    // Sum the channels' cross spectra and invert once per kernel, instead of
    // inverting each channel and summing the planes: the same kernel in
    // exact arithmetic, a thirtieth of the inverse transforms, other rounding.
    bool p_merge_spectra = false;
    // Round the window's cells up to a size whose transforms are fast (a
    // product of 2, 3 and 5): 62 cells a side cost four times 64.
    bool p_fast_window = false;
    std::array<int, 2> p_window_size = {0, 0};  // padded window width, height in pixels
    cv::Mat p_cos_window;            // Hann window, one value per cell
    FHoG p_fhog;
    ComplexMat_<float> p_yf;              // spectrum of the Gaussian labels
    ComplexMat_<float> p_model_alphaf;    // spectrum of the dual coefficients
    ComplexMat_<float> p_model_xf;        // spectra of the windowed model features

    // image: 8-bit, 1 or 3 channels (BGR); box in image pixels, not modified.
    void init(const cv::Mat& image, const BBox& box);
    void track(const cv::Mat& image);

    // Current box in image pixels.
    BBox getBBox() const;
    // Without scaleCheck: re-centre only. With it: re-initialise on box when
    // its area differs from the target's by more than a factor e^0.45,
    // otherwise do nothing.
    void updateTrackerPosition(const BBox& box, bool scaleCheck, const cv::Mat& image);
    // Re-initialise on box when its area differs from the target's by a
    // factor e^0.1 or more (unless skipScaleCheck); otherwise re-centre and
    // blend a sample taken there into the model with the given weight.
    void setTrackerPosition(const BBox& box, const cv::Mat& image, bool skipScaleCheck, double weight);

    // Spectrum of the Gaussian kernel correlation of two feature sets; merge
    // as p_merge_spectra.
    static ComplexMat_<float> gaussian_correlation(const ComplexMat_<float>& xf, const ComplexMat_<float>& yf,
                                                   double sigma, bool auto_correlation = false, bool merge = false);
    // height x width Gaussian with its peak moved to (0, 0).
    static cv::Mat gaussian_shaped_labels(double sigma, int width, int height);
    // height x width Hann window; an axis of one element has weight 1.
    static cv::Mat cosine_window_function(int width, int height);
    // height x width patch of a one-channel float image around (cx, cy);
    // borders replicated, zeros when the patch misses the image.
    static cv::Mat get_subwindow(const cv::Mat& input, int cx, int cy, int width, int height);
    // result(r, c) = patch((r - y_rot) mod rows, (c - x_rot) mod cols).
    static cv::Mat circshift(const cv::Mat& patch, int x_rot, int y_rot);
    static ComplexMat_<float> fft2(const cv::Mat& input);
    static ComplexMat_<float> fft2(const std::vector<cv::Mat>& input, const cv::Mat& cos_window);
    // Real result with one channel per input channel, scaled so that
    // ifft2(fft2(x)) == x.
    static cv::Mat ifft2(const ComplexMat_<float>& inputf);

private:
    // Scratch of the kernel correlation, reused across calls.
    struct CorrelationBuffers {
        std::vector<std::complex<float>> cross;  // one channel of the cross spectrum
        std::vector<std::complex<float>> merged; // the channels' cross spectra summed
        cv::Mat plane;                           // its inverse transform
        cv::Mat sum;                             // the planes summed
        cv::Mat kernel;                          // the Gaussian kernel
    };

    // gaussian_correlation writing into kf; storage of kf and work is reused.
    // xf_norm and yf_norm are the spectra's sqr_norm(), known to the caller
    // (yf_norm unused for an auto-correlation): the model's is the same at
    // every scale of a frame, and a window trained on was responded to.
    static void gaussian_correlation_into(const ComplexMat_<float>& xf, const ComplexMat_<float>& yf, float xf_norm,
                                          float yf_norm, double sigma, bool auto_correlation, bool merge,
                                          CorrelationBuffers& work, DftPlans& dft, ComplexMat_<float>& kf);
    // fft2 writing into the storage of spectrum.
    static void fft2_into(const cv::Mat& input, DftPlans& dft, ComplexMat_<float>& spectrum);
    // fft2 of features the window was applied to already, writing into spectra.
    static void fft2_into(const std::vector<cv::Mat>& windowed, DftPlans& dft, ComplexMat_<float>& spectra);
    // get_subwindow writing into the storage of patch.
    static void get_subwindow_into(const cv::Mat& input, int cx, int cy, int width, int height, cv::Mat& patch);

    // Fills the pixels of the working image that a window of `size` at
    // (cx, cy) copies.
    void fill_window(const cv::Mat& work, int cx, int cy, cv::Size size);
    // The window's size in working pixels at `scale`.
    cv::Size window_at(double scale) const;
    // Windowed feature spectra of the working window at the current centre
    // and scale.
    void sample(const cv::Mat& work, ComplexMat_<float>& xf);
    // The same at `scale`, from pixels already filled, resized to the
    // template window.
    void cut(const cv::Mat& work, double scale, ComplexMat_<float>& xf);
    // Peak value and place of the filter's response to the spectra zf;
    // the norms are zf's and the model's sqr_norm().
    double respond(const ComplexMat_<float>& zf, float zf_norm, float model_norm, cv::Point& peak);
    // Dual coefficients of the ridge regression for the features xf, whose
    // sqr_norm() is xf_norm.
    void train(const ComplexMat_<float>& xf, float xf_norm, ComplexMat_<float>& alphaf);
    // Whether a frame whose peak is `peak` is learnt from (see
    // p_learn_relative_peak); keeps the running mean of those that are.
    bool learns_from(double peak);
    // Area in image pixels.
    double target_area() const;

    WorkingImage p_work;  // the frame as grey float, halved when p_half_resolution is set
    cv::Mat p_patch;     // the window's pixels, at the template size
    std::vector<float> p_scaled;  // storage of a window cut at another scale
    double p_base_width = 0, p_base_height = 0;  // target size at init
    double p_min_scale = 1, p_max_scale = 1;     // sides of 5 pixels .. the image
    std::vector<double> p_scale_factors;         // tried per frame, 1 first
    int p_frames_to_scale_search = 0;            // frames until the next search
    cv::Mat p_response;
    double p_peak_mean = -1;  // of the frames learnt from since init; -1 before the first
    CorrelationBuffers p_correlation;
    DftPlans p_dft;
    // Spectra of one frame: the windows at the last position, one per scale
    // cut (p_cut: indices into p_scale_factors), the window at the new
    // position, a kernel, and the new dual coefficients.
    std::vector<ComplexMat_<float>> p_scale_zf;
    std::vector<size_t> p_cut;
    ComplexMat_<float> p_xf, p_kf, p_alphaf;
    // The model's and the windows' sqr_norm(), and what they are of.
    std::vector<const ComplexMat_<float>*> p_norm_of;
    std::vector<float> p_norms;
};
