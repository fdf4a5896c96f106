/*
 * Builds handlers with StandardSecurityHandler::fromEncrypt and checks file keys, ciphers,
 * permissions and the encryption of objects. Real /Encrypt dictionaries come from files that qpdf
 * writes on first use and that file() then keeps for the whole program. A test that needs a faulty
 * dictionary changes a copy made by copyOf() and compares the outcome with the untouched file.
 * Refusals and stream rules use small dictionaries made by dict(). Strings and streams are
 * encrypted and decrypted under the same object number and generation, because the key can depend
 * on both.
 */
#include <gtest/gtest.h>

#include <set>

#include "encrypted_fixtures.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using fixtures::EncryptedFile;

namespace {

// Copies of a CosDictionary share their entries, so a test can keep a variable for a nested
// dictionary and read it after the outer one was processed.
CosDictionary dict(std::initializer_list<std::pair<const char*, CosObject>> entries) {
    CosDictionary d;
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}
// isHex only marks how the string is written in a file. The bytes are those of the text and are
// not decoded from hexadecimal.
CosString str(std::string_view text, bool isHex = false) {
    return CosString(bytesOf(text), isHex);
}
// The resolver for dictionaries whose entries are all direct: nothing is looked up.
CosObject identity(const CosObject& value) {
    return value;
}

// Handlers over qpdf files, made once per test program.
const EncryptedFile& file(const std::string& name, const std::string& args) {
    // Keyed by name alone: arguments passed with a name already present are ignored, so each name
    // must stay with one set of arguments. An empty slot means the file has not been made yet. The
    // references handed out stay valid until the program ends, but they are shared, so tests copy
    // the dictionary before changing it.
    static std::map<std::string, std::unique_ptr<EncryptedFile>> files;
    auto& slot = files[name];
    if (!slot) slot = std::make_unique<EncryptedFile>(fixtures::encrypt(name, args));
    return *slot;
}
const EncryptedFile& rc4File() {
    return file("h_rc4_128", "'' owner 128 --use-aes=n");
}
const EncryptedFile& aes128File() {
    return file("h_aes128", "'' owner 128 --use-aes=y");
}
// Has the same cipher as aes128File(), but its metadata streams stay readable, which changes the
// answers about stream payloads.
const EncryptedFile& aes128ClearMetadataFile() {
    return file("h_aes128_clear", "'' owner 128 --use-aes=y --cleartext-metadata");
}
// Has a real owner password and withholds printing and changes; the owner fallback and the
// permission tests depend on this.
const EncryptedFile& aes256File() {
    return file("h_aes256", "'' owner 256 --print=none --modify=none");
}

// Gives the bytes A0 to AF on each call. As the handler's source of vectors it makes AES output
// repeatable, so two results can be compared.
std::array<std::uint8_t, 16> fixedIv() {
    std::array<std::uint8_t, 16> iv;
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0xA0 + i);
    return iv;
}

// Turns the outcome into text. The messages begin with the exception's class name, so comparing
// them checks the type as well. An exception of another kind is not caught here and fails the
// test.
std::string failureOf(const CosDictionary& encrypt) {
    try {
        StandardSecurityHandler::fromEncrypt(encrypt, std::nullopt, identity);
    } catch (const UnsupportedEncryptionException& e) {
        return e.what();
    } catch (const CosPasswordException& e) {
        return e.what();
    }
    return "opened";
}

}  // namespace

