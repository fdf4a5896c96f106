/*
 * Exercises the PAVS2 descriptor from creation through decoding to rebuilding the objects.
 * create() checks and sorts sealed objects, cuts them into parts named by their SHA-256 and keeps
 * the part bytes. decode() reads only paths, sizes and hashes, so rebuilding from a decoded
 * descriptor needs a fetch callback that supplies the bytes, which are then checked against the
 * descriptor. The tests serve those parts from memory and drive the coroutines with runTask.
 */
#include "app/vault_sync/vault_snapshot_v2.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QHash>
#include <functional>

#include "app/core/errors.h"
#include "tests/app/test_support.h"
#include "tests/app/vault_sync/failure_message.h"

namespace quorvel {
namespace {

using testing::failureMessage;
using testing::runTask;

// A sealed-looking object: "PAV1" then `size - 4` copies of `fill`.
QByteArray sealed(qint64 size, char fill = 'x') {
    QByteArray bytes(size, fill);
    // Four bytes replace four, so the length stays `size` as long as `size` is at least 4.
    bytes.replace(0, 4, "PAV1");
    return bytes;
}

// Hashes with Qt directly, so expected values do not depend on the code under test. The result is
// 64 lower-case hex digits, the only case the decoder takes.
QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One digit repeated 32 times gives a valid id and a predictable sort order. Passing 'A' yields
// the upper-case name that create must refuse.
QString docName(char digit) { return QStringLiteral("documents/") + QString(32, QChar(digit)) + QStringLiteral(".pdf.aead"); }

// Sorts after every "documents/" name, so it ends up last in a created descriptor even when it is
// given first.
const QString kManifest = QStringLiteral("manifest.v1.aead");

// A fetch function over the parts a created snapshot holds, counting the calls.
struct PartSource {
    // Keyed by hash, so equal parts share one entry. A hash that is not in the table yields an
    // empty array, not an error.
    QHash<QString, QByteArray> parts;
    int fetches = 0;

    // The returned callable holds a pointer to this PartSource, which must therefore outlive the
    // callable and the tasks it starts.
    VaultSnapshotV2::FetchPart fetch() {
        // A coroutine lambda reaches its captures through the closure object, so the closure has
        // to live until the task ends. `part` is taken by value, which puts a copy in the
        // coroutine's own frame.
        return [this](VaultSnapshotV2Part part) -> QCoro::Task<QByteArray> {
            ++fetches;
            co_return parts.value(part.hash);
        };
    }
};

TEST(VaultSnapshotV2, CreatesCompactSortedDescriptorThatDecodesToTheSameObjects) {
    const QByteArray manifest = sealed(40, 'm');
    const QByteArray document = sealed(33, 'd');
    // Given out of order: the writer sorts by name.
    const VaultSnapshotV2 created = VaultSnapshotV2::create({{kManifest, manifest}, {docName('a'), document}});

    // Compared byte for byte, because hash() covers exactly these bytes: another key order,
    // spacing or object order would give the same objects a different hash.
    const QString expected = QStringLiteral(
                                 R"({"format":"PAVS2","objects":[{"path":"%1","size":33,"parts":[{"hash":"%2","size":33}]},)"
                                 R"({"path":"manifest.v1.aead","size":40,"parts":[{"hash":"%3","size":40}]}]})")
                                 .arg(docName('a'), sha(document), sha(manifest));
    EXPECT_EQ(QString::fromUtf8(created.bytes()), expected);
    EXPECT_EQ(created.hash(), sha(created.bytes()));
    ASSERT_EQ(created.parts().size(), 2u);
    // Parts follow the sorted objects, not the order of the arguments: the document's part comes
    // before the manifest's.
    EXPECT_EQ(created.parts()[0].first, sha(document));
    EXPECT_EQ(created.parts()[1].second, manifest);

    const VaultSnapshotV2 decoded = VaultSnapshotV2::decode(created.bytes());
    EXPECT_EQ(decoded.objects(), created.objects());
    // The descriptor carries hashes and sizes but no contents, so there are no part bytes to hand
    // out after decoding.
    EXPECT_TRUE(decoded.parts().empty());

    PartSource source;
    for (const auto& [hash, bytes] : created.parts()) source.parts.insert(hash, bytes);
    const VaultObjectMap rebuilt = runTask(decoded.reconstruct(source.fetch()));
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0], std::make_pair(docName('a'), document));
    EXPECT_EQ(rebuilt[1], std::make_pair(kManifest, manifest));
}

