#pragma once

// Arc tangents of many gradients at once for the descriptor, each result equal
// bit for bit to the C library's atan2f(y[i], x[i]).

// out[i] = atan2f(y[i], x[i]) for i < n; out may not alias y or x.
void atan2Many(const float* y, const float* x, float* out, int n);

// Same, on the plain C library path only; the reference the fast path is
// checked against.
void atan2ManyPlain(const float* y, const float* x, float* out, int n);