TEST(StandardSecurityHandler, RefusesWhatItCannotOpen) {
    // A /CF dictionary with the one filter StdCF. The /StrF and /StmF entries in the rows refer to
    // it by that name.
    auto cryptFilters = [](const char* method) {
        return dict({{"StdCF", dict({{"CFM", CosName(method)}})}});
    };
    struct Row {
        const char* what;
        CosDictionary encrypt;
        const char* message;
    };
    // The rows also fix the order of the checks: a foreign /Filter is reported before a bad /V,
    // and a missing or non-integer /V counts as 0. Most rows leave out /Filter and still reach the
    // later checks, so its absence is accepted.
    const Row rows[] = {
        {"another handler, checked before /V", dict({{"Filter", CosName("FooSec")}, {"V", CosInteger{3}}}),
         "UnsupportedEncryptionException: security handler FooSec"},
        {"V 3", dict({{"Filter", CosName("Standard")}, {"V", CosInteger{3}}}), "UnsupportedEncryptionException: /V 3"},
        {"no /V", dict({{"Filter", CosName("Standard")}}), "UnsupportedEncryptionException: /V 0"},
        {"/V not an integer", dict({{"V", CosName("Four")}}), "UnsupportedEncryptionException: /V 0"},
        {"unknown method",
         dict({{"V", CosInteger{4}}, {"StrF", CosName("StdCF")}, {"CF", cryptFilters("Foo")}}),
         "UnsupportedEncryptionException: crypt filter Foo"},
        {"crypt filter missing", dict({{"V", CosInteger{4}}, {"StmF", CosName("StdCF")}}),
         "UnsupportedEncryptionException: crypt filter "},
        // Revision 2 keys are 40 bits, which AES cannot take.
        {"AESV2 under revision 2",
         dict({{"V", CosInteger{4}}, {"R", CosInteger{2}}, {"StmF", CosName("StdCF")}, {"CF", cryptFilters("AESV2")}}),
         "UnsupportedEncryptionException: AES key shorter than 16 bytes"},
        {"AESV3 under revision 2",
         dict({{"V", CosInteger{5}}, {"R", CosInteger{2}}, {"Length", CosInteger{256}}, {"StrF", CosName("StdCF")},
               {"CF", cryptFilters("AESV3")}}),
         "UnsupportedEncryptionException: AES key shorter than 16 bytes"},
        {"RC4 with made-up /O and /U",
         dict({{"V", CosInteger{2}}, {"R", CosInteger{3}}, {"Length", CosInteger{128}},
               {"O", CosString(Bytes(32, 0x41))}, {"U", CosString(Bytes(32, 0x42))}}),
         "CosPasswordException: password required or incorrect"},
        {"revision 6 with a short /U",
         dict({{"V", CosInteger{5}}, {"R", CosInteger{6}}, {"StrF", CosName("StdCF")}, {"StmF", CosName("StdCF")},
               {"CF", cryptFilters("AESV3")}, {"O", CosString(Bytes(48, 1))}, {"U", CosString(Bytes(47, 1))}}),
         "CosPasswordException: password required or incorrect"},
    };
    for (const Row& row : rows) EXPECT_EQ(failureOf(row.encrypt), row.message) << row.what;
}

// Files whose /Length contradicts their revision open in other readers with the
// empty password: the key has one of the lengths the revision allows.
TEST(StandardSecurityHandler, TriesTheRevisionsKeyLengthsWhenLengthIsWrong) {
    // Holds a reference to the file, which is valid because file() keeps what it made.
    struct Row {
        const char* what;
        const EncryptedFile& file;
        std::optional<std::int64_t> length;  // none: removed
    };
    // /Length counts bits, so 16 is what a writer that counts bytes would put for a 128-bit key.
    // The true key is 16 bytes long in every row.
    const Row rows[] = {
        {"RC4 revision 3, 128-bit key, /Length 40", rc4File(), 40},
        {"RC4 revision 3, 128-bit key, /Length in bytes", rc4File(), 16},
        {"RC4 revision 3, 128-bit key, no /Length", rc4File(), std::nullopt},
        {"AES revision 4, /Length 40", aes128File(), 40},
        {"AES revision 4, /Length 48", aes128File(), 48},
    };
    for (const Row& row : rows) {
        // Works on a copy, since changing the shared file's own dictionary would spoil later rows
        // and tests.
        CosDictionary encrypt = fixtures::copyOf(row.file.scan.encrypt);
        if (row.length)
            encrypt.set("Length", CosInteger{*row.length});
        else
            encrypt.remove("Length");
        // Catching here reports a failure under the row's name and lets the remaining rows run.
        try {
            StandardSecurityHandler handler =
                StandardSecurityHandler::fromEncrypt(encrypt, row.file.scan.fileId, row.file.resolver());
            // The expected key comes from the same file with its /Length untouched.
            EXPECT_EQ(handler.fileKey(), row.file.open().fileKey()) << row.what;
        } catch (const CosDataException& e) {
            ADD_FAILURE() << row.what << ": " << e.what();
        }
    }
    // A wrong /Length with a file that needs a password still needs it.
    CosDictionary locked = fixtures::copyOf(file("h_rc4_user", "user owner 128 --use-aes=n").scan.encrypt);
    // Trying other key lengths must not turn a missing password into success or into a different
    // error.
    locked.set("Length", CosInteger{40});
    EXPECT_EQ(failureOf(locked), "CosPasswordException: password required or incorrect");
}

