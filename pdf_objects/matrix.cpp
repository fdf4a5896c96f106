/*
 * Multiplies, hashes and prints 2-D affine matrices, each operation working from the six stored
 * numbers without changing them.
 */
#include "pdf_objects/matrix.h"

#include "pdf_objects/objects.h"

namespace pdf {

// Order matters: moving by 10 in x and then scaling by 2 gives an x offset of 10 * 2 = 20, while
// the reverse order gives 10.
PdfMatrix PdfMatrix::concat(const PdfMatrix& m) const {
    return PdfMatrix(a_ * m.a_ + b_ * m.c_, a_ * m.b_ + b_ * m.d_, c_ * m.a_ + d_ * m.c_, c_ * m.b_ + d_ * m.d_,
                     e_ * m.a_ + f_ * m.c_ + m.e_, e_ * m.b_ + f_ * m.d_ + m.f_);
}

PdfMatrix PdfMatrix::row(std::span<const double> values) {
    if (values.size() < 6) return identity;
    return PdfMatrix(values[0], values[1], values[2], values[3], values[4], values[5]);
}

std::size_t PdfMatrix::hash() const {
    std::size_t h = 0;
    for (double v : {a_, b_, c_, d_, e_, f_}) {
        // 0 and -0 are equal, so they must hash alike.
        const double normal = v == 0.0 ? 0.0 : v;
        // Multiplying before each XOR makes the result depend on the order of the values.
        h = h * 1000003u ^ std::hash<double>()(normal);
    }
    return h;
}

std::string PdfMatrix::toString() const {
    std::string out = "PdfMatrix(";
    bool first = true;
    for (double v : {a_, b_, c_, d_, e_, f_}) {
        if (!first) out += ", ";
        first = false;
        out += realToDiagnosticText(v);
    }
    return out + ")";
}

}  // namespace pdf
