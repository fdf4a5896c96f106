// The security handler's set-up from an /Encrypt dictionary and /ID shaped by the
// input, then decryption of the rest of the input as a stream, as strings of an
// object, and an encrypt-then-decrypt round trip that must give the bytes back.
//
// Input layout (scripts/fixtures/make_security_handler_seeds.py writes seeds in it):
//   10 selector bytes: Filter, V, R, EncryptMetadata, StrF, StmF, CF, CFM, flags,
//                      stream /Filter
//   2 bytes /Length (signed, big-endian), 4 bytes /P (signed, big-endian)
//   6 fields /O /U /OE /UE /Perms and the file ID, each a length byte
//     (255: absent) followed by that many bytes
//   the rest: the data to decrypt.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "pdf_objects/crypto/standard_security_handler.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;

namespace {

class InputReader {
public:
    explicit InputReader(ByteView input) : input_(input) {}
    std::uint8_t byte() { return at_ < input_.size() ? input_.at(at_++) : 0; }
    std::optional<Bytes> field() {
        const std::uint8_t length = byte();
        if (length == 255) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(length, input_.size() - at_);
        Bytes out = input_.sub(at_, n).toBytes();
        at_ += n;
        return out;
    }
    ByteView rest() const { return input_.sub(at_); }

private:
    ByteView input_;
    std::size_t at_ = 0;
};

// Entry values a selector byte picks from; a missing entry is an empty optional.
std::optional<CosObject> pick(std::uint8_t selector, std::initializer_list<std::optional<CosObject>> choices) {
    return choices.begin()[selector % choices.size()];
}

void setIf(CosDictionary& dictionary, const char* key, const std::optional<CosObject>& value) {
    if (value) dictionary.set(key, *value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(ByteView(data, size));
    std::uint8_t selectors[10];
    for (std::uint8_t& s : selectors) s = in.byte();
    const auto length = static_cast<std::int16_t>((in.byte() << 8) | in.byte());
    std::uint32_t p = 0;
    for (int i = 0; i < 4; ++i) p = (p << 8) | in.byte();

    const std::optional<CosObject> none;
    const CosObject name = CosName("StdCF");
    CosDictionary encrypt;
    setIf(encrypt, "Filter", pick(selectors[0], {none, CosName("Standard"), CosName("Other"), CosInteger{1}}));
    setIf(encrypt, "V", pick(selectors[1], {none, CosInteger{1}, CosInteger{2}, CosInteger{4}, CosInteger{5},
                                            CosInteger{3}, CosInteger{0}, CosInteger{-1}, CosName("V")}));
    setIf(encrypt, "R", pick(selectors[2], {none, CosInteger{2}, CosInteger{3}, CosInteger{4}, CosInteger{5},
                                            CosInteger{6}, CosInteger{7}, CosInteger{1}, CosInteger{-1}}));
    setIf(encrypt, "EncryptMetadata",
          pick(selectors[3], {none, CosBoolean{true}, CosBoolean{false}, CosName("false")}));
    const auto filterChoice = [&](std::uint8_t s) {
        return pick(s, {none, CosName("Identity"), name, CosName("Other"), CosInteger{2}});
    };
    setIf(encrypt, "StrF", filterChoice(selectors[4]));
    setIf(encrypt, "StmF", filterChoice(selectors[5]));
    const std::optional<CosObject> cfm = pick(selectors[7], {CosName("V2"), CosName("AESV2"), CosName("AESV3"),
                                                             CosName("None"), CosName("Foo"), CosInteger{4}, none});
    CosDictionary filter;
    setIf(filter, "CFM", cfm);
    CosDictionary filters;
    filters.set("StdCF", filter);
    setIf(encrypt, "CF", pick(selectors[6], {none, filters, CosInteger{0}, CosDictionary()}));
    encrypt.set("Length", CosInteger{length});
    encrypt.set("P", CosInteger{static_cast<std::int32_t>(p)});
    for (const char* key : {"O", "U", "OE", "UE", "Perms"})
        if (auto bytes = in.field()) encrypt.set(key, CosString(*bytes));
    const std::optional<Bytes> fileId = in.field();
    const ByteView payload = in.rest();

    // With flag 1 the /O and /CF entries sit behind references, as in most files.
    const bool indirect = selectors[8] & 1;
    const std::optional<CosObject> o = encrypt["O"];
    const std::optional<CosObject> cf = encrypt["CF"];
    if (indirect && o) encrypt.set("O", CosReference{10, 0});
    if (indirect && cf) encrypt.set("CF", CosReference{11, 0});
    auto resolve = [&](const CosObject& value) -> CosObject {
        if (auto r = value.asReference()) {
            if (r->objectNumber == 10 && o) return *o;
            if (r->objectNumber == 11 && cf) return *cf;
            return CosNull{};
        }
        return value;
    };
    std::array<std::uint8_t, 16> iv{};
    for (std::size_t i = 0; i < iv.size() && i < payload.size(); ++i) iv[i] = payload.at(i);

    try {
        StandardSecurityHandler handler =
            StandardSecurityHandler::fromEncrypt(encrypt, fileId, resolve, {[iv] { return iv; }});
        (void)handler.decryptStream(payload, 7, 0);

        const CosString text(payload.toBytes());
        CosDictionary signature;
        signature.set("Type", CosName("Sig"));
        signature.set("Contents", text);
        CosDictionary object;
        object.set("T", text);
        object.set("K", CosArray(std::vector<CosObject>{text, signature}));
        handler.decryptObjectGraph(object, 7, 0);

        CosDictionary streamDictionary;
        setIf(streamDictionary, "Filter", pick(selectors[9], {none, CosName("Crypt"), CosName("FlateDecode")}));
        if (selectors[9] & 4) streamDictionary.set("DecodeParms", CosReference{11, 0});
        const CosStream stream(streamDictionary, SharedBytes(payload.toBytes()));
        (void)handler.streamPayloadIsEncrypted(stream, resolve);

        // Whatever the cipher, encrypting and decrypting under one object gives the
        // bytes back.
        CosObject sealed = handler.encryptObjectGraph(object, 9, 1, {}, resolve);
        handler.decryptObjectGraph(sealed, 9, 1);
        if ((*(*sealed.asDictionary())["T"]).asString()->bytes() != (*object["T"]).asString()->bytes()) std::abort();
        CosObject sealedStream = handler.encryptObjectGraph(stream, 9, 1, {}, resolve);
        if (handler.streamPayloadIsEncrypted(stream, resolve) &&
            handler.decryptStream(sealedStream.asStream()->data().view(), 9, 1) != payload.toBytes())
            std::abort();
    } catch (const CosDataException&) {
    }
    return 0;
}