TEST(VaultSnapshotV2, CutsObjectsIntoFortyMebibytePartsAndStoresEqualPartsOnce) {
    const QByteArray exact = sealed(VaultSnapshotV2::kPartSize, 'e');
    QByteArray longer = sealed(VaultSnapshotV2::kPartSize + 1, 'e');
    // Index kPartSize is the first byte past the first part. Changing it leaves the first 40 MiB
    // equal to `exact` and makes the second part the single byte "z".
    longer[VaultSnapshotV2::kPartSize] = 'z';
    const VaultSnapshotV2 snapshot = VaultSnapshotV2::create(
        {{kManifest, sealed(32)}, {docName('1'), exact}, {docName('2'), longer}, {docName('3'), exact}});

    const VaultSnapshotV2Object* one = snapshot.find(docName('1'));
    const VaultSnapshotV2Object* two = snapshot.find(docName('2'));
    // find() gives a pointer, so both are checked before they are dereferenced below.
    ASSERT_TRUE(one && two);
    ASSERT_EQ(one->parts.size(), 1u);
    ASSERT_EQ(two->parts.size(), 2u);
    EXPECT_EQ(two->parts[0].size, VaultSnapshotV2::kPartSize);
    EXPECT_EQ(two->parts[1].size, 1);
    EXPECT_EQ(two->parts[1].hash, sha(QByteArray("z")));
    // The first 40 MiB of the longer object equal the exact one: one stored part.
    EXPECT_EQ(two->parts[0].hash, one->parts[0].hash);
    // The four objects refer to five parts: one for the manifest, one for each `exact` and two for
    // `longer`. The 40 MiB part is referred to three times but kept once.
    EXPECT_EQ(snapshot.parts().size(), 3u);  // manifest, shared 40 MiB, "z"

    PartSource source;
    for (const auto& [hash, bytes] : snapshot.parts()) source.parts.insert(hash, bytes);
    EXPECT_EQ(runTask(snapshot.reconstructObject(*two, source.fetch())), longer);
    // Rebuilding one object fetches just its own parts, one call for each.
    EXPECT_EQ(source.fetches, 2);
}