TEST(StandardSecurityHandler, VersionOneAlwaysUsesFortyBitKeys) {
    const EncryptedFile& f = file("h_rc4_40", "'' owner 40");
    CosDictionary encrypt = fixtures::copyOf(f.scan.encrypt);
    // 128 bits would mean a 16-byte key, but the key must stay at 5 bytes, as the size check below
    // shows.
    encrypt.set("Length", CosInteger{128});
    StandardSecurityHandler handler = StandardSecurityHandler::fromEncrypt(encrypt, f.scan.fileId, f.resolver());
    EXPECT_EQ(handler.fileKey(), f.open().fileKey());
    EXPECT_EQ(handler.fileKey().size(), 5u);
}

TEST(StandardSecurityHandler, ReadsEveryEntryThroughResolve) {
    const EncryptedFile& f = aes128File();
    CosDictionary encrypt = fixtures::copyOf(f.scan.encrypt);
    // Taken out before the entries are replaced, because the lambda below has to return them.
    const CosObject o = *encrypt["O"];
    const CosObject cf = *encrypt["CF"];
    encrypt.set("O", CosReference{90, 0});
    encrypt.set("CF", CosReference{91, 0});
    // Answers the two made-up references and passes other values through.
    auto resolve = [&](const CosObject& value) -> CosObject {
        if (value == CosObject(CosReference{90, 0})) return o;
        if (value == CosObject(CosReference{91, 0})) return cf;
        return value;
    };
    StandardSecurityHandler handler = StandardSecurityHandler::fromEncrypt(encrypt, f.scan.fileId, resolve);
    // /O goes into the key and /CF names the cipher, so the two checks fail if either reference is
    // left unresolved.
    EXPECT_EQ(handler.fileKey(), f.open().fileKey());
    EXPECT_EQ(handler.stringCipher(), PdfCipher::aes128);
}

TEST(StandardSecurityHandler, IdentityStringFilterLeavesStringsAlone) {
    const EncryptedFile& f = aes128File();
    CosDictionary encrypt = fixtures::copyOf(f.scan.encrypt);
    // Changes the filter for strings only. /StmF keeps its value, so the two ciphers differ from
    // here on.
    encrypt.set("StrF", CosName("Identity"));
    StandardSecurityHandler handler = StandardSecurityHandler::fromEncrypt(encrypt, f.scan.fileId, f.resolver());
    EXPECT_EQ(handler.stringCipher(), PdfCipher::none);
    EXPECT_EQ(handler.streamCipher(), PdfCipher::aes128);
    CosDictionary object = dict({{"T", str("plain")}});
    // The string was never encrypted, so a walk that ignored the string filter would damage it.
    handler.decryptObjectGraph(object, 5, 0);
    EXPECT_EQ((*object["T"]).asString()->bytes(), bytesOf("plain"));
    EXPECT_EQ(handler.encryptString(bytesOf("plain"), 5, 0), bytesOf("plain"));
    Bytes sealed = handler.encryptStream(bytesOf("payload"), 5, 0);
    // The 7 bytes of "payload" are padded to 16, and the vector adds 16 more.
    EXPECT_EQ(sealed.size(), 32u);
    EXPECT_EQ(handler.decryptStream(sealed, 5, 0), bytesOf("payload"));
}

