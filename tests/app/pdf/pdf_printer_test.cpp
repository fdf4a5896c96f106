#include "app/pdf/pdf_printer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/core/errors.h"
#include "app/platform/printer.h"
#include "pdf_model/document.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

using testing::makePdf;
using testing::pdfWithPages;
using testing::runTask;

// A printer that reads the file it is given while "printing" and keeps it open, so
// the test can see what was left in it afterwards.
class RecordingPrinter final : public Printer {
public:
    enum class Answer { print, cancel, fail };
    Answer answer = Answer::print;
    PrintRequest request;
    QByteArray printed;
    int heldOpen = -1;

    ~RecordingPrinter() override {
        if (heldOpen >= 0) ::close(heldOpen);
    }

    QCoro::Task<bool> print(QWidget*, PrintRequest given) override {
        request = given;
        QFile file(given.pdfPath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        printed = file.readAll();
        if (heldOpen >= 0) ::close(heldOpen);
        heldOpen = ::open(QFile::encodeName(given.pdfPath).constData(), O_RDONLY | O_CLOEXEC);
        if (answer == Answer::fail) throw PlatformCallError(QStringLiteral("print_failed"));
        co_return answer == Answer::print;
    }

    // What the held file holds now.
    QByteArray leftInFile() const {
        QByteArray bytes(static_cast<qsizetype>(printed.size()), 'x');
        EXPECT_EQ(::pread(heldOpen, bytes.data(), bytes.size(), 0), bytes.size());
        return bytes;
    }
};

QByteArray asQBytes(const pdf::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

class PdfPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    QTemporaryDir runtime_;
    QByteArray saved_;
};

// The pages go to the printer as A4 sheets to print at their own size, under the
// document's safe name, through a private file that is zero-filled and removed; the
// caller's bytes are left as they were.
TEST_F(PdfPrinterTest, PrintsA4SheetsThroughAPrivateFileItWipes) {
    auto printer = std::make_shared<RecordingPrinter>();
    const PdfPrinter pdfPrinter(printer);
    const pdf::Bytes source = makePdf(pdfWithPages(3));
    const pdf::Bytes before = source;
    EXPECT_TRUE(runTask(pdfPrinter.print(nullptr, source, true, QStringLiteral("C:\\docs\\Acta: marzo.PDF"))));
    EXPECT_EQ(source, before);

    EXPECT_EQ(printer->request.documentName, QStringLiteral("Acta_ marzo.pdf"));
    EXPECT_EQ(QFileInfo(printer->request.pdfPath).fileName(), QStringLiteral("Acta_ marzo.pdf"));
    EXPECT_TRUE(printer->request.pdfPath.startsWith(runtime_.path() + QStringLiteral("/pdf-quorvel/pdf-quorvel-print-")));
    EXPECT_TRUE(printer->request.landscape);
    EXPECT_TRUE(printer->request.preparedSheets);
    const pdf::Bytes printed(printer->printed.begin(), printer->printed.end());
    auto sheets = pdf::PdfDocument::open(printed);
    ASSERT_EQ(sheets->pageCount(), 3);
    EXPECT_NEAR(sheets->page(0)->mediaBox().width(), 841.89, 1e-9);
    EXPECT_NEAR(sheets->page(0)->mediaBox().height(), 595.28, 1e-9);

    EXPECT_EQ(printer->leftInFile(), QByteArray(printer->printed.size(), '\0'));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(printer->request.pdfPath).path()));
}

// Sheets made already (a card sheet) are printed as they are, byte for byte.
TEST_F(PdfPrinterTest, PreparedSheetsArePrintedAsTheyAre) {
    auto printer = std::make_shared<RecordingPrinter>();
    bool prepared = false;
    const PdfPrinter pdfPrinter(printer, [&prepared](pdf::Bytes bytes, bool) -> QCoro::Task<pdf::Bytes> {
        prepared = true;
        co_return bytes;
    });
    const pdf::Bytes sheet = makePdf(pdfWithPages(1));
    EXPECT_TRUE(runTask(pdfPrinter.print(nullptr, sheet, false, QString(), {.alreadyA4 = true})));
    EXPECT_FALSE(prepared);
    EXPECT_EQ(printer->printed, asQBytes(sheet));
    EXPECT_EQ(printer->request.documentName, QStringLiteral("documento.pdf"));
    EXPECT_FALSE(printer->request.landscape);
}

// Cancelled, failed, or a PDF that cannot be fitted: the answer or the failure comes
// back and no print file is left.
TEST_F(PdfPrinterTest, CancelAndFailuresLeaveNothingBehind) {
    auto printer = std::make_shared<RecordingPrinter>();
    const PdfPrinter pdfPrinter(printer);
    const pdf::Bytes source = makePdf(pdfWithPages(1));
    const QString appTemp = runtime_.path() + QStringLiteral("/pdf-quorvel");

    printer->answer = RecordingPrinter::Answer::cancel;
    EXPECT_FALSE(runTask(pdfPrinter.print(nullptr, source, false, QStringLiteral("a"))));
    EXPECT_TRUE(testing::entriesOf(appTemp).isEmpty());

    printer->answer = RecordingPrinter::Answer::fail;
    EXPECT_THROW(runTask(pdfPrinter.print(nullptr, source, false, QStringLiteral("b"))), PlatformCallError);
    EXPECT_TRUE(testing::entriesOf(appTemp).isEmpty());
    EXPECT_EQ(printer->leftInFile(), QByteArray(printer->printed.size(), '\0'));

    printer->request = {};
    const std::string damaged = "%PDF-1.7\nnot a document";
    try {
        runTask(pdfPrinter.print(nullptr, pdf::Bytes(damaged.begin(), damaged.end()), false, QStringLiteral("c")));
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se pudo preparar el PDF para imprimir en A4."));
    }
    EXPECT_TRUE(printer->request.pdfPath.isEmpty()) << "the printer is not asked";
}

}  // namespace
}  // namespace quorvel
