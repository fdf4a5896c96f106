/*
 * Takes one conversion from path checks to a published DOCX and turns whatever goes wrong into a
 * PdfToDocxConversionException. convert runs the disk and package work through inBackground,
 * leaves the pages to PdfToDocxLayoutConverter, and asks canContinue between the steps. A failure
 * is held as an exception pointer while the source, package and page buffers are wiped, and is
 * then translated by safeFailure. The device and inode that publish returns tie the later check
 * and removal to the file that was written.
 */
#include "app/conversion/pdf_to_docx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "app/conversion/pdf_to_docx_layout_converter.h"
#include "app/conversion/pdf_to_docx_steps.h"
#include "app/conversion/pdf_word_layout.h"
#include "app/conversion/zip_package.h"
#include "app/core/background.h"
#include "app/core/descriptor.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/core/utf8_text.h"
#include "pdf_objects/bytes.h"

namespace quorvel {

namespace pdf_to_docx {

namespace {

using Code = PdfToDocxErrorCode;

[[noreturn]] void fail(Code code) {
    throw PdfToDocxConversionException(code);
}

// An empty function means the conversion cannot be cancelled.
void ensureContinue(const std::function<bool()>& canContinue) {
    if (canContinue && !canContinue()) fail(Code::cancelled);
}

// Some non-blank character, no NUL, the wanted ending in any letter case.
bool pathTextAccepted(const QString& path, QLatin1String ending) {
    bool blank = true;
    for (QChar c : path) {
        // The paths later reach system calls as C strings, which end at the first NUL: "a", NUL,
        // ".pdf" would pass the ending test and yet open "a".
        if (c.unicode() == 0) return false;
        if (!c.isSpace()) blank = false;
    }
    return !blank && path.toLower().endsWith(ending);
}

struct Paths {
    QString source;
    QString output;
};

// Looks at the text alone, the source first, so two bad paths give invalidSource. Relative paths
// are made absolute once, and a later change of the working directory cannot move them between
// steps.
Paths checkedPathTexts(const QString& sourcePath, const QString& outputPath) {
    if (!pathTextAccepted(sourcePath, QLatin1String(".pdf"))) fail(Code::invalidSource);
    if (!pathTextAccepted(outputPath, QLatin1String(".docx"))) fail(Code::invalidDestination);
    const QDir current = QDir::current();
    return Paths{current.absoluteFilePath(sourcePath), current.absoluteFilePath(outputPath)};
}

void ensureMissing(const QString& path) {
    if (entryExistsAt(path)) fail(Code::destinationExists);
}

// Follows symbolic links, so a link to a regular PDF is accepted as the source. The checks on the
// written file use lstat instead, because there a link must not stand in for the file.
bool statFollowing(const QString& path, struct stat& info) {
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// Refuses early, before the source is read and its pages are drawn. An existing destination is
// reported ahead of a bad source. The answer can be out of date by the time of writing, so publish
// looks at the destination again.
void checkPathsOnDisk(const Paths& paths) {
    ensureMissing(paths.output);
    struct stat info {};
    if (!statFollowing(paths.source, info) || !S_ISREG(info.st_mode)) fail(Code::invalidSource);
    if (!statFollowing(parentPath(paths.output), info) || !S_ISDIR(info.st_mode)) fail(Code::invalidDestination);
}

// Zeroes the content but keeps the length, so convert can still show the buffer to the erased
// callback.
void erase(pdf::Bytes& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

// The whole file, of at most `limit` bytes, in a buffer of exactly its length.
std::shared_ptr<pdf::Bytes> readBounded(const QString& file, std::int64_t limit) {
    // Non-blocking: a FIFO put at the path since the checks must not hang the read.
    Descriptor fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) fail(Code::sourceUnavailable);
    struct stat info {};
    // Asks about the open descriptor, not the path, so type and length belong to the very file
    // that is read. The limit is applied before the buffer is allocated.
    if (::fstat(fd.get(), &info) != 0) fail(Code::sourceUnavailable);
    if (!S_ISREG(info.st_mode)) fail(Code::invalidSource);
    const std::int64_t length = info.st_size;
    if (length > limit) fail(Code::sourceTooLarge);
    if (length < 1) fail(Code::invalidSource);
    auto bytes = std::make_shared<pdf::Bytes>(static_cast<std::size_t>(length));
    try {
        std::int64_t done = 0;
        // One read may bring less than was asked: with 1000 bytes announced and 600 read, the next
        // round asks for 400 at offset 600. A read interrupted by a signal is simply repeated.
        while (done < length) {
            const ssize_t count = ::read(fd.get(), bytes->data() + done, static_cast<std::size_t>(length - done));
            if (count < 0) {
                if (errno == EINTR) continue;
                fail(Code::sourceUnavailable);
            }
            // The file ended before its announced length.
            if (count == 0) fail(Code::invalidSource);
            done += count;
        }
        // A file that changed length during the read is refused: if 1000 bytes were announced and
        // read but it now has 1200, the buffer holds only a part.
        if (::fstat(fd.get(), &info) != 0) fail(Code::sourceUnavailable);
        if (info.st_size != length) fail(Code::invalidSource);
    } catch (...) {
        // The caller never receives this buffer on a failure, so what was already read is wiped
        // here.
        erase(*bytes);
        throw;
    }
    return bytes;
}

// What the publishing wrote: the file is removed again only while it is still that
// file.
struct WrittenFile {
    // Both are needed to name a file, since inode numbers repeat from one device to another.
    dev_t device = 0;
    ino_t inode = 0;
};

// Creates the file and returns its identity. A destination that is already there gives
// destinationExists, and a lookup that itself fails gives outputWriteFailed.
WrittenFile publish(const QString& output, const QByteArray& bytes) {
    try {
        ensureMissing(output);
    } catch (const FileSystemError&) {
        fail(Code::outputWriteFailed);
    }
    try {
        writeNewFile(output, QByteArrayView(bytes), QStringLiteral("El destino ya existe"));
    } catch (const FileSystemError&) {
        // A file another process made at the path meanwhile is theirs: it is left as
        // it is and reported as existing.
        bool exists = false;
        // This second look only chooses the code to report; if it fails too, the answer stays
        // outputWriteFailed.
        try {
            exists = entryExistsAt(output);
        } catch (const FileSystemError&) {
        }
        if (exists) fail(Code::destinationExists);
        fail(Code::outputWriteFailed);
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(output).constData(), &info) != 0) fail(Code::invalidOutput);
    return WrittenFile{info.st_dev, info.st_ino};
}

// Compares identity, type and length with what was published; the content is not read back.
void checkWritten(const QString& output, const WrittenFile& written, qint64 size) {
    struct stat info {};
    if (::lstat(QFile::encodeName(output).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != written.device || info.st_ino != written.inode || info.st_size != size)
        fail(Code::invalidOutput);
}

// Removes the file this conversion published. Nothing there is fine; anything but
// that very file is left alone and reported.
void removeWritten(const QString& output, const WrittenFile& written) {
    const QByteArray path = QFile::encodeName(output);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        // The file, or a folder on its path, is already gone, which is the wanted end. After other
        // errors it may still be there, so they count as a failed cleanup.
        if (errno == ENOENT || errno == ENOTDIR) return;
        fail(Code::cleanupFailed);
    }
    if (!S_ISREG(info.st_mode) || info.st_dev != written.device || info.st_ino != written.inode)
        fail(Code::cleanupFailed);
    // A file that disappears between the lstat and this call also counts as removed.
    if (::unlink(path.constData()) != 0 && errno != ENOENT) fail(Code::cleanupFailed);
}

}  // namespace

// A check of the finished package before it reaches the disk: the ZIP signature, the required
// parts, their sizes, strict UTF-8 and a few marker strings. The XML is not parsed, so this
// catches a broken package, not every invalid document.
void validateDocx(const QByteArray& bytes) {
    QByteArray document;
    QByteArray contentTypes;
    try {
        if (bytes.size() < 4 || bytes.size() > kMaxPackageBytes || !bytes.startsWith(QByteArrayView("PK\x03\x04", 4)))
            fail(Code::invalidOutput);
        const ZipPackageReader reader(bytes);
        // Sizes come from the package's entries before anything is unpacked, so a part over its
        // limit is refused without being read.
        const std::optional<qint64> documentSize = reader.entrySize(QStringLiteral("word/document.xml"));
        const std::optional<qint64> typesSize = reader.entrySize(QStringLiteral("[Content_Types].xml"));
        if (!documentSize || !typesSize || *documentSize < 1 || *documentSize > kMaxDocumentPartBytes ||
            *typesSize < 1 || *typesSize > kMaxContentTypesBytes || !reader.entrySize(QStringLiteral("_rels/.rels")))
            fail(Code::invalidOutput);
        document = reader.read(QStringLiteral("word/document.xml"), kMaxDocumentPartBytes);
        contentTypes = reader.read(QStringLiteral("[Content_Types].xml"), kMaxContentTypesBytes);
        if (!isStrictUtf8(document) || !isStrictUtf8(contentTypes) ||
            !document.contains("wordprocessingml/2006/main") || !document.contains("<w:body") ||
            !contentTypes.contains("wordprocessingml.document.main+xml"))
            fail(Code::invalidOutput);
    } catch (...) {
        eraseBytes(document);
        eraseBytes(contentTypes);
        // The unpacked parts are wiped first, then the failure is thrown again to sort it by type:
        // a conversion exception passes as it is, and others, such as the ZIP reader's, become
        // invalidOutput.
        try {
            throw;
        } catch (const PdfToDocxConversionException&) {
            throw;
        } catch (...) {
            fail(Code::invalidOutput);
        }
    }
    eraseBytes(document);
    eraseBytes(contentTypes);
}

// Several causes share one exception type and are told apart by their message text. The code that
// throws must therefore use the same constants as the comparisons here; a reworded copy would fall
// through to the general code of its type.
PdfToDocxConversionException safeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PdfToDocxConversionException& error) {
        return error;
    } catch (const UnsupportedError& error) {
        return PdfToDocxConversionException(error.message() == QLatin1String(docx_layout_messages::kNoEditableText)
                                                ? Code::noEditableText
                                                : Code::unsupportedDocument);
    } catch (const StateError& error) {
        // Raised by the layout converter when the PDF cannot be opened without a password. The
        // code stays conversionFailed and the limit carries the reason.
        if (error.message() == QLatin1String(docx_layout_messages::kPasswordProtected))
            return PdfToDocxConversionException(Code::conversionFailed, PdfToDocxLimit::password);
        return PdfToDocxConversionException(error.message() == QLatin1String(docx_layout_messages::kCancelled)
                                                ? Code::cancelled
                                                : Code::conversionFailed);
    } catch (const FormatError& error) {
        // The one limit a document within every other limit can still meet.
        if (error.message() == QLatin1String(word_layout_messages::kDocumentPartSize))
            return PdfToDocxConversionException(Code::documentTooLarge);
        // A long manual: the user can split it, so the refusal says why.
        if (error.message() == QLatin1String(docx_layout_messages::kPageCount))
            return PdfToDocxConversionException(Code::invalidDocument, PdfToDocxLimit::pageCount);
        return PdfToDocxConversionException(Code::invalidDocument);
    } catch (const FileSystemError&) {
        return PdfToDocxConversionException(Code::sourceUnavailable);
    } catch (...) {
        return PdfToDocxConversionException(Code::conversionFailed);
    }
}

}  // namespace pdf_to_docx