// A file with both passwords empty still opens when /UE is too short: the empty
// owner password unwraps /OE. With a real owner password it cannot.
TEST(StandardSecurityHandler, ShortUserKeyFallsBackToTheEmptyOwnerPassword) {
    const EncryptedFile& open = file("h_aes256_no_owner", "'' '' 256");
    CosDictionary encrypt = fixtures::copyOf(open.scan.encrypt);
    // One byte less than the 32 that the wrapped file key takes, so the empty user password can no
    // longer unwrap it.
    encrypt.set("UE", CosString(Bytes(31, 0)));
    StandardSecurityHandler handler = StandardSecurityHandler::fromEncrypt(encrypt, open.scan.fileId, identity);
    EXPECT_EQ(handler.fileKey(), open.open().fileKey());

    // This file's owner password is "owner", so the empty one does not help here.
    CosDictionary protectedEncrypt = fixtures::copyOf(aes256File().scan.encrypt);
    protectedEncrypt.set("UE", CosString(Bytes(31, 0)));
    EXPECT_EQ(failureOf(protectedEncrypt), "CosPasswordException: password required or incorrect");
}

TEST(StandardSecurityHandler, ExposesPermissionsWithoutEnforcingThem) {
    const EncryptedFile& f = aes256File();
    StandardSecurityHandler handler = f.open();
    const std::int64_t p = *(*f.scan.encrypt["P"]).asInteger();
    EXPECT_EQ(handler.permissions(), p);
    // In the PDF standard the value 4 is the printing bit of /P, which --print=none clears.
    EXPECT_EQ(p & 4, 0) << "printing was withheld";
    // Three answers are possible: true, false, and no value when there is nothing to verify.
    EXPECT_EQ(handler.permsVerified(), std::optional<bool>(true));

    // A tampered /Perms is reported, and the file still opens.
    CosDictionary encrypt = fixtures::copyOf(f.scan.encrypt);
    Bytes perms = (*encrypt["Perms"]).asString()->bytes();
    // Flipping one bit of the encrypted block changes the whole block after decryption, so it no
    // longer agrees with /P.
    perms[3] ^= 1;
    encrypt.set("Perms", CosString(perms));
    StandardSecurityHandler tampered = StandardSecurityHandler::fromEncrypt(encrypt, f.scan.fileId, identity);
    EXPECT_EQ(tampered.permsVerified(), std::optional<bool>(false));
    // The key does not depend on /Perms, so it stays the same.
    EXPECT_EQ(tampered.fileKey(), handler.fileKey());

    // /Perms came with the 256-bit revisions; an RC4 file has none to verify.
    EXPECT_EQ(rc4File().open().permsVerified(), std::nullopt);
    EXPECT_EQ(file("h_aes256_r5", "'' owner 256 --force-R5").open().permsVerified(), std::optional<bool>(true));
}

