#pragma once

// The FHOG gradient's orientation formula, written once as a template so
// that the scalar code and every vector width give the same numbers.

#include <limits>

namespace fhog_orientation {

// atan(u) = u + u z P(z) with z = u^2, for |u| <= tan(pi / 8): a Chebyshev
// fit whose relative error (1.5e-16) is far below a float's rounding step.
// Coefficients of z^0 ... z^9.
constexpr double kAtanPoly[10] = {-0.3333333333333325,  0.19999999999898324, -0.1428571426608229,
                                  0.11111109635603796,  -0.09090852527088297, 0.07691054614825647,
                                  -0.06649607953399717, 0.057362969593526145, -0.04483218628995374,
                                  0.022748939747779046};
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTanEighthPi = 0.41421356237309503;

// Orientation of (x, y) in [0, 2 pi], or folded into [0, pi] without full;
// in double, so that rounding it to float gives the float nearest to the
// true angle. A zero gradient has orientation 0. Written once for scalars
// and SIMD lanes: both must give the same numbers.
template <typename V, typename Ops>
V orientation(V x, V y, bool full)
{
    if (!full) {
        // Folding the vector rather than the angle keeps angles near 0 exact.
        const auto below = Ops::greater(Ops::all(0.0), y);
        x = Ops::select(below, Ops::all(0.0) - x, x);
        y = Ops::select(below, Ops::all(0.0) - y, y);
    }
    const V ax = Ops::abs(x), ay = Ops::abs(y);
    const V hi = Ops::max(ax, ay), lo = Ops::min(ax, ay);
    // Above tan(pi / 8), atan(t) = pi / 4 + atan((t - 1) / (t + 1)).
    const auto big = Ops::greater(lo, Ops::all(kTanEighthPi) * hi);
    const V num = Ops::select(big, lo - hi, lo);
    // Only 0 / 0 meets the floor: a float gradient is far above it.
    const V den = Ops::max(Ops::select(big, lo + hi, hi), Ops::all(std::numeric_limits<double>::min()));
    const V u = num / den;
    // P(z) in Estrin's scheme, for short dependency chains.
    const V z = u * u, z2 = z * z, z4 = z2 * z2;
    auto pair = [z](int k) { return Ops::all(kAtanPoly[k]) + Ops::all(kAtanPoly[k + 1]) * z; };
    const V p = (pair(0) + pair(2) * z2) + (pair(4) + pair(6) * z2) * z4 + pair(8) * (z4 * z4);
    V a = u + u * z * p;
    a = Ops::select(big, a + Ops::all(kQuarterPi), a);
    a = Ops::select(Ops::greater(ay, ax), Ops::all(kHalfPi) - a, a);
    a = Ops::select(Ops::greater(Ops::all(0.0), x), Ops::all(kPi) - a, a);
    return Ops::select(Ops::greater(Ops::all(0.0), y), Ops::all(kTwoPi) - a, a);
}

}  // namespace fhog_orientation