QCoro::Task<QString> PdfToDocxConverter::convert(ConvertArguments arguments) const {
    using namespace pdf_to_docx;
    const std::function<bool()> canContinue = arguments.canContinue;
    const PdfToDocxLayoutConverter layout;
    // Declared outside the try block so that the wiping below reaches whatever the steps had
    // produced before a failure.
    std::shared_ptr<pdf::Bytes> source;
    std::shared_ptr<std::vector<PdfWordLayoutPage>> pages;
    QByteArray package;
    std::exception_ptr failure;
    QString result;
    try {
        ensureContinue(canContinue);
        const Paths paths = checkedPathTexts(arguments.sourcePath, arguments.outputPath);
        auto checking = inBackground([paths] { checkPathsOnDisk(paths); });
        co_await checking;

        auto reading = inBackground([file = paths.source] { return readBounded(file, kMaxDocxSourceBytes); });
        source = co_await reading;
        ensureContinue(canContinue);

        auto extracting = layout.extract(source, canContinue);
        std::vector<PdfWordLayoutPage> extracted = co_await extracting;
        // Shared with the building task instead of copied, so the wiping at the end reaches the
        // same pages the builder read.
        pages = std::make_shared<std::vector<PdfWordLayoutPage>>(std::move(extracted));
        ensureContinue(canContinue);

        auto building = inBackground([pages] { return buildPdfWordLayoutDocx(*pages); });
        package = co_await building;
        auto validating = inBackground([package] { validateDocx(package); });
        co_await validating;
        ensureContinue(canContinue);

        ensureContinue(canContinue);
        const QString output = paths.output;
        auto writing = inBackground([output, package] { return publish(output, package); });
        const WrittenFile written = co_await writing;
        // From here the file is this call's: any failure removes it again.
        std::exception_ptr afterWrite;
        // co_await is not allowed inside a catch block, so the failure is carried out in
        // afterWrite and the removal is awaited after it.
        try {
            // A cancellation here comes after the file exists, and goes through the removal below
            // like any other failure.
            ensureContinue(canContinue);
            auto measuring =
                inBackground([output, written, size = package.size()] { checkWritten(output, written, size); });
            co_await measuring;
        } catch (...) {
            afterWrite = std::current_exception();
        }
        if (afterWrite) {
            auto removing = inBackground([output, written] { removeWritten(output, written); });
            // If the removal fails, its cleanupFailed replaces the first failure, and the caller
            // learns that a file may remain.
            co_await removing;
            std::rethrow_exception(afterWrite);
        }
        result = output;
    } catch (...) {
        failure = std::current_exception();
    }
    const auto shown = [&arguments](QByteArrayView bytes) {
        if (arguments.erased) arguments.erased(bytes);
    };
    // Still null when the reading failed; readBounded then wiped its own buffer.
    if (source) {
        erase(*source);
        shown(QByteArrayView(source->data(), static_cast<qsizetype>(source->size())));
    }
    eraseBytes(package);
    // Empty when the failure came before the package was built, and then there is nothing to show.
    if (!package.isEmpty()) shown(package);
    // Null when the extraction failed; the layout converter then wiped the pages it had gathered.
    if (pages)
        for (PdfWordLayoutPage& page : *pages) {
            eraseBytes(page.backgroundPng);
            if (!page.backgroundPng.isEmpty()) shown(page.backgroundPng);
            // The ink map traces the shape of the page's content, so it is wiped like the picture.
            if (!page.ink.bits.empty()) explicit_bzero(page.ink.bits.data(), page.ink.bits.size());
        }
    // Thrown only now, after the wiping, so a failed conversion clears its buffers just as a
    // successful one does.
    if (failure) throw safeFailure(failure);
    co_return result;
}

}  // namespace quorvel
