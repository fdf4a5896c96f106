// CCITTFaxDecode. Header: K, two bytes of Columns, Rows, flags (BlackIs1,
// EncodedByteAlign).
#include "filter_fuzz.h"
#include "pdf_objects/filters/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    pdf::CosDictionary parameters;
    // The remainder 0 to 4 shifts down by one, so K runs from -1 to 3.
    parameters.set("K", pdf::CosInteger{in.byte() % 5 - 1});
    const int columns = in.byte() << 8;
    // The high byte is read in its own statement, which fixes the byte order: 0x06 then 0xC0 gives
    // 1728.
    parameters.set("Columns", pdf::CosInteger{(columns | in.byte()) % 3000});  // 0 is rejected
    const std::uint8_t rows = in.byte();
    // Bytes from 200 up turn into 0 down to -55, so negative row counts are tried too.
    parameters.set("Rows", pdf::CosInteger{rows < 200 ? rows : 200 - rows});
    const std::uint8_t flags = in.byte();
    parameters.set("BlackIs1", pdf::CosBoolean{(flags & 1) != 0});
    parameters.set("EncodedByteAlign", pdf::CosBoolean{(flags & 2) != 0});
    fuzz::decode(pdf::CcittFaxFilter(), in.rest(), &parameters);
    return 0;
}
