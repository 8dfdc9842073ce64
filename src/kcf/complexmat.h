#pragma once

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "src/check.h"

// Multi-channel complex matrix: one spectrum per feature channel, each stored
// row-major (element (r, k) at r * cols + k). A value type: every operation
// but set_channel returns a new matrix.
template <typename T>
class ComplexMat_ {
public:
    int cols = 0;
    int rows = 0;
    int n_channels = 0;
    std::vector<std::vector<std::complex<T>>> p_data;

    ComplexMat_() = default;
    // Creates n_channels empty channels; set_channel fills them.
    ComplexMat_(int cols_, int rows_, int n_channels_)
        : cols(cols_), rows(rows_), n_channels(n_channels_), p_data(n_channels_)
    {
    }

    // m: two-channel matrix (real, imaginary), read row by row.
    void set_channel(int idx, const cv::Mat& m)
    {
        QUORUM_ASSERT(idx >= 0 && idx < n_channels);
        std::vector<std::complex<T>>& channel = p_data[idx];
        channel.resize(static_cast<size_t>(m.rows) * m.cols);
        std::complex<T>* out = channel.data();
        for (int r = 0; r < m.rows; ++r) {
            const T* row = m.ptr<T>(r);
            for (int k = 0; k < m.cols; ++k, ++out)
                *out = std::complex<T>(row[2 * k], row[2 * k + 1]);
        }
    }

    T sqr_norm() const
    {
        T sum = 0;
        for (const auto& channel : p_data)
            for (const std::complex<T>& c : channel)
                sum += c.real() * c.real() + c.imag() * c.imag();
        return sum;
    }

    ComplexMat_ sqr_mag() const
    {
        return mat_scalar_operator([](std::complex<T>& c) {
            c = std::complex<T>(c.real() * c.real() + c.imag() * c.imag(), 0);
        });
    }

    ComplexMat_ conj() const
    {
        return mat_scalar_operator([](std::complex<T>& c) { c = std::complex<T>(c.real(), -c.imag()); });
    }

    // Channel 0 as a rows x cols two-channel matrix.
    cv::Mat to_cv_mat() const
    {
        QUORUM_ASSERT(p_data.size() >= 1);
        return channel_to_mat(p_data[0]);
    }

    std::vector<cv::Mat> to_cv_mat_channels() const
    {
        std::vector<cv::Mat> result;
        result.reserve(p_data.size());
        for (const auto& channel : p_data)
            result.push_back(channel_to_mat(channel));
        return result;
    }

    ComplexMat_ operator+(const ComplexMat_& rhs) const
    {
        return mat_mat_operator([](std::complex<T>& l, const std::complex<T>& r) { l += r; }, rhs);
    }
    ComplexMat_ operator*(const ComplexMat_& rhs) const
    {
        return mat_mat_operator([](std::complex<T>& l, const std::complex<T>& r) { l *= r; }, rhs);
    }
    ComplexMat_ operator/(const ComplexMat_& rhs) const
    {
        return mat_mat_operator([](std::complex<T>& l, const std::complex<T>& r) { l /= r; }, rhs);
    }
    // Scales both parts.
    ComplexMat_ operator*(const T& rhs) const
    {
        return mat_scalar_operator([rhs](std::complex<T>& c) { c *= rhs; });
    }
    // Adds to the real part only.
    ComplexMat_ operator+(const T& rhs) const
    {
        return mat_scalar_operator([rhs](std::complex<T>& c) { c.real(c.real() + rhs); });
    }

private:
    // Op is a plain function on (mutable left element, right element); a
    // template parameter so that the per-element call inlines.
    template <typename Op>
    ComplexMat_ mat_mat_operator(Op op, const ComplexMat_& mat_rhs) const
    {
        QUORUM_ASSERT(mat_rhs.n_channels == n_channels && mat_rhs.cols == cols && mat_rhs.rows == rows);
        ComplexMat_ result = *this;
        for (int c = 0; c < n_channels; ++c) {
            std::vector<std::complex<T>>& lhs = result.p_data[c];
            const std::vector<std::complex<T>>& rhs = mat_rhs.p_data[c];
            // A channel not filled yet on either side has nothing to pair up.
            const size_t n = std::min(lhs.size(), rhs.size());
            for (size_t i = 0; i < n; ++i)
                op(lhs[i], rhs[i]);
        }
        return result;
    }

    template <typename F>
    ComplexMat_ mat_scalar_operator(F f) const
    {
        ComplexMat_ result = *this;
        for (auto& channel : result.p_data)
            for (std::complex<T>& c : channel)
                f(c);
        return result;
    }

    cv::Mat channel_to_mat(const std::vector<std::complex<T>>& channel) const
    {
        cv::Mat m(rows, cols, CV_MAKETYPE(cv::DataType<T>::depth, 2));
        // std::complex<T> is laid out as T[2], the interleaving OpenCV uses.
        const size_t n = std::min(channel.size(), static_cast<size_t>(rows) * cols);
        std::memcpy(m.data, channel.data(), n * sizeof(std::complex<T>));
        if (n < static_cast<size_t>(rows) * cols)
            std::memset(m.data + n * sizeof(std::complex<T>), 0,
                        (static_cast<size_t>(rows) * cols - n) * sizeof(std::complex<T>));
        return m;
    }
};
