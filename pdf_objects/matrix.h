#pragma once
// The 2-D affine matrix of PDF, [a b c d e f]: the 3-by-3 matrix with rows
// (a, b, 0), (c, d, 0), (e, f, 1) acting on row vectors (x, y, 1).

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace pdf {

class PdfMatrix {
public:
    constexpr PdfMatrix(double a, double b, double c, double d, double e, double f)
        : a_(a), b_(b), c_(c), d_(d), e_(e), f_(f) {}

    // Read-only: a matrix never changes after construction (assigning a whole new
    // matrix to a variable is fine).
    constexpr double a() const { return a_; }
    constexpr double b() const { return b_; }
    constexpr double c() const { return c_; }
    constexpr double d() const { return d_; }
    constexpr double e() const { return e_; }
    constexpr double f() const { return f_; }

    static const PdfMatrix identity;

    // This matrix followed by m: the product this × m.
    PdfMatrix concat(const PdfMatrix& m) const;
    // The first six values in order; the identity when there are fewer than six.
    static PdfMatrix row(std::span<const double> values);

    // Component-wise double equality (0 equals -0; NaN equals nothing).
    friend bool operator==(const PdfMatrix& x, const PdfMatrix& y) {
        return x.a_ == y.a_ && x.b_ == y.b_ && x.c_ == y.c_ && x.d_ == y.d_ && x.e_ == y.e_ && x.f_ == y.f_;
    }
    std::size_t hash() const;
    // "PdfMatrix(1.0, 0.0, 0.0, 1.0, 0.0, 0.0)"
    std::string toString() const;

private:
    double a_, b_, c_, d_, e_, f_;
};

inline constexpr PdfMatrix PdfMatrix::identity{1, 0, 0, 1, 0, 0};

}  // namespace pdf

template <>
struct std::hash<pdf::PdfMatrix> {
    std::size_t operator()(const pdf::PdfMatrix& m) const { return m.hash(); }
};