TEST(StandardSecurityHandler, DecryptsStringsOfAParsedObjectInPlace) {
    // One file for each cipher the handler knows, since the walk has to behave alike under all of
    // them.
    for (const EncryptedFile* f : {&rc4File(), &aes128File(), &aes256File()}) {
        StandardSecurityHandler handler = f->open();
        // Encrypts under object 12 0, the same pair passed to decryptObjectGraph() below. Another
        // pair would give another key with RC4 and 128-bit AES.
        auto sealed = [&](std::string_view text, bool isHex = false) {
            return CosString(handler.encryptString(bytesOf(text), 12, 0), isHex);
        };
        // Placed in the objects unencrypted, because a signature's /Contents is stored that way. A
        // walk that decrypted it would change these bytes.
        const Bytes signature = bytesOf("signature bytes");
        CosDictionary inner = dict({{"B", sealed("inner")}});
        // Mixes an encrypted hexadecimal string, a nested dictionary, a number and a reference.
        // The walk is given no resolver, so it cannot follow the reference.
        CosArray kids(std::vector<CosObject>{sealed("first", true), inner, CosInteger{3}, CosReference{4, 0}});
        CosDictionary object = dict({{"Type", CosName("Sig")},
                                     {"Contents", CosString(signature, true)},
                                     {"Name", sealed("Signer")},
                                     {"Kids", kids}});
        // Has no /Type, so /ByteRange alone must mark it as a signature.
        CosDictionary byteRange = dict({{"ByteRange", CosArray()}, {"Contents", CosString(signature)}});
        // Added after kids went into the object. This still works because copies of an array share
        // their items, and the checks below read the same variables.
        kids.push(byteRange);
        // Only the string in the stream's dictionary is encrypted. The walk must leave the payload
        // alone, which is the task of decryptStream().
        CosStream stream(dict({{"S", sealed("in the stream dictionary")}}), SharedBytes(bytesOf("payload")));
        kids.push(stream);

        CosObject result = handler.decryptObjectGraph(object, 12, 0);
        // Equal identity shows that the object was changed in place and not copied.
        EXPECT_EQ(result.identity(), object.identity());
        EXPECT_EQ((*object["Name"]).asString()->bytes(), bytesOf("Signer"));
        EXPECT_EQ((*object["Contents"]).asString()->bytes(), signature);
        EXPECT_EQ(kids[0].asString()->bytes(), bytesOf("first"));
        // Replacing the bytes must keep the mark for how the string is written.
        EXPECT_TRUE(kids[0].asString()->isHex());
        EXPECT_EQ((*inner["B"]).asString()->bytes(), bytesOf("inner"));
        EXPECT_EQ(kids[2], CosObject(CosInteger{3}));
        EXPECT_EQ((*byteRange["Contents"]).asString()->bytes(), signature);
        EXPECT_EQ((*stream.dictionary()["S"]).asString()->bytes(), bytesOf("in the stream dictionary"));
        EXPECT_EQ(stream.data().toBytes(), bytesOf("payload"));

        // An object that is itself a string comes back decrypted.
        CosObject single = handler.decryptObjectGraph(sealed("alone"), 12, 0);
        EXPECT_EQ(single.asString()->bytes(), bytesOf("alone"));
    }
}

TEST(StandardSecurityHandler, ObjectKeysDependOnObjectNumberAndGeneration) {
    // 256-bit AES is left out, because it uses the file key directly for every object.
    for (const EncryptedFile* f : {&rc4File(), &aes128File()}) {
        // With new random vectors the AES results would differ whatever the key was, and the
        // comparisons below would prove nothing.
        StandardSecurityHandler handler = f->open({fixedIv});
        const Bytes data = bytesOf("same bytes");
        const Bytes a = handler.encryptString(data, 7, 0);
        EXPECT_NE(a, handler.encryptString(data, 8, 0));
        EXPECT_NE(a, handler.encryptString(data, 7, 1));
        // Back to the first object after the cache moved on.
        EXPECT_EQ(handler.encryptString(data, 7, 0), a);
        // Strings and streams share one cipher in these files, so decryptStream() can open what
        // encryptString() made.
        EXPECT_EQ(handler.decryptStream(a, 7, 0), data);
    }
}

TEST(StandardSecurityHandler, EachAesEncryptionTakesANewVector) {
    // RC4 is left out because it takes no vector: the same key and data give the same bytes each
    // time.
    for (const EncryptedFile* f : {&aes128File(), &aes256File()}) {
        StandardSecurityHandler handler = f->open();
        const CosDictionary object = dict({{"T", str("twice")}});
        // The empty braces pass no predicate for streams to keep, which is enough here because the
        // object holds none.
        CosObject first = handler.encryptObjectGraph(object, 3, 0, {}, identity);
        CosObject second = handler.encryptObjectGraph(object, 3, 0, {}, identity);
        const Bytes a = (*first.asDictionary()->operator[]("T")).asString()->bytes();
        const Bytes b = (*second.asDictionary()->operator[]("T")).asString()->bytes();
        EXPECT_NE(a, b);
        EXPECT_EQ(handler.decryptStream(a, 3, 0), bytesOf("twice"));
        EXPECT_EQ(handler.decryptStream(b, 3, 0), bytesOf("twice"));

        // The same call with a fixed source shows where the vector goes: into the first 16 bytes
        // of the result.
        StandardSecurityHandler fixed = f->open({fixedIv});
        const Bytes sealed = fixed.encryptString(bytesOf("x"), 3, 0);
        const auto iv = fixedIv();
        // One byte of data padded to 16, plus the vector.
        ASSERT_EQ(sealed.size(), 32u);
        EXPECT_TRUE(std::equal(iv.begin(), iv.end(), sealed.begin()));
    }
}