TEST(VaultSnapshotV2, TotalSizeLimitHoldsInCreateAndDecode) {
    // Six objects of 40 MiB share one buffer; the seventh fills up to exactly 256 MiB.
    const QByteArray block = sealed(VaultSnapshotV2::kPartSize, 'b');
    // 268435456 - 6 * 41943040 - 32 = 16777184 bytes, where the 32 are the manifest.
    const qint64 rest = VaultSnapshotV2::kMaxTotalSize - 6 * VaultSnapshotV2::kPartSize - 32;
    VaultObjectMap objects{{kManifest, sealed(32)}, {docName('9'), sealed(rest)}};
    // The limit counts object sizes, not stored bytes: these six blocks share one part yet add 240
    // MiB to the total.
    for (char digit = '1'; digit <= '6'; ++digit) objects.emplace_back(docName(digit), block);
    const VaultSnapshotV2 atLimit = VaultSnapshotV2::create(objects);
    EXPECT_EQ(VaultSnapshotV2::decode(atLimit.bytes()).objects().size(), 8u);

    // Index 1 is the docName('9') object. At 16777185 bytes it is still far below the part size,
    // so only the total, now 256 MiB and one byte, can be refused.
    objects[1].second = sealed(rest + 1);
    EXPECT_EQ(failureMessage<FormatError>([&] { VaultSnapshotV2::create(objects); }),
              QStringLiteral("Bóveda demasiado grande para este dispositivo."));

    // The decoder counts the listed sizes; no bytes are needed.
    const QString hash(64, QChar('a'));
    // Every object reuses one hash, even with different sizes. That passes because decode sees no
    // bytes to compare with it. Each object has a single part of its own size, so the sums agree
    // and only the total varies.
    auto descriptor = [&](qint64 lastPartSize) {
        QString objectsText = QStringLiteral(R"({"path":"manifest.v1.aead","size":32,"parts":[{"hash":"%1","size":32}]})").arg(hash);
        for (char digit = '1'; digit <= '7'; ++digit) {
            const qint64 size = digit == '7' ? lastPartSize : VaultSnapshotV2::kPartSize;
            objectsText += QStringLiteral(R"(,{"path":"%1","size":%2,"parts":[{"hash":"%3","size":%2}]})")
                               .arg(docName(digit)).arg(size).arg(hash);
        }
        return QStringLiteral(R"({"format":"PAVS2","objects":[%1]})").arg(objectsText).toUtf8();
    };
    const qint64 lastAtLimit = VaultSnapshotV2::kMaxTotalSize - 6 * VaultSnapshotV2::kPartSize - 32;
    EXPECT_EQ(VaultSnapshotV2::decode(descriptor(lastAtLimit)).objects().size(), 8u);
    EXPECT_EQ(failureMessage<FormatError>([&] { VaultSnapshotV2::decode(descriptor(lastAtLimit + 1)); }),
              QStringLiteral("Bóveda demasiado grande para este dispositivo."));
}

TEST(VaultSnapshotV2, CreateRefusesWhatIsNotASealedVaultSet) {
    // Apart from the empty set, each row spoils one property of an otherwise acceptable set. The
    // plain PDF is 48 bytes, above the 32-byte minimum, so its missing "PAV1" start is what gets
    // it refused. An absent manifest gets the general message here, while decode has one of its
    // own for it.
    const struct {
        const char* what;
        VaultObjectMap objects;
        const char* message;
    } cases[] = {
        {"empty set", {}, "Objetos cifrados inválidos."},
        {"no manifest", {{docName('a'), sealed(40)}}, "Objetos cifrados inválidos."},
        {"name twice", {{kManifest, sealed(40)}, {kManifest, sealed(41)}}, "Objetos cifrados inválidos."},
        {"unknown name", {{kManifest, sealed(40)}, {QStringLiteral("documents/x.pdf.aead"), sealed(40)}},
         "Ruta de objeto cifrado inválida."},
        {"upper-case id", {{kManifest, sealed(40)}, {docName('A'), sealed(40)}}, "Ruta de objeto cifrado inválida."},
        {"31 bytes", {{kManifest, sealed(31)}}, "Objeto de la Bóveda sin cifrar."},
        {"plain PDF", {{kManifest, sealed(40)}, {docName('b'), QByteArray("%PDF-1.7") + QByteArray(40, ' ')}},
         "Objeto de la Bóveda sin cifrar."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureMessage<FormatError>([&] { VaultSnapshotV2::create(c.objects); }), QString::fromUtf8(c.message)) << c.what;
    }
}

