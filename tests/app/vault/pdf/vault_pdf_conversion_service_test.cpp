/*
 * Checks that Vault conversions work inside a temporary folder that is removed when the call ends,
 * and that closing the Vault midway yields no result. The fixture gives the service scripted
 * converters, which record what they receive and write what a shared script tells them to. A test
 * edits the script, runs one task to its end, then compares the result, the records and the folder
 * on disk. The callback passed with a request answers whether work may go on, so counting its
 * calls shows where the service stopped. The last two tests use the application's own converters
 * over the same temporary folder.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>
#include <zip.h>

#include "app/conversion/conversion_exceptions.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/vault/pdf/vault_pdf_conversion_service.h"
#include "tests/app/pdf/markup_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;

// Compared byte for byte with what the converter finds in its source file, so the text itself only
// has to be recognisable.
const QByteArray kPlaintext = QByteArrayLiteral("%PDF-1.7\nsecret page text\n%%EOF\n");
// Deliberately not a PDF: a conversion of input files to PDF hands these bytes back as they are,
// while a Word preview is refused unless it looks like a PDF.
const QByteArray kConverted = QByteArrayLiteral("PK converted output");

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here. The scripted converters rely on this, because many tests pass input paths that do not
// exist.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Returns void because ASSERT_TRUE needs it; a failed open ends this function only, and the caller
// goes on. The file is closed on return, so whoever reads it next sees all the bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Hidden and System are included so that dot files and dangling links count as leftovers too; a
// plain listing would skip them.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Copies the secret into an ordinary byte array, which EXPECT_EQ can compare and print.
QByteArray bytesOf(const SecretBytes& secret) { return secret.view().toByteArray(); }

// What the converter saw and what it does.
struct ConverterScript {
    // `bytes` writes the script's bytes, `empty` creates a file of length zero, and `none` creates
    // no file although its path is still returned.
    enum class Output { bytes, empty, none };
    Output output = Output::bytes;
    QByteArray bytes = kConverted;
    // The lists grow with every converter call and are not reset by the converters. A test that
    // runs several conversions clears them first or looks at last().
    QStringList sources;
    QList<QByteArray> sourceContents;
    QStringList outputs;
    // One inner list per call, in the order the service passed the images.
    QList<QList<QString>> images;
    // Set only by the page image converter, so it stays empty when the service picked another one.
    std::optional<PdfRasterFormat> rasterFormat;
    // Sampled while the converter runs, because the set of active folders is empty again by the
    // time the test gets the result.
    bool folderInUse = false;
    std::vector<int> pagesWithWordsLeftOut;
    // Run inside the converter: the Vault locks, the converter fails...
    std::function<void()> during;
};

// The common body of the scripted converters. It records the call before running `during`, so the
// hook can already use outputs.last(), and a hook that throws still leaves the call on record but
// no output file. The parameters are taken by value because a coroutine keeps its own copies of
// those, whereas a reference could outlive what it refers to.
QCoro::Task<QString> scriptedConvert(std::shared_ptr<ConverterScript> script, QString source, QString output) {
    script->sources << source;
    script->sourceContents << readAll(source);
    script->outputs << output;
    // The output's parent is the conversion folder, and it must be registered as active for as
    // long as a converter works in it.
    script->folderInUse = VaultPdfConversionService::_activeDirectories().contains(QFileInfo(output).path());
    if (script->during) script->during();
    // Runs after `during`, so a Vault that locks inside the hook still gets a complete output
    // file, which the service then has to discard.
    if (script->output != ConverterScript::Output::none)
        writeFile(output, script->output == ConverterScript::Output::bytes ? script->bytes : QByteArray());
    // The path comes back even when nothing was written, so the service can only notice a missing
    // output by looking at the file.
    co_return output;
}

// The workbook as the converter writes it, with the pages the script says had words
// left out.
QCoro::Task<PdfToXlsxResult> scriptedXlsx(std::shared_ptr<ConverterScript> script, QString source, QString output) {
    // An exception from the hook comes out of the co_await below, before any page list is set.
    auto converting = scriptedConvert(script, source, output);
    PdfToXlsxResult result;
    result.file = co_await converting;
    result.pagesWithWordsLeftOut = script->pagesWithWordsLeftOut;
    co_return result;
}

// GoogleTest builds a new fixture for each test, so folders, script and converters start fresh.
// The set of active folders belongs to the service class instead and is shared by the whole
// process, which is why expectNothingLeft() checks it as well.
class VaultPdfConversionTest : public ::testing::Test {
protected:
    // Each converter holds its own shared pointer to the same script. Changing a field of
    // `*script` therefore reaches converters already installed, but assigning a new object to
    // `script` would not.
    VaultPdfConversionTest() {
        script = std::make_shared<ConverterScript>();
        converters.temporaryDirectory = [directory = temporary.path()] { return directory; };
        // Among the converters set here, this one alone receives the callback, so that it can stop
        // partway. It is checked for being set but not called, which keeps it out of the tests
        // that count questions.
        converters.pdfToDocx = [s = script](QString source, QString output, VaultPdfConversionService::StillAllowed canContinue) {
            EXPECT_TRUE(canContinue);
            return scriptedConvert(s, source, output);
        };
        converters.pdfToXlsx = [s = script](QString source, QString output) { return scriptedXlsx(s, source, output); };
        converters.pdfToImagesZip = [s = script](QString source, QString output, PdfRasterFormat format) {
            s->rasterFormat = format;
            return scriptedConvert(s, source, output);
        };
        converters.wordPreview = [s = script](QString source, QString output) {
            return scriptedConvert(s, source, output);
        };
        // Office files are recorded just as Word previews are: one source path and one output
        // path.
        converters.officeToPdf = converters.wordPreview;
        // value(0) gives an empty string for an empty list where an index would assert. The first
        // image is recorded as the source, the full list in `images`.
        converters.imagesToPdf = [s = script](QList<QString> images, QString output) {
            s->images << images;
            return scriptedConvert(s, images.value(0), output);
        };
    }

    // Copies the converters as they are now, so a change to the `converters` member counts only
    // for services made later.
    VaultPdfConversionService service() const { return VaultPdfConversionService(converters); }

    // Runs a whole conversion and returns just its bytes, or nothing when the callback stopped it;
    // failures come out as exceptions. The service is a named local so that it lives until
    // runTask() has finished the task. The list of pages with words left out is dropped here, so
    // tests that need it call the service directly.
    std::optional<SecretBytes> preview(VaultConversionFormat format, std::function<bool()> allowed = [] { return true; }) {
        const VaultPdfConversionService conversions = service();
        auto converting = conversions.convertForPreview(kPlaintext, std::move(allowed), format);
        std::optional<VaultPdfConversionService::Converted> converted = runTask(std::move(converting));
        if (!converted) return std::nullopt;
        return std::move(converted->bytes);
    }
    // The view covers the literal without its closing zero byte, and the literal lives for the
    // whole program, so the view stays valid while the task runs.
    std::optional<SecretBytes> wordPreview(std::function<bool()> allowed = [] { return true; }) {
        const VaultPdfConversionService conversions = service();
        auto converting = conversions.renderWordPreview(QByteArrayView("PK docx bytes"), std::move(allowed));
        return runTask(std::move(converting));
    }
    // The paths need not exist: the service judges them by name and the scripted converters only
    // record them.
    std::optional<SecretBytes> toPdf(VaultInputConversionFormat format, QList<QString> paths,
                                     std::function<bool()> allowed = [] { return true; }) {
        const VaultPdfConversionService conversions = service();
        auto converting = conversions.convertInputToPdf(std::move(allowed), format, std::move(paths));
        return runTask(std::move(converting));
    }
    // Saves the same bytes whatever the format, so only the target's name has to fit the format.
    // Gives the absolute path written, or nothing when the callback stopped it.
    std::optional<QString> save(VaultConversionFormat format, const QString& target,
                                std::function<bool()> allowed = [] { return true; }) {
        const VaultPdfConversionService conversions = service();
        auto saving = conversions.savePreview(kConverted, std::move(allowed), format, target);
        return runTask(std::move(saving));
    }
    // Needs a temporary folder that the test itself left empty. A test that puts its own entries
    // there has to remove them first or compare the listing by hand.
    void expectNothingLeft() {
        EXPECT_TRUE(entriesOf(temporary.path()).isEmpty()) << entriesOf(temporary.path()).join(' ').toStdString();
        EXPECT_TRUE(VaultPdfConversionService::_activeDirectories().isEmpty());
    }

    // Takes the place of the system's temporary directory for the service; anything found here
    // after a call was left by a conversion.
    QTemporaryDir temporary;
    // Holds the user's side, input files and save targets, so that these never count as leftovers.
    QTemporaryDir elsewhere;
    std::shared_ptr<ConverterScript> script;
    VaultPdfConversionService::Converters converters;
};

// Walks the four output formats. Word and Excel must leave the raster format unset; JPG and PNG
// share the name converted.zip and differ only in the raster format passed on.
TEST_F(VaultPdfConversionTest, ConvertsBytesInAPrivateFolderThatIsGoneAfterwards) {
    struct Case {
        VaultConversionFormat format;
        const char* output;
        std::optional<PdfRasterFormat> raster;
    };
    const Case cases[] = {
        {VaultConversionFormat::pdfToWord, "converted.docx", std::nullopt},
        {VaultConversionFormat::pdfToExcel, "converted.xlsx", std::nullopt},
        {VaultConversionFormat::pdfToJpg, "converted.zip", PdfRasterFormat::jpeg},
        {VaultConversionFormat::pdfToPng, "converted.zip", PdfRasterFormat::png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // Cleared so that the size of one below proves a single converter call for this case, and
        // so that a raster format from the previous case cannot satisfy this one.
        script->sources.clear();
        script->rasterFormat.reset();
        const std::optional<SecretBytes> converted = preview(c.format);
        ASSERT_TRUE(converted);
        EXPECT_EQ(bytesOf(*converted), kConverted);
        ASSERT_EQ(script->sources.size(), 1);
        const QFileInfo source(script->sources[0]);
        EXPECT_EQ(source.fileName(), QStringLiteral("source.pdf"));
        EXPECT_TRUE(source.dir().dirName().startsWith(QStringLiteral("pdf-quorvel-vault-conversion-")));
        // The folder sits directly in the temporary directory, which is where the sweep of stale
        // folders looks for it.
        EXPECT_EQ(source.dir().absolutePath(), QDir(temporary.path()).absoluteFilePath(source.dir().dirName()));
        EXPECT_EQ(script->sourceContents[0], kPlaintext);
        EXPECT_EQ(QFileInfo(script->outputs.last()).fileName(), QString::fromLatin1(c.output));
        EXPECT_TRUE(script->folderInUse);
        EXPECT_EQ(script->rasterFormat, c.raster);
        expectNothingLeft();
    }
}

// Closes the Vault at each question in turn, then inside the converter, and expects no result and
// no folder each time. An exception that means "cancelled" counts as closing; other converter
// errors reach the caller.
TEST_F(VaultPdfConversionTest, StopsWheneverTheEditorClosesAndLeavesNothing) {
    // Asked at the start, after the clean-up, the temporary directory, the folder,
    // the source's creation, its writing, the conversion and the reading.
    for (int lockedAt = 1; lockedAt <= 8; ++lockedAt) {
        SCOPED_TRACE(lockedAt);
        int asked = 0;
        // The callback says yes lockedAt - 1 times and then no. With lockedAt = 3 it answers yes,
        // yes, no, and a count of exactly 3 shows that the service stopped at the first no without
        // asking again.
        EXPECT_FALSE(preview(VaultConversionFormat::pdfToExcel, [&] { return ++asked < lockedAt; }));
        EXPECT_EQ(asked, lockedAt);
        expectNothingLeft();
    }
    int asked = 0;
    // This callback never says no, so the count is the total for a full conversion. It has to
    // match the loop's upper bound: a question added to the service changes both, or the loop
    // would miss the new one.
    EXPECT_TRUE(preview(VaultConversionFormat::pdfToExcel, [&] { return ++asked > 0; }));
    EXPECT_EQ(asked, 8);

    // Closed while Word converts: none, folder gone.
    bool open = true;
    // The converter still finishes and writes its file, so only the question asked after the
    // conversion can keep the result back.
    script->during = [&] { open = false; };
    EXPECT_FALSE(toPdf(VaultInputConversionFormat::wordToPdf, {elsewhere.filePath(QStringLiteral("carta.docx"))},
                       [&] { return open; }));
    expectNothingLeft();
    // The DOCX converter notices it itself and reports "cancelled": still none.
    open = true;
    script->during = [&] {
        open = false;
        throw PdfToDocxConversionException(PdfToDocxErrorCode::cancelled);
    };
    // The exception must not reach the caller: a cancelled conversion looks the same as one
    // stopped by the callback.
    EXPECT_FALSE(preview(VaultConversionFormat::pdfToWord, [&] { return open; }));
    expectNothingLeft();
    // Its other failures pass.
    script->during = [] { throw PdfToDocxConversionException(PdfToDocxErrorCode::noEditableText); };
    EXPECT_THROW(preview(VaultConversionFormat::pdfToWord), PdfToDocxConversionException);
    expectNothingLeft();
}

// Covers what the service does with a bad output: an empty or missing file is a FileSystemError, a
// Word preview that is no PDF is a FormatError, and a converter's own exception is passed on. The
// folder has to be gone in each case.
TEST_F(VaultPdfConversionTest, RefusesMissingEmptyAndNonPdfOutputs) {
    // Runs the call and checks message, path and translated text of its error. Both file endings
    // are allowed because Excel and PDF outputs share this helper; the message tells them apart.
    const auto expectFileSystemError = [&](const std::function<void()>& call, const QString& message) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.message(), message);
            EXPECT_TRUE(error.path().endsWith(QStringLiteral("/converted.xlsx")) ||
                        error.path().endsWith(QStringLiteral("/converted.pdf")))
                << error.path().toStdString();
            // The conversion failed: the user is not sent to look for a missing file.
            for (const QLocale& locale : {QLocale(QLocale::Spanish), QLocale(QLocale::English),
                                          QLocale(QLocale::Portuguese, QLocale::Brazil)}) {
                const AppStrings strings(locale);
                // Has to run inside the handler, since std::current_exception() is null once the
                // handler has ended.
                EXPECT_EQ(localizedOperationError(strings, std::current_exception()),
                          strings.t("feedback.conversionFailed"))
                    << locale.name().toStdString();
            }
        }
        expectNothingLeft();
    };
    for (const auto output : {ConverterScript::Output::empty, ConverterScript::Output::none}) {
        script->output = output;
        expectFileSystemError([&] { preview(VaultConversionFormat::pdfToExcel); },
                              QStringLiteral("No se pudo generar el archivo convertido"));
        // The upper-case extension passes the input check, so the failure comes from the output
        // and not from the path.
        expectFileSystemError([&] { toPdf(VaultInputConversionFormat::pngToPdf, {QStringLiteral("/x/IMAGE.PNG")}); },
                              QStringLiteral("No se pudo generar el PDF"));
    }

    // A Word preview must be a PDF.
    script->output = ConverterScript::Output::bytes;
    // Not empty, so the check for a missing output lets it through, but at four bytes it is too
    // short to be taken as a PDF.
    script->bytes = QByteArrayLiteral("%PDF");
    try {
        wordPreview();
        ADD_FAILURE() << "a four-byte preview was taken";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("No se pudo generar la vista previa PDF."));
    }
    expectNothingLeft();
    // Word bytes are written under their own extension, source.docx, not the source.pdf used for
    // conversions from PDF.
    EXPECT_EQ(QFileInfo(script->sources.last()).fileName(), QStringLiteral("source.docx"));
    EXPECT_EQ(script->sourceContents.last(), QByteArrayLiteral("PK docx bytes"));
    script->bytes = QByteArrayLiteral("%PDF-1.4 preview");
    // From here to the end of the test this variable hides the fixture's preview() method, so code
    // added below cannot call it by its plain name.
    const std::optional<SecretBytes> preview = wordPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(bytesOf(*preview), script->bytes);
    expectNothingLeft();

    // Converter failures pass unchanged after the clean-up.
    script->during = [] { throw WindowsWordException(WindowsWordErrorCode::timeout); };
    EXPECT_THROW(wordPreview(), WindowsWordException);
    expectNothingLeft();
}

// Input files are checked by count and extension before any folder or converter is involved.
// Extensions compare without regard to case, several images may go into one PDF, and a Word
// conversion takes a single file.
TEST_F(VaultPdfConversionTest, ChecksInputFilesBeforeConverting) {
    const QString wrong = QStringLiteral("Selecciona archivos del formato indicado.");
    struct Case {
        const char* what;
        VaultInputConversionFormat format;
        QList<QString> paths;
        bool accepted;
    };
    const Case cases[] = {
        {"no file", VaultInputConversionFormat::jpgToPdf, {}, false},
        {"two Word files", VaultInputConversionFormat::wordToPdf, {"/a/uno.docx", "/a/dos.docx"}, false},
        {"a JPEG for PNG", VaultInputConversionFormat::pngToPdf, {"/a/foto.jpg"}, false},
        {"no extension", VaultInputConversionFormat::tiffToPdf, {"/a/scan"}, false},
        {"IMAGE.PNG", VaultInputConversionFormat::pngToPdf, {"/a/IMAGE.PNG"}, true},
        {"jpg and jpeg", VaultInputConversionFormat::jpgToPdf, {"/a/1.jpg", "/a/2.JPEG"}, true},
        {"a spreadsheet", VaultInputConversionFormat::excelToPdf, {"/a/tabla.xlsx"}, true},
        {"tif", VaultInputConversionFormat::tiffToPdf, {"/a/scan.tif", "/a/scan2.tiff"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `outputs` is not cleared, which is why the accepted cases look at its last entry.
        script->images.clear();
        script->sources.clear();
        if (c.accepted) {
            const std::optional<SecretBytes> pdf = toPdf(c.format, c.paths);
            ASSERT_TRUE(pdf);
            EXPECT_EQ(bytesOf(*pdf), kConverted);
            EXPECT_EQ(QFileInfo(script->outputs.last()).fileName(), QStringLiteral("converted.pdf"));
        } else {
            try {
                toPdf(c.format, c.paths);
                ADD_FAILURE() << "accepted";
            } catch (const FormatError& error) {
                EXPECT_EQ(error.message(), wrong);
            }
            // No recorded source means the refusal came before the converter was called.
            EXPECT_TRUE(script->sources.isEmpty());
        }
        expectNothingLeft();
    }
    // The images go to the converter in their order; an office file by itself.
    script->images.clear();
    // Given as 2 before 1 on purpose: a service that sorted the names would fail the comparison.
    toPdf(VaultInputConversionFormat::jpgToPdf, {QStringLiteral("/a/2.jpg"), QStringLiteral("/a/1.jpg")});
    ASSERT_EQ(script->images.size(), 1);
    EXPECT_EQ(script->images[0], (QList<QString>{QStringLiteral("/a/2.jpg"), QStringLiteral("/a/1.jpg")}));
    toPdf(VaultInputConversionFormat::wordToPdf, {QStringLiteral("/a/carta.DOCX")});
    // The office file is converted from the user's own path, with its spelling kept; it is not
    // copied into the private folder first.
    EXPECT_EQ(script->sources.last(), QStringLiteral("/a/carta.DOCX"));
}

// Covers the sweep that runs before each conversion: it takes folders with the conversion prefix
// that no running conversion owns, and leaves other names, link targets and other users' folders
// alone. A folder it cannot remove ends the conversion with an exception that names it.
TEST_F(VaultPdfConversionTest, SweepsStaleFoldersFirstAndStopsWhenOneCannotGo) {
    const QString stale = temporary.filePath(QStringLiteral("pdf-quorvel-vault-conversion-crash"));
    ASSERT_TRUE(QDir().mkpath(stale));
    writeFile(stale + QStringLiteral("/source.pdf"), kPlaintext);
    const QString share = temporary.filePath(QStringLiteral("pdf-quorvel-vault-share-other"));
    ASSERT_TRUE(QDir().mkpath(share));
    // The link's name carries the conversion prefix but it leads to the user's folder. A sweep
    // that followed it would delete keep.pdf.
    ASSERT_TRUE(QFile::link(elsewhere.path(), temporary.filePath(QStringLiteral("pdf-quorvel-vault-conversion-link"))));
    writeFile(elsewhere.filePath(QStringLiteral("keep.pdf")), kPlaintext);

    ASSERT_TRUE(preview(VaultConversionFormat::pdfToExcel));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(share));
    EXPECT_EQ(readAll(elsewhere.filePath(QStringLiteral("keep.pdf"))), kPlaintext);
    // Whether the sweep removed the link is not asserted, so this removes it if it is still there;
    // the result does not matter.
    QFile::remove(temporary.filePath(QStringLiteral("pdf-quorvel-vault-conversion-link")));
    QDir(share).removeRecursively();

    // Another user's folder neither goes nor blocks a conversion.
    const QString foreign = temporary.filePath(QStringLiteral("pdf-quorvel-vault-conversion-foreign"));
    ASSERT_TRUE(QDir().mkpath(foreign));
    // Only root may give a folder away, so for other users the && skips chown and this part checks
    // nothing.
    if (::getuid() == 0 && ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0) {
        ASSERT_TRUE(preview(VaultConversionFormat::pdfToExcel));
        EXPECT_TRUE(QFileInfo::exists(foreign));
    }
    // Needed for the exact listing further down, which allows one entry only.
    QDir(foreign).removeRecursively();

    // A stale folder too deep to remove stops the next conversion before it makes
    // anything; the Vault page's own clean-up reports it the same way.
    QString deep = temporary.filePath(QStringLiteral("pdf-quorvel-vault-conversion-deep"));
    // Kept before the loop makes `deep` longer, because the exception names the top folder and not
    // the level where removal gave up.
    const QString deepRoot = deep;
    // Seventy levels have to stay beyond the depth the service is willing to remove.
    // QDir::removeRecursively() still manages them, so the test can tidy up after itself.
    for (int i = 0; i < 70; ++i) deep += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(deep));
    script->sources.clear();
    try {
        preview(VaultConversionFormat::pdfToExcel);
        ADD_FAILURE() << "went on";
    } catch (const VaultConversionCleanupException& error) {
        EXPECT_EQ(error.path(), deepRoot);
        EXPECT_EQ(error.message(), QStringLiteral("No se pudo borrar la copia temporal de la conversión: ") + deepRoot);
    }
    EXPECT_TRUE(script->sources.isEmpty());
    // The stale folder is the single entry, so the stopped conversion had not yet made a folder of
    // its own.
    EXPECT_EQ(entriesOf(temporary.path()), QStringList{QFileInfo(deepRoot).fileName()});
    auto cleaning = service().cleanupStaleConversions();
    EXPECT_THROW(runTask(std::move(cleaning)), VaultConversionCleanupException);

    // A conversion folder that cannot be removed at the end replaces the result.
    QDir(deepRoot).removeRecursively();
    // The old deep folder had to go before this, or the sweep would throw the same exception early
    // and the check below would pass without the converter ever running.
    script->during = [&] {
        QString nested = QFileInfo(script->outputs.last()).path();
        for (int i = 0; i < 70; ++i) nested += QStringLiteral("/d");
        QDir().mkpath(nested);
    };
    // The converter did write its output, yet the caller gets the exception and no bytes: a
    // plaintext copy still on disk matters more than the result.
    EXPECT_THROW(preview(VaultConversionFormat::pdfToExcel), VaultConversionCleanupException);
    // The folder is still on disk here, so expectNothingLeft() would not fit; only its entry in
    // the active set must be gone.
    EXPECT_TRUE(VaultPdfConversionService::_activeDirectories().isEmpty());
}

// A save needs a name ending in the format's extension and a target where nothing exists yet. It
// asks the callback along the way as a conversion does, and a no leaves no file behind.
TEST_F(VaultPdfConversionTest, SavesAPreviewAsANewFileOnly) {
    const QString zip = elsewhere.filePath(QStringLiteral("paginas.ZIP"));
    // The upper-case .ZIP is accepted and kept, and the returned path is absolute.
    EXPECT_EQ(save(VaultConversionFormat::pdfToJpg, zip), QFileInfo(zip).absoluteFilePath());
    EXPECT_EQ(readAll(zip), kConverted);

    // Expects the refusal and its message, which names the extension the format needs; for page
    // images that is .zip, not .jpg.
    const auto expectFormatError = [&](VaultConversionFormat format, const QString& target, const QString& message) {
        try {
            save(format, target);
            ADD_FAILURE() << "saved to " << target.toStdString();
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), message);
        }
    };
    expectFormatError(VaultConversionFormat::pdfToJpg, elsewhere.filePath(QStringLiteral("pagina.jpg")),
                      QStringLiteral("Elegí un nombre terminado en .zip."));
    // A blank name gets the same message as a wrong extension.
    expectFormatError(VaultConversionFormat::pdfToWord, QStringLiteral("  "), QStringLiteral("Elegí un nombre terminado en .docx."));
    // Only the last extension counts: tabla.xlsx.txt is a .txt file.
    expectFormatError(VaultConversionFormat::pdfToExcel, elsewhere.filePath(QStringLiteral("tabla.xlsx.txt")),
                      QStringLiteral("Elegí un nombre terminado en .xlsx."));

    // Anything at the target, a link included, is refused and left alone.
    writeFile(elsewhere.filePath(QStringLiteral("ya.docx")), "mine");
    // The link points to an existing file, so a save that wrote through it would replace the
    // contents checked after the loop.
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("ya.docx")), elsewhere.filePath(QStringLiteral("enlace.docx"))));
    for (const QString& name : {QStringLiteral("ya.docx"), QStringLiteral("enlace.docx")}) {
        try {
            save(VaultConversionFormat::pdfToWord, elsewhere.filePath(name));
            ADD_FAILURE() << "saved over " << name.toStdString();
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("El archivo de destino ya existe; elegí otro nombre"));
        }
    }
    EXPECT_EQ(readAll(elsewhere.filePath(QStringLiteral("ya.docx"))), QByteArray("mine"));

    // Closed at each question: no file.
    const QString docx = elsewhere.filePath(QStringLiteral("nuevo.docx"));
    // Same countdown as for conversions. The target must be absent after each round, also because
    // a leftover would make the next round fail as "already exists" instead of stopping.
    for (int lockedAt = 1; lockedAt <= 5; ++lockedAt) {
        SCOPED_TRACE(lockedAt);
        int asked = 0;
        EXPECT_EQ(save(VaultConversionFormat::pdfToWord, docx, [&] { return ++asked < lockedAt; }), std::nullopt);
        EXPECT_EQ(asked, lockedAt);
        EXPECT_FALSE(QFileInfo::exists(docx));
    }
    // Missing parent folders are not created; the save fails instead.
    EXPECT_THROW(save(VaultConversionFormat::pdfToWord, elsewhere.filePath(QStringLiteral("no/such/dir.docx"))),
                 FileSystemError);
}

// The application's own converters, end to end, over a private folder.
TEST_F(VaultPdfConversionTest, RealConvertersLeaveNoPlaintextBehind) {
    VaultPdfConversionService::Converters real = VaultPdfConversionService::defaultConverters();
    // Only the directory is replaced, so the real converters work where expectNothingLeft() looks.
    real.temporaryDirectory = converters.temporaryDirectory;
    const VaultPdfConversionService conversions(real);
    const pdf::Bytes source = markupfix::document(
        {markupfix::page("BT /F1 24 Tf 72 700 Td (Pagina uno) Tj ET"), markupfix::page("BT /F1 24 Tf 72 700 Td (Dos) Tj ET")});
    // A view without a copy: `source` must stay alive until the task has run.
    const QByteArrayView bytes(reinterpret_cast<const char*>(source.data()), static_cast<qsizetype>(source.size()));

    auto rendering = conversions.convertForPreview(bytes, [] { return true; }, VaultConversionFormat::pdfToPng);
    const std::optional<VaultPdfConversionService::Converted> converted = runTask(std::move(rendering));
    ASSERT_TRUE(converted);
    // Points into `converted`, which has to outlive the archive opened from it.
    const SecretBytes* zipBytes = &converted->bytes;
    expectNothingLeft();
    // Two PNG pages at 144 pixels per inch.
    zip_error_t error;
    // The 0 tells libzip not to free the buffer. It does not copy it either, so the bytes must
    // stay in place until zip_close().
    zip_source_t* zipSource = zip_source_buffer_create(zipBytes->data(), zipBytes->size(), 0, &error);
    // Once opened, the archive owns the source, so zip_close() releases both.
    zip_t* archive = zip_open_from_source(zipSource, ZIP_RDONLY, &error);
    ASSERT_TRUE(archive);
    ASSERT_EQ(zip_get_num_entries(archive, 0), 2);
    // Entries count from 0 but page names from 1, padded to three digits.
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "pagina-001.png");
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, 1, 0, &stat), 0);
    // stat.size is the uncompressed size, so one read fills the whole image; the next check fails
    // on a short read.
    QByteArray png(static_cast<qsizetype>(stat.size), '\0');
    zip_file_t* entry = zip_fopen_index(archive, 1, 0);
    ASSERT_EQ(zip_fread(entry, png.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(entry);
    zip_close(archive);
    const QImage page = QImage::fromData(png, "PNG");
    // At 144 pixels per inch a point is two pixels: 612 x 2 = 1224 and 792 x 2 = 1584.
    EXPECT_EQ(page.size(), QSize(1224, 1584));

    // Images into a PDF of both, in order.
    const QString wide = markupfix::writePng(elsewhere, QStringLiteral("WIDE.PNG"), 300, 150, QColor(255, 0, 0));
    const QString tall = markupfix::writePng(elsewhere, QStringLiteral("tall.png"), 150, 300, QColor(0, 0, 255));
    auto converting = conversions.convertInputToPdf([] { return true; }, VaultInputConversionFormat::pngToPdf, {wide, tall});
    const std::optional<SecretBytes> pdf = runTask(std::move(converting));
    ASSERT_TRUE(pdf);
    expectNothingLeft();
    const QString written = elsewhere.filePath(QStringLiteral("images.pdf"));
    writeFile(written, bytesOf(*pdf));
    markupfix::expectQpdfClean(written);
    // 300 by 150 pixels gives a page twice as wide as high, 144 by 72; the second image gives the
    // reverse. Swapped pages or one fixed page size would fail.
    EXPECT_EQ(markupfix::render(written, 1).size(), QSize(144, 72));
    EXPECT_EQ(markupfix::render(written, 2).size(), QSize(72, 144));
}

// PDF to Excel tells which pages have lines of words the workbook's tables left out,
// from the application's converter; other conversions name none.
TEST_F(VaultPdfConversionTest, PdfToExcelNamesThePagesWithWordsLeftOut) {
    VaultPdfConversionService::Converters real = VaultPdfConversionService::defaultConverters();
    real.temporaryDirectory = converters.temporaryDirectory;
    const VaultPdfConversionService conversions(real);
    // Builds a page from words at given positions. Tm sets an absolute position, so each word
    // stands where its x and y say whatever came before. Words go into the PDF string unescaped,
    // so they must not hold parentheses or backslashes.
    const auto text = [](const std::vector<std::tuple<int, int, std::string>>& words) {
        std::string content = "BT /F1 10 Tf ";
        for (const auto& [x, y, word] : words)
            content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + word + ") Tj ";
        return markupfix::page(content + "ET");
    };
    // Three rows 20 points apart, in columns at x = 72 and x = 250.
    const std::vector<std::tuple<int, int, std::string>> table = {{72, 700, "Producto"}, {250, 700, "Total"},
                                                                  {72, 680, "Pan"},      {250, 680, "12,5"},
                                                                  {72, 660, "Leche"},    {250, 660, "3"}};
    // A second table below the first, which the workbook does not hold.
    std::vector<std::tuple<int, int, std::string>> twoTables = table;
    // Starts 160 points below the first table's last row (660 - 500) and uses other columns, 300
    // and 450, so that it is not read as more rows of the first.
    for (const auto& word : std::vector<std::tuple<int, int, std::string>>{{300, 500, "Mes"},
                                                                           {450, 500, "Lluvia"},
                                                                           {300, 480, "Enero"},
                                                                           {450, 480, "40"},
                                                                           {300, 460, "Febrero"},
                                                                           {450, 460, "35"}})
        twoTables.push_back(word);
    // Running text without columns. No case expects its page to be named, so a page without a
    // table does not count as left out.
    const auto prose = text({{72, 700, "Un parrafo de texto corrido"}, {72, 686, "que sigue aqui."}});
    struct Case {
        const char* what;
        VaultConversionFormat format;
        pdf::Bytes source;
        std::vector<int> left;
    };
    // Page numbers start at 1. In the first case page 1 is prose, page 2 holds both tables and
    // page 3 one table, so the answer is {2}. The last case reuses the page with two tables but
    // asks for images, which leaves the list empty.
    const Case cases[] = {
        {"a table and a second one left out",
         VaultConversionFormat::pdfToExcel,
         markupfix::document({prose, text(twoTables), text(table)}),
         {2}},
        {"every table whole", VaultConversionFormat::pdfToExcel, markupfix::document({prose, text(table)}), {}},
        {"page images", VaultConversionFormat::pdfToPng, markupfix::document({prose, text(twoTables)}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArrayView bytes(reinterpret_cast<const char*>(c.source.data()), qsizetype(c.source.size()));
        auto converting = conversions.convertForPreview(
            bytes, [] { return true; }, c.format);
        const std::optional<VaultPdfConversionService::Converted> converted = runTask(std::move(converting));
        ASSERT_TRUE(converted);
        // An .xlsx file and a ZIP of images are both ZIP archives, so the same two first bytes fit
        // every case.
        EXPECT_TRUE(bytesOf(converted->bytes).startsWith("PK"));
        EXPECT_EQ(converted->pagesWithWordsLeftOut, c.left);
        expectNothingLeft();
    }
}

}  // namespace
}  // namespace quorvel