TEST(StandardSecurityHandler, EncryptedCopyLeavesTheObjectAndReadsBack) {
    for (const EncryptedFile* f : {&rc4File(), &aes128File(), &aes256File()}) {
        StandardSecurityHandler handler = f->open();
        // Put into the array twice below, to see whether the copy still holds one dictionary in
        // both places.
        CosDictionary shared = dict({{"S", str("shared")}});
        // Has no reference, so keep returns false and its payload gets encrypted.
        CosStream fresh(dict({{"Length", CosInteger{5}}, {"Note", str("note")}}), SharedBytes(bytesOf("fresh")));
        CosStream loaded(dict({{"Length", CosInteger{6}}}), SharedBytes(bytesOf("stored")));
        // The reference is what keep looks for, so this payload is copied as it stands.
        loaded.setReference(CosReference{9, 0});
        CosDictionary object = dict({{"Title", str("title", true)},
                                     {"A", CosArray(std::vector<CosObject>{shared, shared, str("item")})},
                                     {"Fresh", fresh},
                                     {"Loaded", loaded},
                                     {"Sig", dict({{"Type", CosName("Sig")}, {"Contents", str("raw")}})},
                                     {"N", CosInteger{1}}});
        // Returns true for a stream whose payload must not be encrypted again.
        auto keep = [](const CosStream& s) { return s.reference().has_value(); };

        CosObject copy = handler.encryptObjectGraph(object, 21, 0, keep, identity);
        ASSERT_TRUE(copy.isDictionary());
        EXPECT_NE(copy.identity(), object.identity());
        // The counterpart of the walk that decrypts in place: encrypting works on a copy, so the
        // object in memory stays readable.
        EXPECT_EQ((*object["Title"]).asString()->bytes(), bytesOf("title")) << "the source is unchanged";
        CosDictionary c = *copy.asDictionary();
        EXPECT_NE((*c["Title"]).asString()->bytes(), bytesOf("title"));
        EXPECT_TRUE((*c["Title"]).asString()->isHex());
        CosArray a = *(*c["A"]).asArray();
        // Copying each container once keeps the sharing. It also means that the decrypting walk
        // below meets this dictionary once.
        EXPECT_EQ(a[0].identity(), a[1].identity()) << "one copy of a shared dictionary";
        EXPECT_NE(a[0].identity(), shared.identity());
        CosStream freshCopy = *(*c["Fresh"]).asStream();
        EXPECT_NE(freshCopy.data().toBytes(), bytesOf("fresh"));
        // /Length has to follow the encrypted size: with AES the 5 bytes become 32, with RC4 they
        // stay 5.
        EXPECT_EQ((*freshCopy.dictionary()["Length"]).asInteger(), std::int64_t(freshCopy.data().size()));
        CosStream loadedCopy = *(*c["Loaded"]).asStream();
        EXPECT_EQ(loadedCopy.data().toBytes(), bytesOf("stored"));
        // Signature contents stay unencrypted on this way too, matching what the decrypting walk
        // skips.
        EXPECT_EQ((*(*c["Sig"]).asDictionary())["Contents"]->asString()->bytes(), bytesOf("raw"));

        // Decrypting the copy as a parsed object gives the strings back.
        handler.decryptObjectGraph(copy, 21, 0);
        // c, a and freshCopy share their contents with copy, so they show the decrypted strings
        // without being fetched again.
        EXPECT_EQ((*c["Title"]).asString()->bytes(), bytesOf("title"));
        EXPECT_EQ((*a[0].asDictionary())["S"]->asString()->bytes(), bytesOf("shared"));
        EXPECT_EQ(a[2].asString()->bytes(), bytesOf("item"));
        EXPECT_EQ((*freshCopy.dictionary()["Note"]).asString()->bytes(), bytesOf("note"));
        // The walk above decrypted the stream's strings but not its payload, so this is the first
        // and only pass over the payload.
        EXPECT_EQ(handler.decryptStream(freshCopy.data().view(), 21, 0), bytesOf("fresh"));
    }
}