TEST(VaultSnapshotV2, DecodeBoundaries) {
    const QString h(64, QChar('0'));
    const QString part = QStringLiteral(R"({"hash":"%1","size":32})").arg(h);
    const QString manifest = QStringLiteral(R"({"path":"manifest.v1.aead","size":32,"parts":[%1]})").arg(part);
    // Inserts `body` unchecked, so a row can pass an empty list, a duplicate or a broken object.
    auto doc = [&](const QString& body) { return QStringLiteral(R"({"format":"PAVS2","objects":[%1]})").arg(body); };
    // Rows keep the other numbers consistent so that one rule is at fault. Eight parts of 32 add
    // up to the stated 256, leaving only their number to refuse; 256 MiB in 40 MiB parts needs at
    // most seven. A part of 0 plus one of 32 likewise adds up to 32. The accepted 1 + 39 = 40 cut
    // shows that decode demands neither create's part boundaries nor its sorting.
    const struct {
        const char* what;
        // Held as text because some rows depend on how a number is written: 32.0 equals 32 in
        // value but is refused as a size.
        QString json;
        const char* message;  // null: decodes
    } cases[] = {
        {"minimal", doc(manifest), nullptr},
        {"any cut into parts, unsorted objects",
         doc(QStringLiteral(R"({"path":"%1","size":40,"parts":[{"hash":"%2","size":1},{"hash":"%2","size":39}]},%3)")
                 .arg(docName('c'), h, manifest)),
         nullptr},
        {"not an object", QStringLiteral("[]"), "Descriptor cifrado inválido."},
        {"extra top key", QStringLiteral(R"({"format":"PAVS2","objects":[%1],"x":1})").arg(manifest),
         "Descriptor cifrado inválido."},
        {"other format", QStringLiteral(R"({"format":"PAVS3","objects":[%1]})").arg(manifest),
         "Descriptor cifrado inválido."},
        {"no objects", doc(QString()), "Cantidad de objetos cifrados inválida."},
        {"extra object key",
         doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":32,"parts":[%1],"x":0})").arg(part)),
         "Descriptor cifrado inválido."},
        {"size as text", doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":"32","parts":[%1]})").arg(part)),
         "Descriptor cifrado inválido."},
        {"size as real", doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":32.0,"parts":[%1]})").arg(part)),
         "Descriptor cifrado inválido."},
        {"path with ..", doc(QStringLiteral(R"({"path":"../manifest.v1.aead","size":32,"parts":[%1]})").arg(part)),
         "Ruta de objeto cifrado inválida."},
        {"duplicate path", doc(manifest + QStringLiteral(",") + manifest), "Objeto cifrado duplicado."},
        {"object of 31 bytes",
         doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":31,"parts":[{"hash":"%1","size":31}]})").arg(h)),
         "Longitud de objeto cifrado inválida."},
        {"no parts", doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":32,"parts":[]})")),
         "Longitud de objeto cifrado inválida."},
        {"eight parts",
         doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":256,"parts":[%1,%1,%1,%1,%1,%1,%1,%1]})").arg(part)),
         "Longitud de objeto cifrado inválida."},
        {"parts short of size", doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":33,"parts":[%1]})").arg(part)),
         "Longitud de objeto cifrado inválida."},
        {"upper-case hash",
         doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":32,"parts":[{"hash":"%1","size":32}]})")
                 .arg(QString(64, QChar('A')))),
         "Fragmento cifrado inválido."},
        {"extra part key",
         doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":32,"parts":[{"hash":"%1","size":32,"x":1}]})").arg(h)),
         "Fragmento cifrado inválido."},
        {"part above 40 MiB",
         doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":41943041,"parts":[{"hash":"%1","size":41943041}]})")
                 .arg(h)),
         "Fragmento cifrado inválido."},
        {"part of 0 bytes",
         doc(QStringLiteral(R"({"path":"manifest.v1.aead","size":32,"parts":[{"hash":"%1","size":0},%2]})").arg(h, part)),
         "Fragmento cifrado inválido."},
        {"no manifest",
         doc(QStringLiteral(R"({"path":"%1","size":32,"parts":[%2]})").arg(docName('d'), part)),
         "Falta el manifiesto cifrado."},
    };
    for (const auto& c : cases) {
        const QString got = failureMessage<FormatError>([&] { VaultSnapshotV2::decode(c.json.toUtf8()); });
        // A null message stands for the "(no error)" that failureMessage returns when nothing is
        // thrown, so accepted and refused rows share one comparison.
        EXPECT_EQ(got, c.message ? QString::fromUtf8(c.message) : QStringLiteral("(no error)")) << c.what;
    }
}

