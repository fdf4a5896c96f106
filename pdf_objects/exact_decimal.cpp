/*
 * Splits a double into an integer mantissa and a power of two, scales and rounds that in 128-bit
 * integers, and spells the result in decimal, so that no floating-point arithmetic adds an error.
 */
#include "pdf_objects/exact_decimal.h"

#include <bit>
#include <iterator>

namespace pdf::exact_decimal {

Binary binaryOf(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto exponentField = static_cast<int>((bits >> 52) & 0x7FF);  // without the sign
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponentField == 0) return {fraction, -1074};  // subnormal or zero
    // The implied leading 1 is put back: 1.0 has exponent field 1023 and gives 2^52 * 2^-52.
    return {fraction | (std::uint64_t{1} << 52), exponentField - 1075};
}

unsigned __int128 scaledRounded(std::uint64_t mantissa, unsigned __int128 scale, int shift) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * scale;
    if (shift <= 0) return scaled << -shift;
    if (shift >= 128) return 0;  // below half a step
    const unsigned __int128 rounded = scaled >> shift;
    const unsigned __int128 remainder = scaled - (rounded << shift);
    // With scaled 5 and shift 1, rounded is 2 and the remainder 1 equals half a step, so the
    // result is 3.
    return remainder >= (static_cast<unsigned __int128>(1) << (shift - 1)) ? rounded + 1 : rounded;
}

std::string digits(unsigned __int128 value) {
    char reversed[48];
    std::size_t n = 0;
    // Runs once even for 0.
    do {
        reversed[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(std::make_reverse_iterator(reversed + n), std::make_reverse_iterator(reversed));
}

}  // namespace pdf::exact_decimal