TEST(StandardSecurityHandler, CopiesStreamsWhosePayloadIsNotEncryptedAsTheyAre) {
    StandardSecurityHandler handler = aes128ClearMetadataFile().open();
    ASSERT_FALSE(handler.encryptMetadata());
    // A cross-reference stream is never encrypted. The metadata stream below stays clear only
    // because this file asks for it.
    const CosStream xref(dict({{"Type", CosName("XRef")}}), SharedBytes(bytesOf("xref data")));
    const CosStream metadata(dict({{"Type", CosName("Metadata")}}), SharedBytes(bytesOf("<x:xmpmeta/>")));
    for (const CosStream& stream : {xref, metadata}) {
        // No keep predicate is given, so the stream's own /Type must be what leaves the payload
        // alone.
        CosObject copy = handler.encryptObjectGraph(stream, 4, 0, {}, identity);
        EXPECT_EQ(copy.asStream()->data().toBytes(), stream.data().toBytes());
    }
}

TEST(StandardSecurityHandler, WalksAContainerThatHoldsItselfOnce) {
    StandardSecurityHandler handler = rc4File().open();
    CosArray loop;
    loop.push(CosString(handler.encryptString(bytesOf("once"), 2, 0)));
    // The array now contains itself, so a walk that does not remember visited containers would
    // never end.
    loop.push(loop);
    handler.decryptObjectGraph(loop, 2, 0);
    // RC4 undoes itself when applied twice, so a second visit would have brought the encrypted
    // bytes back.
    EXPECT_EQ(loop[0].asString()->bytes(), bytesOf("once"));

    CosObject copy = handler.encryptObjectGraph(loop, 2, 0, {}, identity);
    CosArray copied = *copy.asArray();
    // The inner link must lead to the new array. Pointing to the source would mix encrypted and
    // plain objects.
    EXPECT_EQ(copied[1].identity(), copied.identity());
    EXPECT_EQ(handler.decryptStream(copied[0].asString()->bytes(), 2, 0), bytesOf("once"));
    // Break the cycles so that the arrays are freed.
    copied.clear();
    loop.clear();
}