TEST(VaultSnapshotV2, DescriptorSizeLimitAndMalformedText) {
    const QByteArray valid = VaultSnapshotV2::create({{kManifest, sealed(32)}}).bytes();
    // White space outside the compact form is still JSON.
    const QByteArray atLimit = valid + QByteArray(VaultSnapshotV2::kMaxDescriptorSize - valid.size(), ' ');
    EXPECT_EQ(VaultSnapshotV2::decode(atLimit).objects().size(), 1u);
    // One more space is still valid JSON, so the size limit alone explains the refusal.
    EXPECT_EQ(failureMessage<FormatError>([&] { VaultSnapshotV2::decode(atLimit + " "); }),
              QStringLiteral("Descriptor cifrado inválido."));
    EXPECT_EQ(failureMessage<FormatError>([] { VaultSnapshotV2::decode(QByteArray()); }),
              QStringLiteral("Descriptor cifrado inválido."));
    // The parser's own failures stay format errors.
    EXPECT_NE(failureMessage<FormatError>([] { VaultSnapshotV2::decode("{\"format\":\"PAVS2\""); }), QStringLiteral("(no error)"));
    // A lone 0xff byte is never valid UTF-8. The wording of the parser's failure is left open
    // here; only an accepted text would fail the check.
    EXPECT_NE(failureMessage<FormatError>([] { VaultSnapshotV2::decode("{\"format\":\"\xff\"}"); }), QStringLiteral("(no error)"));
}

TEST(VaultSnapshotV2, RebuildChecksEveryFetchedPartAndTheJoinedObject) {
    const QByteArray manifest = sealed(64, 'm');
    const VaultSnapshotV2 snapshot = VaultSnapshotV2::create({{kManifest, manifest}});
    // Refers into `snapshot`, which must stay alive while `object` is used.
    const VaultSnapshotV2Object& object = snapshot.objects().front();

    // Ignores which part is asked for and always returns the same bytes. That is enough because
    // the 64-byte manifest consists of a single part.
    auto fetchGiving = [](QByteArray bytes) -> VaultSnapshotV2::FetchPart {
        return [bytes](VaultSnapshotV2Part) -> QCoro::Task<QByteArray> { co_return bytes; };
    };
    EXPECT_EQ(runTask(snapshot.reconstructObject(object, fetchGiving(manifest))), manifest);
    QByteArray flipped = manifest;
    // The length stays at 64 and the "PAV1" start is untouched, so only the part's hash can reveal
    // the change.
    flipped[10] = 'X';
    EXPECT_EQ(failureMessage<FormatError>([&] { runTask(snapshot.reconstructObject(object, fetchGiving(flipped))); }),
              QStringLiteral("Fragmento cifrado dañado."));
    EXPECT_EQ(failureMessage<FormatError>([&] { runTask(snapshot.reconstructObject(object, fetchGiving(manifest.left(63)))); }),
              QStringLiteral("Fragmento cifrado dañado."));

    // The copy keeps its path and size and differs in one part hash, so matching by name would not
    // be enough to refuse it. The message also shows that the object is compared with the snapshot
    // first: otherwise the fetched bytes would be reported as a damaged part.
    VaultSnapshotV2Object stranger = object;
    stranger.parts.front().hash = QString(64, QChar('f'));
    EXPECT_EQ(failureMessage<FormatError>([&] { runTask(snapshot.reconstructObject(stranger, fetchGiving(manifest))); }),
              QStringLiteral("Objeto cifrado desconocido."));

    // A descriptor from storage whose parts hash right but do not begin like a sealed object.
    const QByteArray plain(32, 'p');
    // Decoding succeeds because the path, sizes and hash are all well formed; what the bytes
    // contain is unknown until they are fetched.
    const VaultSnapshotV2 listed = VaultSnapshotV2::decode(
        QStringLiteral(R"({"format":"PAVS2","objects":[{"path":"manifest.v1.aead","size":32,"parts":[{"hash":"%1","size":32}]}]})")
            .arg(sha(plain))
            .toUtf8());
    // The 32 bytes match both the listed size and the hash, so the part check passes and the
    // refusal comes from the check on the joined object.
    EXPECT_EQ(failureMessage<FormatError>([&] { runTask(listed.reconstruct(fetchGiving(plain))); }),
              QStringLiteral("Objeto cifrado dañado."));
}

}  // namespace
}  // namespace quorvel
