// decodeStream: a /Filter chain of up to four names with /DecodeParms. Header:
// the chain length, then per filter a name byte and a parameters byte (high bit:
// 4 predictor bytes follow).
#include "filter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr const char* names[] = {"FlateDecode", "Fl",       "ASCIIHexDecode",  "AHx", "ASCII85Decode",
                                            "A85",         "LZW",      "RunLengthDecode", "RL",  "LZWDecode",
                                            "CCF",         "DCTDecode"};
    fuzz::Input in(data, size);
    const int length = in.byte() % 5;
    pdf::CosArray filters;
    pdf::CosArray parms;
    for (int i = 0; i < length; ++i) {
        filters.push(pdf::CosName(names[in.byte() % 12]));
        if (in.byte() & 0x80) {
            parms.push(fuzz::predictorParameters(in));
        } else {
            parms.push(pdf::CosNull{});
        }
    }
    pdf::CosDictionary dictionary;
    dictionary.set("Filter", filters);
    dictionary.set("DecodeParms", parms);
    pdf::CosStream stream(dictionary, pdf::SharedBytes(in.rest().toBytes()));
    pdf::DecodeStreamOptions options;
    options.limits = fuzz::limits();
    try {
        (void)pdf::decodeStream(stream, options);
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
