// Saved edit copies and previews, the PDF check with the rendering engine, and the
// PDF counts of the folder browser.

#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/data/library_folder_pdf_counts.h"
#include "app/data/library_index.h"
#include "app/data/library_pdf_check.h"
#include "app/data/library_preview_save.h"
#include "tests/app/data/library_harness.h"

// Qt PDF 6.4 does not free its loader's state when a document fails to load (a few
// kilobytes per refused file, inside libQt6Pdf); the leak checker of the sanitizer
// build is told so, and stays on for everything else.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its exact C name, hence the extern "C". A leak is
    // left out when a frame of its stack matches the pattern, here the library's file name, so
    // leaks that do not pass through Qt PDF are still reported.
    return "leak:libQt6Pdf.so\n";
}

namespace quorvel {
namespace {

using testing::documentBytes;
using testing::LibraryHarness;
using testing::runTask;
using testing::sha256Hex;

// ---- PDFs for the check -------------------------------------------------------------

// A PDF written by hand with a correct cross-reference table: one empty page per entry
// of `pages` (none: a page tree without pages).
QByteArray handWrittenPdf(int pages) {
    // Object 1 is the catalog, object 2 the page tree and the pages follow from 3, so three pages
    // give the kids "3 0 R 4 0 R 5 0 R". The position in this list plus one is the object's
    // number, so the order of the appends matters.
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < pages; ++i) kids += QByteArray::number(3 + i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pages) + " >>";
    for (int i = 0; i < pages; ++i) objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>";
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended, because the table needs the byte at which "N 0 obj"
        // begins.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are objects, for the free entry 0: one page makes
    // three objects and a size of 4. An entry takes exactly 20 bytes, which is why there is a
    // space before each line end. Without it the offsets could not be looked up by position.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The one-page PDF encrypted by qpdf with a user password (AES-256).
QByteArray passwordProtectedPdf() {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    QFile file(plain);
    // An empty result stands for any failure in here, and the test reports it as a fixture that
    // was not made.
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(handWrittenPdf(1));
    file.close();
    QProcess qpdf;
    // After --encrypt come the user password, the owner password and the key length, and "--" ends
    // those options. The user password must not be empty, or the file would open without asking
    // for one.
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("clave"), QStringLiteral("dueño"),
                                        QStringLiteral("256"), QStringLiteral("--"), plain, locked});
    // waitForFinished is also false when qpdf could not be started, so a machine without it ends
    // here too.
    if (!qpdf.waitForFinished(30000) || qpdf.exitCode() != 0) return {};
    QFile result(locked);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

struct PdfCheckCase {
    const char* about;
    // A function and not the bytes themselves, so qpdf runs inside its own test and not while the
    // tests are being registered.
    std::function<QByteArray()> bytes;
    std::optional<QString> refusal;  // none: accepted
    // Without this, GoogleTest would print the raw bytes of the struct in its messages.
    friend void PrintTo(const PdfCheckCase& c, std::ostream* os) { *os << c.about; }
};

class LibraryPdfCheck : public ::testing::TestWithParam<PdfCheckCase> {};

TEST_P(LibraryPdfCheck, OpensTheFileWithTheRenderingEngine) {
    const QByteArray bytes = GetParam().bytes();
    // Only the EmptyFile case may have no bytes. Otherwise a failed qpdf run would import an empty
    // file, and the password case would fail over the wrong message.
    ASSERT_TRUE(bytes.isEmpty() == (std::string_view(GetParam().about) == "EmptyFile")) << "fixture not made";
    LibraryHarness h;
    // Puts the check under test in the harness, so it runs as part of a real import and what a
    // refusal leaves on disk can be checked as well.
    h.validator = checkLibraryPdf;
    h.open();
    if (!GetParam().refusal) {
        EXPECT_EQ(h.importBytes(bytes, QStringLiteral("bien.pdf")).id(), sha256Hex(bytes));
        return;
    }
    testing::expectFailure<FormatError>([&] { h.importBytes(bytes, QStringLiteral("mal.pdf")); }, *GetParam().refusal);
    EXPECT_TRUE(h.documentFiles().isEmpty());
    EXPECT_TRUE(h.repository->documents().isEmpty());
    // A refused first import does not even create the index: nothing is listed, copied or written.
    EXPECT_FALSE(h.disk.exists(QStringLiteral("library.json")));
}

// The 60 bytes of Truncated hold the header, the whole catalog object and the first two characters
// of object 2. The page tree, the table and the trailer are all missing. A damaged file and a
// locked one share a message, while a file without pages and an empty one have their own.
INSTANTIATE_TEST_SUITE_P(
    Files, LibraryPdfCheck,
    ::testing::Values(PdfCheckCase{"OnePage", [] { return handWrittenPdf(1); }, std::nullopt},
                      PdfCheckCase{"ThreePages", [] { return handWrittenPdf(3); }, std::nullopt},
                      PdfCheckCase{"NoPages", [] { return handWrittenPdf(0); },
                                   QStringLiteral("El PDF no contiene páginas")},
                      PdfCheckCase{"Truncated", [] { return handWrittenPdf(1).left(60); },
                                   QStringLiteral("El PDF está dañado o protegido con contraseña")},
                      PdfCheckCase{"PasswordProtected", passwordProtectedPdf,
                                   QStringLiteral("El PDF está dañado o protegido con contraseña")},
                      PdfCheckCase{"EmptyFile", [] { return QByteArray(); },
                                   QStringLiteral("El archivo seleccionado no es un PDF válido")}),
    [](const auto& info) { return std::string(info.param.about); });

// ---- edit copies and previews ------------------------------------------------------

class LibrarySavedCopy : public ::testing::Test {
protected:
    // Every test starts with two documents, one in the Contratos folder and one at the top level,
    // each with an id that is the hash of its content.
    void SetUp() override {
        h.open();
        folder = h.createFolder(QStringLiteral("Contratos"));
        LibraryImportOptions inFolder;
        inFolder.folderId = folder.id();
        edited = h.import(QStringLiteral("contrato"), inFolder);
        atTop = h.import(QStringLiteral("suelto"));
    }

