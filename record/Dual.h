#pragma once
// A number with its exact partial derivatives with respect to N inputs (forward-mode
// differentiation): enough arithmetic for the analysis's formulas, so an uncertainty can be
// carried through the very formulas that give the results.
#include <array>
#include <cmath>
#include <cstddef>

namespace zel {

template <std::size_t N> struct DualOf {
    double v = 0.0;
    std::array<double, N> d{};

    DualOf() = default;
    DualOf(double value) : v(value) {} // NOLINT: constants mix freely with duals
    static DualOf Input(double value, std::size_t index)
    {
        DualOf x(value);
        x.d[index] = 1.0;
        return x;
    }
};

template <std::size_t N> DualOf<N> operator+(const DualOf<N>& a, const DualOf<N>& b)
{
    DualOf<N> r(a.v + b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = a.d[i] + b.d[i];
    return r;
}

template <std::size_t N> DualOf<N> operator-(const DualOf<N>& a, const DualOf<N>& b)
{
    DualOf<N> r(a.v - b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = a.d[i] - b.d[i];
    return r;
}

template <std::size_t N> DualOf<N> operator*(const DualOf<N>& a, const DualOf<N>& b)
{
    DualOf<N> r(a.v * b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = a.d[i] * b.v + a.v * b.d[i];
    return r;
}

template <std::size_t N> DualOf<N> operator/(const DualOf<N>& a, const DualOf<N>& b)
{
    DualOf<N> r(a.v / b.v);
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = (a.d[i] * b.v - a.v * b.d[i]) / (b.v * b.v);
    return r;
}

// Mixed with plain numbers on either side.
template <std::size_t N> DualOf<N> operator+(const DualOf<N>& a, double b)
{
    return a + DualOf<N>(b);
}
template <std::size_t N> DualOf<N> operator+(double a, const DualOf<N>& b)
{
    return DualOf<N>(a) + b;
}
template <std::size_t N> DualOf<N> operator-(const DualOf<N>& a, double b)
{
    return a - DualOf<N>(b);
}
template <std::size_t N> DualOf<N> operator-(double a, const DualOf<N>& b)
{
    return DualOf<N>(a) - b;
}
template <std::size_t N> DualOf<N> operator*(const DualOf<N>& a, double b)
{
    return a * DualOf<N>(b);
}
template <std::size_t N> DualOf<N> operator*(double a, const DualOf<N>& b)
{
    return DualOf<N>(a) * b;
}
template <std::size_t N> DualOf<N> operator/(const DualOf<N>& a, double b)
{
    return a / DualOf<N>(b);
}
template <std::size_t N> DualOf<N> operator/(double a, const DualOf<N>& b)
{
    return DualOf<N>(a) / b;
}

template <std::size_t N> DualOf<N> Sqrt(const DualOf<N>& a)
{
    DualOf<N> r(std::sqrt(a.v));
    for (std::size_t i = 0; i < N; ++i)
        r.d[i] = a.d[i] / (2.0 * r.v);
    return r;
}

template <std::size_t N> double Value(const DualOf<N>& x)
{
    return x.v;
}

inline double Value(double x)
{
    return x;
}

inline double Sqrt(double x)
{
    return std::sqrt(x);
}

// The variance of a result from the variances of independent inputs.
template <std::size_t N>
double VarianceOf(const DualOf<N>& x, const std::array<double, N>& inputVariances)
{
    double variance = 0.0;
    for (std::size_t i = 0; i < N; ++i)
        variance += x.d[i] * x.d[i] * inputVariances[i];
    return variance;
}

} // namespace zel