TEST(StandardSecurityHandler, TellsWhichStreamPayloadsAreEncrypted) {
    StandardSecurityHandler encrypting = aes128File().open();
    StandardSecurityHandler clearMetadata = aes128ClearMetadataFile().open();
    // Decode parameters for a Crypt filter, naming the crypt filter to use.
    auto crypt = [](const char* name) { return dict({{"Name", CosName(name)}}); };
    auto names = [](std::initializer_list<const char*> list) {
        CosArray a;
        for (const char* n : list) a.push(CosName(n));
        return a;
    };
    // Each row is put to two handlers that differ in whether metadata is encrypted, hence the two
    // expected values.
    struct Row {
        const char* what;
        CosDictionary dictionary;
        bool encrypted;
        bool encryptedWithClearMetadata;
    };
    // The rows with Crypt pin down how parameters are paired with filters. In two arrays they
    // match by position, so a missing second item leaves a second Crypt without a name. One
    // dictionary serves a Crypt in a chain, but an array does not serve a single filter name. A
    // Crypt without a name means Identity, and the payload counts as not encrypted.
    const Row rows[] = {
        {"no filter", dict({}), true, true},
        {"Flate", dict({{"Filter", CosName("FlateDecode")}}), true, true},
        {"XRef", dict({{"Type", CosName("XRef")}}), false, false},
        {"Metadata", dict({{"Type", CosName("Metadata")}}), true, false},
        {"Crypt without parameters", dict({{"Filter", CosName("Crypt")}}), false, false},
        {"Crypt with Identity", dict({{"Filter", CosName("Crypt")}, {"DecodeParms", crypt("Identity")}}), false, false},
        {"Crypt with a named filter", dict({{"Filter", CosName("Crypt")}, {"DecodeParms", crypt("StdCF")}}), true,
         true},
        {"Crypt second in a chain",
         dict({{"Filter", names({"FlateDecode", "Crypt"})},
               {"DecodeParms", CosArray(std::vector<CosObject>{CosNull{}, crypt("StdCF")})}}),
         true, true},
        {"parameters array ends before Crypt",
         dict({{"Filter", names({"FlateDecode", "Crypt"})},
               {"DecodeParms", CosArray(std::vector<CosObject>{crypt("StdCF")})}}),
         false, false},
        {"single Crypt with a parameters array",
         dict({{"Filter", CosName("Crypt")}, {"DecodeParms", CosArray(std::vector<CosObject>{crypt("StdCF")})}}),
         false, false},
        {"chain with one parameters dictionary",
         dict({{"Filter", names({"Crypt", "FlateDecode"})}, {"DecodeParms", crypt("StdCF")}}), true, true},
        {"/DP is not read", dict({{"Filter", CosName("Crypt")}, {"DP", crypt("StdCF")}}), false, false},
    };
    for (const Row& row : rows) {
        // The payload can be empty, because the answer depends on the dictionary alone.
        CosStream stream(row.dictionary, SharedBytes());
        EXPECT_EQ(encrypting.streamPayloadIsEncrypted(stream, identity), row.encrypted) << row.what;
        EXPECT_EQ(clearMetadata.streamPayloadIsEncrypted(stream, identity), row.encryptedWithClearMetadata)
            << row.what;
    }
    // Entries are read through resolve.
    CosStream indirect(dict({{"Type", CosReference{5, 0}}}), SharedBytes());
    // Turns the reference into the name XRef. Unresolved, it would not match a stream type, and
    // the payload would count as encrypted.
    auto resolve = [](const CosObject& value) -> CosObject {
        return value.isReference() ? CosObject(CosName("XRef")) : value;
    };
    EXPECT_FALSE(encrypting.streamPayloadIsEncrypted(indirect, resolve));
}

TEST(StandardSecurityHandler, RecognisesSignatureContents) {
    struct Row {
        const char* what;
        CosDictionary dictionary;
        const char* key;
        bool expected;
    };
    // The test needs the key /Contents together with a signature /Type or a /ByteRange. The page
    // row shows why the key alone is not enough: a page's /Contents is no signature. The function
    // takes no resolver, so a /Type behind a reference does not count.
    const Row rows[] = {
        {"Sig", dict({{"Type", CosName("Sig")}}), "Contents", true},
        {"DocTimeStamp", dict({{"Type", CosName("DocTimeStamp")}}), "Contents", true},
        {"ByteRange without type", dict({{"ByteRange", CosArray()}}), "Contents", true},
        {"another key", dict({{"Type", CosName("Sig")}}), "Name", false},
        {"a page", dict({{"Type", CosName("Page")}}), "Contents", false},
        {"type behind a reference is not followed", dict({{"Type", CosReference{3, 0}}}), "Contents", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(StandardSecurityHandler::isSignatureContents(row.dictionary, row.key), row.expected) << row.what;
}

TEST(PdfCipher, HasATextForm) {
    // The text carries the type's name in front, so a failed comparison of ciphers can be read
    // without looking up numbers.
    EXPECT_EQ(toString(PdfCipher::none), "PdfCipher.none");
    EXPECT_EQ(toString(PdfCipher::rc4), "PdfCipher.rc4");
    EXPECT_EQ(toString(PdfCipher::aes128), "PdfCipher.aes128");
    EXPECT_EQ(toString(PdfCipher::aes256), "PdfCipher.aes256");
}