    // The reader's draft, outside the library.
    QString draft(const QByteArray& bytes) {
        // Numbered from 1 within each test, so the second draft is borrador-2.pdf, a name one of
        // the tests relies on.
        const QString path = drafts_.filePath(QStringLiteral("borrador-%1.pdf").arg(++drafts));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    LibraryDocument saveEdit(const LibraryDocument& document, const QByteArray& bytes, bool chosen = false,
                             std::optional<QString> chosenFolder = std::nullopt) {
        LibraryEditCopyRequest request;
        // Needed besides the folder, because no folder can mean two things: nothing was chosen, so
        // the copy goes beside the edited document, or the top level was chosen.
        request.destinationChosen = chosen;
        request.chosenFolderId = std::move(chosenFolder);
        request.name = QStringLiteral("Editado.pdf");
        request.editedDocumentId = document.id();
        request.editedFilePath = draft(bytes);
        return runTask(saveLibraryEditCopy(*h.repository, request));
    }

    LibraryHarness h;
    LibraryFolder folder{{}, {}};
    LibraryDocument edited{{}, {}, {}, {}, {}};
    LibraryDocument atTop{{}, {}, {}, {}, {}};
    QTemporaryDir drafts_;
    // The number of the last draft made, while drafts_ is the directory that holds them.
    int drafts = 0;
};

TEST_F(LibrarySavedCopy, GoesWhereTheEditedDocumentIsUnlessADestinationWasChosen) {
    const QByteArray signedBytes = documentBytes(QStringLiteral("contrato firmado"));
    const LibraryDocument inFolder = saveEdit(edited, signedBytes);
    EXPECT_EQ(inFolder.folderId(), folder.id());
    EXPECT_EQ(inFolder.id(), sha256Hex(signedBytes));  // new content: named by its hash
    EXPECT_EQ(inFolder.name(), QStringLiteral("Editado.pdf"));

    EXPECT_EQ(saveEdit(atTop, documentBytes(QStringLiteral("suelto anotado"))).folderId(), std::nullopt);
    // The edited document is in a folder, but the top level was chosen, and the choice wins.
    EXPECT_EQ(saveEdit(edited, documentBytes(QStringLiteral("a la raíz")), true, std::nullopt).folderId(),
              std::nullopt);
    // The three copies have new content and are named by their hash, so the index can stay at
    // version 3.
    EXPECT_EQ(h.indexVersion(), 3);
}

TEST_F(LibrarySavedCopy, OfContentTheLibraryHoldsGetsARandomIdAndVersion4) {
    // The same bytes as the edited document, whose id is already their hash. The copy needs
    // another id and keeps the hash apart, which takes version 4 of the index.
    const LibraryDocument copy = saveEdit(edited, documentBytes(QStringLiteral("contrato")));
    EXPECT_NE(copy.id(), edited.id());
    EXPECT_TRUE(library_index::isPdfId(copy.id()));
    EXPECT_EQ(copy.contentHash(), edited.id());
    EXPECT_EQ(h.indexVersion(), 4);
    EXPECT_EQ(h.repository->documents().size(), 3);
}

TEST_F(LibrarySavedCopy, SavingTheSamePreviewTwiceGivesTwoEntries) {
    const QString preview = draft(documentBytes(QStringLiteral("escaneo")));
    const LibraryDocument first = runTask(saveLibraryPreview(*h.repository, folder.id(), "Escaneo.pdf", preview));
    const LibraryDocument second = runTask(saveLibraryPreview(*h.repository, folder.id(), "Escaneo.pdf", preview));
    EXPECT_EQ(first.id(), sha256Hex(documentBytes(QStringLiteral("escaneo"))));
    EXPECT_NE(second.id(), first.id());
    EXPECT_EQ(second.contentHash(), first.contentHash());
    EXPECT_EQ(second.folderId(), folder.id());
    // Saving copies the preview and leaves the source file to the caller, which is also what lets
    // the second save read it again.
    EXPECT_TRUE(QFile::exists(preview));
}

TEST_F(LibrarySavedCopy, IsRefusedWhenTheLibraryChangesUnderIt) {
    // The edited document is gone.
    runTask(h.repository->remove(atTop.id()));
    EXPECT_THROW(saveEdit(atTop, documentBytes(QStringLiteral("x"))), LibraryFolderTransferChangedException);

    const QStringList files = h.documentFiles();
    // The destination folder is deleted while the copy is validated.
    h.onValidate = [this](const QString&) { auto deleting = h.repository->deleteFolder(folder.id()); };
    testing::expectFailure<ArgumentError>([&] { saveEdit(edited, documentBytes(QStringLiteral("y"))); },
                                          QStringLiteral("Carpeta no encontrada"));
    EXPECT_EQ(h.documentFiles(), files);
    // Only the edited document is left: the other was removed above, and deleting the folder does
    // not delete what was in it.
    EXPECT_EQ(h.repository->documents().size(), 1);
    // The first refused save used borrador-1.pdf, so this is the draft of the second. A refusal
    // must leave it, as it holds the reader's edits.
    EXPECT_TRUE(QFile::exists(drafts_.filePath(QStringLiteral("borrador-2.pdf"))));

    // The account changes while the copy is validated.
    const QByteArray index = h.index();
    // The account goes in and out within one validation, and none is active at the end. The save
    // must still be refused, so comparing the account at the end is not enough. The folder is
    // already gone by now, so a missing destination cannot be the cause.
    h.onValidate = [this](const QString&) {
        auto in = h.repository->setActiveAccountId(testing::kAna);
        auto out = h.repository->setActiveAccountId(std::nullopt);
    };
    EXPECT_THROW(saveEdit(edited, documentBytes(QStringLiteral("z"))), LibraryFolderTransferChangedException);
    EXPECT_EQ(h.documentFiles(), files);
    EXPECT_EQ(h.index(), index);
}

// ---- folder counts -----------------------------------------------------------------

struct CountCase {
    const char* about;
    QList<LibraryFolder> folders;
    QList<LibraryDocument> documents;
    // One entry for each folder of the case. An id that only a document or a parent link mentions
    // gets none.
    QHash<QString, int> counts;
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.about; }
};

const QString kA = testing::fakeId('a', 32);
const QString kB = testing::fakeId('b', 32);
const QString kC = testing::fakeId('c', 32);
// No folder in the cases has this id. It serves as a parent or as a document's folder that does
// not exist.
const QString kMissing = testing::fakeId('0', 32);

LibraryDocument in(std::optional<QString> folderId, char digit) {
    return LibraryDocument(testing::fakeId(digit), testing::fakeId(digit), QStringLiteral("d.pdf"), testing::at(1),
                           testing::at(1), false, std::move(folderId));
}

class LibraryFolderPdfCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(LibraryFolderPdfCounts, CountEveryFolderWithItsDescendants) {
    EXPECT_EQ(libraryFolderPdfCounts(GetParam().folders, GetParam().documents), GetParam().counts);
}

// In the first case kA has one PDF of its own and two from kB, so 3; the one at the top level and
// the one in a missing folder count nowhere. In the cycle each folder is the other's parent: kA
// gets 1 + 2 = 3, while kB keeps its own 2. That result is not symmetric, so a change in how the
// cycle is cut shows up here.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryFolderPdfCounts,
    ::testing::Values(CountCase{"ASubfolderAddsToItsParent",
                                {LibraryFolder(kA, "A"), LibraryFolder(kB, "B", kA)},
                                {in(kA, '1'), in(kB, '2'), in(kB, '3'), in(std::nullopt, '4'), in(kMissing, '5')},
                                {{kA, 3}, {kB, 2}}},
                      CountCase{"AFolderWhoseParentIsMissingCountsOnlyItsSubtree",
                                {LibraryFolder(kA, "A"), LibraryFolder(kB, "B", kMissing), LibraryFolder(kC, "C", kB)},
                                {in(kA, '1'), in(kB, '2'), in(kC, '3')},
                                {{kA, 1}, {kB, 2}, {kC, 1}}},
                      CountCase{"ACycleEnds",
                                {LibraryFolder(kA, "A", kB), LibraryFolder(kB, "B", kA)},
                                {in(kA, '1'), in(kB, '2'), in(kB, '3')},
                                {{kA, 3}, {kB, 2}}},
                      CountCase{"NoFolders", {}, {in(kA, '1')}, {}}),
    [](const auto& info) { return std::string(info.param.about); });

}  // namespace
}  // namespace quorvel
