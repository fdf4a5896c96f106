#pragma once
// Decimal text from a double's exact binary value, for the writers of numbers that
// must round the value as stored rather than its nearest short spelling.

#include <cstdint>
#include <string>

namespace pdf::exact_decimal {

// The magnitude of a finite double as mantissa * 2^exponent, exactly.
struct Binary {
    std::uint64_t mantissa = 0;
    int exponent = 0;
};
Binary binaryOf(double value);

// mantissa * scale / 2^shift rounded to a whole number, halves up. A shift of 0 or
// less multiplies; mantissa * scale (and any such product) must fit 128 bits.
unsigned __int128 scaledRounded(std::uint64_t mantissa, unsigned __int128 scale, int shift);

// The decimal digits of a value ("0" for zero).
std::string digits(unsigned __int128 value);

}  // namespace pdf::exact_decimal
