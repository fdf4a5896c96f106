#pragma once
// Writes PDF values as PDF object syntax.
//
// Values are written as they are: a stream's dictionary keeps whatever /Length it
// holds and its data is written raw. References are never followed. Containers
// are walked with an explicit stack, so values built in memory may nest as deeply
// as they like.

#include <string>
#include <string_view>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

struct CosSerializeOptions {
    // False: reals in the compact six-decimal form; true: in the exact shortest form.
    bool preserveRealPrecision = false;
};

class CosSerializer {
public:
    CosSerializer(Bytes& builder, bool preserveRealPrecision);

    // Every write appends here; other writers may append to the same buffer in turn.
    Bytes& builder;
    bool preserveRealPrecision;
    // When set, a reference to object n (0 < n < size) is written as a
    // reference to (*renumbering)[n]; other references stay as they are.
    const std::vector<std::int64_t>* renumbering = nullptr;

    void writeObject(const CosObject& value);
    // "N G obj\n", the object, "\nendobj\n".
    void writeIndirectObject(const CosIndirectObject& object);

    static Bytes serialize(const CosObject& value, CosSerializeOptions options = {});

    // Compact form: whole numbers below 1e15 as "N.0"; everything else rounded to six
    // decimals from the double's exact value, ties away from zero, trailing zeros and
    // a trailing point removed. Non-finite values are an argument error.
    static std::string formatReal(double value);
    // Exact form: the shortest digits that read back as the same double, written
    // positionally (never an exponent). Non-finite values are an argument error.
    static std::string formatRealExact(double value);

private:
    void _writeName(std::string_view name);
    void _writeString(const CosString& string);
    void _writeText(std::string_view text);
    // Writes a value that holds no other values; containers are opened by writeObject.
    void writeScalar(const CosObject& value);
};

}  // namespace pdf
