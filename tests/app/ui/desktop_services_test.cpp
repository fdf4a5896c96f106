// The desktop services behind their seams: Qt's file dialog answers through the
// seam, the share chooser mails or saves a copy without replacing anything, printing
// writes the pages a printer gets, and the life cycle reports what the window does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/pdf/pdf_printer.h"
#include "app/platform/app_lifecycle.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/printer.h"
#include "app/platform/share_sheet.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "scripted_file_dialogs.h"
#include "../test_support.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::runTask;

// Runs `act` on the first visible top-level widget of type T once it appears.
template <typename T>
void whenShown(std::function<void(T*)> act) {
    // Has to be called before the code that shows the widget, because that code usually blocks in
    // runTask() and this timer fires inside its event loop. The timer has no parent and lives
    // until the first match.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(widget); found && found->isVisible()) {
                // Stopped before `act` runs, since `act` may open an event loop of its own in
                // which the timer would fire again. Deletion is deferred because this code is
                // running inside the timer's own signal.
                poll->stop();
                poll->deleteLater();
                act(found);
                // The list of widgets is a copy taken before `act`, which may have deleted some of
                // them, so the loop must not go on to the next one.
                return;
            }
        }
    });
    poll->start(5);
}

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test carries
// on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(FileDialogsTest, NameFilterNamesEveryExtensionInBothCases) {
    // Each extension is written in lower and then upper case, groups are joined with ";;" in the
    // order given, and no groups at all give an empty filter.
    const std::vector<std::pair<std::vector<FileTypeGroup>, QString>> cases = {
        {{pdfFileTypeGroup()}, "PDF (*.pdf *.PDF)"},
        {{{"Imágenes", {"jpg", "png"}, {}, {}}, pdfFileTypeGroup()}, "Imágenes (*.jpg *.JPG *.png *.PNG);;PDF (*.pdf *.PDF)"},
        {{}, ""},
    };
    for (const auto& [groups, expected] : cases) EXPECT_EQ(fileDialogNameFilter(groups), expected);
}

TEST(FileDialogsTest, QtDialogAnswersThroughTheSeamAndCancelGivesNothing) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("informe.pdf"));
    writeFile(pdf, "%PDF-1.4\n");
    QWidget parent;
    DesktopFileDialogs dialogs;

    // Installed before pickFiles() starts: runTask() does not return until the dialog has been
    // answered, so the answer has to come from the timer.
    whenShown<QFileDialog>([pdf](QFileDialog* dialog) {
        dialog->selectFile(pdf);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    OpenFileOptions options;
    options.types = {pdfFileTypeGroup()};
    options.initialDirectory = dir.path();
    const QStringList chosen = runTask(dialogs.pickFiles(&parent, options));
    EXPECT_EQ(chosen, QStringList{pdf});

    whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    SaveFileOptions save;
    save.suggestedName = QStringLiteral("copia.pdf");
    save.initialDirectory = dir.path();
    // A cancelled save is an empty optional, whereas a cancelled pickFiles() gives an empty list,
    // as the question test below shows.
    EXPECT_EQ(runTask(dialogs.pickSaveLocation(&parent, save)), std::nullopt);
}

TEST(FileDialogsTest, DialogOfAClosedScreenAnswersCancelled) {
    // On the heap because the callback deletes it while the dialog is open. The dialog goes with
    // its parent without being accepted or rejected, and the task must still end with an answer
    // instead of waiting for one.
    auto* parent = new QWidget;
    DesktopFileDialogs dialogs;
    whenShown<QFileDialog>([parent](QFileDialog*) { delete parent; });
    EXPECT_EQ(runTask(dialogs.pickDirectory(parent, QStringLiteral("x"), QDir::tempPath())), std::nullopt);
}

// The file dialog asks about a file that is not there in a loop of its own; while it
// asks, its Cancel is pressed (as assistive technology can, past the question). The
// dialog answers "cancelled" and goes only once the question is answered: deleted from
// inside the question's loop, it would delete the question from under it.
TEST(FileDialogsTest, ADialogCancelledUnderItsOwnQuestionGoesOnlyOnceTheQuestionEnds) {
    QTemporaryDir dir;
    QWidget parent;
    DesktopFileDialogs dialogs;
    // Turns null when the dialog is deleted, which lets the test see the moment of deletion
    // without touching a dead object.
    QPointer<QFileDialog> shown;
    bool asked = false;
    bool aliveAfterCancel = false;
    // Capturing locals by reference works here because runTask() below keeps this frame alive
    // until the dialog has answered.
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        shown = dialog;
        // Set up before accept() is asked for, since the question blocks in its own loop and a
        // timer has to find it there.
        whenShown<QMessageBox>([&](QMessageBox* question) {
            asked = true;
            shown->reject();
            // The cancelled dialog's answer is taken from inside the question's loop.
            QTimer::singleShot(100, question, [&, question] {
                // After 100 ms inside the question's loop the cancelled answer has had time to be
                // handled. Had the dialog been deleted in that time, the pointer would be null.
                aliveAfterCancel = !shown.isNull();
                // Ends the question's loop, so that the dialog's accept() can return and the
                // dialog can be deleted.
                question->reject();
            });
        });
        dialog->selectFile(dir.filePath(QStringLiteral("no-existe.pdf")));
        // Queued so that this callback returns first: accept() asks its question in a nested loop
        // and would otherwise block inside the callback.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    OpenFileOptions options;
    options.types = {pdfFileTypeGroup()};
    options.initialDirectory = dir.path();
    EXPECT_EQ(runTask(dialogs.pickFiles(&parent, options)), QStringList());
    // Without the question the check after it would prove nothing, so its absence stops the test.
    ASSERT_TRUE(asked) << "the dialog did not ask about the missing file";
    EXPECT_TRUE(aliveAfterCancel);
    // Once the question is gone, the dialog is too.
    EXPECT_TRUE(testing::waitUntil([&] { return shown.isNull(); }));
}

// A share sheet whose dialogs are scripted and whose program launcher only records what it is
// given. The launcher captures `this`, so the harness has to stay where it was built.
struct ShareHarness {
    QTemporaryDir dir;
    QWidget parent;
    // Declared before `sheet`, which is constructed from it and uses it for the save location.
    testing::ScriptedFileDialogs dialogs;
    QString launchedProgram;
    QStringList launchedArguments;
    // What the recording launcher returns; false plays a mail program that could not be started.
    bool launchWorks = true;
    DesktopShareSheet sheet{dialogs, [this](const QString& program, const QStringList& arguments) {
                                launchedProgram = program;
                                launchedArguments = arguments;
                                return launchWorks;
                            }};
    QString source;
    ShareHarness() {
        source = dir.filePath(QStringLiteral("contrato.pdf"));
        writeFile(source, "%PDF-1.4 contrato\n");
    }
    // Runs one share to its end by clicking the button with this object name in the chooser. The
    // click is arranged first, because runTask() blocks until the chooser has been answered.
    ShareResult choose(const char* button, ShareRequest request) {
        whenShown<QDialog>([button](QDialog* chooser) {
            chooser->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
        return runTask(sheet.share(&parent, std::move(request)));
    }
};

TEST(ShareSheetTest, EmailHandsEveryFileToTheMailComposerAsArguments) {
    ShareHarness h;
    // The name holds a space, a semicolon and a command substitution. It must reach the mail
    // program as one untouched argument, which would fail if a shell saw it.
    const QString odd = h.dir.filePath(QStringLiteral("a b; $(rm).pdf"));
    writeFile(odd, "%PDF-1.4\n");
    EXPECT_EQ(h.choose(DesktopShareSheet::kEmailButton, {{h.source, odd}, QStringLiteral("Contrato"), QString()}),
              ShareResult::shared);
    EXPECT_EQ(h.launchedProgram, QStringLiteral("xdg-email"));
    // Each file gets an --attach of its own, in the order of the request. The empty third field of
    // the request adds no argument.
    EXPECT_EQ(h.launchedArguments,
              (QStringList{"--subject", "Contrato", "--attach", h.source, "--attach", odd}));
    EXPECT_TRUE(QFile::exists(h.source)) << "the receiver reads the file later";

    // The launcher is still called but reports failure, which must come out as an error and not as
    // a completed share.
    h.launchWorks = false;
    EXPECT_THROW(h.choose(DesktopShareSheet::kEmailButton, {{h.source}, {}, {}}), PlatformCallError);
}

TEST(ShareSheetTest, SaveCopyWritesANewFileAndNeverReplacesOne) {
    ShareHarness h;
    const QString target = h.dir.filePath(QStringLiteral("copia.pdf"));
    // The scripted dialog's next answer. The chooser's button leads to a save dialog, which hands
    // back this path instead of showing anything.
    h.dialogs.saveLocations.push_back(target);
    EXPECT_EQ(h.choose(DesktopShareSheet::kSaveCopyButton, {{h.source}, {}, {}}), ShareResult::savedCopy);
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4 contrato\n"));
    ASSERT_EQ(h.dialogs.saveRequests.size(), 1u);
    // The dialog is offered the source file's own name, without its folder.
    EXPECT_EQ(h.dialogs.saveRequests[0].suggestedName, QStringLiteral("contrato.pdf"));

    writeFile(target, "kept");
    h.dialogs.saveLocations.push_back(target);
    // Written as try and catch instead of EXPECT_THROW, so that the error's system code can be
    // read. Reaching FAIL means the copy went ahead.
    try {
        h.choose(DesktopShareSheet::kSaveCopyButton, {{h.source}, {}, {}});
        FAIL() << "an existing file must not be replaced";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), EEXIST);
    }
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
    // The two files are the source contrato.pdf and the kept copia.pdf. A temporary file left by
    // the refused copy would make three.
    EXPECT_EQ(QDir(h.dir.path()).entryList(QDir::Files).size(), 2) << "no partial file left behind";

    // No path from the save dialog means the user changed their mind there, which counts as
    // dismissing the whole share.
    h.dialogs.saveLocations.push_back(std::nullopt);
    EXPECT_EQ(h.choose(DesktopShareSheet::kSaveCopyButton, {{h.source}, {}, {}}), ShareResult::dismissed);
}

TEST(ShareSheetTest, ClosingTheChooserIsDismissed) {
    ShareHarness h;
    whenShown<QDialog>([](QDialog* chooser) { chooser->reject(); });
    EXPECT_EQ(runTask(h.sheet.share(&h.parent, {{h.source}, {}, {}})), ShareResult::dismissed);
    EXPECT_TRUE(h.launchedProgram.isEmpty());
}

// Two pages: a black square in the middle of the first, nothing on the second.
void writeTwoPagePdf(const QString& path) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the coordinates below can be read
    // against an A4 page of about 595 by 842 points.
    writer.setResolution(72);
    // Declared after the writer and so destroyed first, which ends the painting and completes the
    // file before the function returns.
    QPainter painter(&writer);
    // Covers x 198 to 398 and y 320 to 520, an area that includes the middle of the page, where
    // the rendering tests sample a pixel.
    painter.fillRect(QRect(198, 320, 200, 200), Qt::black);
    writer.newPage();
    // The only text in the document, so extracted text tells the second page from the first. It
    // sits near the top left corner and leaves the middle of the page white.
    painter.drawText(QPoint(50, 50), QStringLiteral("2"));
}

// Gives back standard output alone. A tool that cannot be started gives an empty string, so the
// failure shows up in the caller's check of the output.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A printer set by the test in place of the dialog.
DesktopPrinter::Configure choosing(std::function<void(QPrinter&)> set) {
    // `set` is captured by value, because the printer keeps this callback beyond the call that
    // made it.
    return [set](QPrinter& target, QWidget*) -> QCoro::Task<bool> {
        set(target);
        // True stands for an accepted dialog; the test for cancelling answers false here.
        co_return true;
    };
}

TEST(PrinterTest, PrintToFileWritesTheChosenPagesAsTheyAreWithTheirText) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("fuente.pdf"));
    writeTwoPagePdf(source);
    struct Case {
        const char* name;
        QString ranges;  // empty: every page
        QString pages;
        QString text;
    };
    for (const Case& c : {Case{"todas", QString(), QStringLiteral("2"), QStringLiteral("2")},
                          Case{"segunda", QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("2")}}) {
        SCOPED_TRACE(c.name);
        const QString printed = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        // At 1200 dpi, as "print to file" offers: nothing is rendered, so nothing grows.
        DesktopPrinter printer(choosing([&](QPrinter& target) {
                                   target.setOutputFormat(QPrinter::PdfFormat);
                                   target.setOutputFileName(printed);
                                   target.setResolution(1200);
                                   // An empty range leaves the printer at its default of every
                                   // page. Otherwise both the kind of range and the pages are set.
                                   if (!c.ranges.isEmpty()) {
                                       target.setPrintRange(QPrinter::PageRange);
                                       target.setPageRanges(QPageRanges::fromString(c.ranges));
                                   }
                               }),
                               QString());
        EXPECT_TRUE(runTask(printer.print(nullptr, {source, QStringLiteral("fuente.pdf"), false})));
        // The line break in the pattern closes the number, so an expected 2 does not match a count
        // such as 20.
        EXPECT_TRUE(runTool(QStringLiteral("pdfinfo"), {printed}).contains(QRegularExpression("Pages:\\s+" + c.pages + "\\n")));
        // pdftotext ends each page with a form feed (0x0c). Both pages give an empty first page, a
        // form feed and then "2", so the form feeds are taken out before comparing.
        EXPECT_EQ(runTool(QStringLiteral("pdftotext"), {printed, QStringLiteral("-")}).trimmed().remove(QChar(0x0c)),
                  c.text)
            << "the text is still text";
        // An A4 page at 1200 dpi would be an image of about 9921 by 14031 pixels. Staying under
        // four times the source's size shows that no such image was written.
        EXPECT_LT(QFileInfo(printed).size(), 4 * QFileInfo(source).size()) << "no page images";
    }
}

TEST(PrinterTest, APrintQueueGetsThePdfWithTheDialogsChoices) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("fuente.pdf"));
    writeTwoPagePdf(source);
    // A stand-in for the print system's job command: it records its arguments and the file.
    const QString submit = dir.filePath(QStringLiteral("lp"));
    const QString record = dir.filePath(QStringLiteral("argumentos.txt"));
    // The script appends each argument to the record on a line of its own, copies the file named
    // by its last argument and exits with $LP_EXIT, or 0 when that is unset. The `%s` belongs to
    // printf; arg() replaces only %1 and %2.
    writeFile(submit, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                                     "for a in \"$@\"; do last=$a; done\ncp \"$last\" '%2'\nexit ${LP_EXIT:-0}\n")
                          .arg(record, dir.filePath(QStringLiteral("enviado.pdf")))
                          .toUtf8());
    // The file was written without the execute bit, and the job command is started as a program.
    QFile::setPermissions(submit, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct Case {
        const char* name;
        PrintJobChoices choices;
        QStringList options;  // what the command gets between the title and the file
    };
    // Settings that ask for nothing special add no option: an empty printer name gives no -d, the
    // printer's default sides give no "sides", and a single copy gives no "collate" even though it
    // is set. Several copies state it either way, as true or false.
    const Case cases[] = {
        {"two collated copies of pages 1-2 on both sides",
         {QStringLiteral("Oficina"), 2, QPageRanges::fromString(QStringLiteral("1-2")), PrintSides::longEdge, true,
          false},
         {"-d", "Oficina", "-n", "2", "-t", "fuente.pdf", "-o", "page-ranges=1-2", "-o", "sides=two-sided-long-edge",
          "-o", "collate=true"}},
        {"a list, last page first, copies not collated",
         {QString(), 3, QPageRanges::fromString(QStringLiteral("1,3")), PrintSides::printerDefault, false, true},
         {"-n", "3", "-t", "fuente.pdf", "-o", "page-ranges=1,3", "-o", "collate=false", "-o", "outputorder=reverse"}},
        {"one copy: nothing to collate", {QString(), 1, {}, PrintSides::printerDefault, true, false},
         {"-n", "1", "-t", "fuente.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script appends to the record, so arguments of the previous case would otherwise be
        // read as part of this one.
        QFile::remove(record);
        DesktopPrinter::_submitJob(submit, source, QStringLiteral("fuente.pdf"), c.choices);
        QFile recorded(record);
        ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
        const QStringList arguments =
            QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The last argument is the file and is left out of the comparison. The "--" before it ends
        // the options, so a file name starting with a dash cannot be taken for one.
        EXPECT_EQ(arguments.mid(0, arguments.size() - 1), c.options + QStringList{"--"});
    }
    // Each case overwrote the copy, so this looks at the PDF handed over by the last job.
    QFile original(source), sent(dir.filePath(QStringLiteral("enviado.pdf")));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && sent.open(QIODevice::ReadOnly));
    EXPECT_EQ(sent.readAll(), original.readAll()) << "the PDF itself, not page images";

    // Inherited by the script, which then exits with 1. A failing job command must surface as an
    // error although it could be started.
    qputenv("LP_EXIT", "1");
    PrintJobChoices oneSided;
    oneSided.sides = PrintSides::oneSided;
    EXPECT_THROW(DesktopPrinter::_submitJob(submit, source, QString(), oneSided), PlatformCallError);
    // Removed again so that scripts started later in this process go back to exit code 0.
    qunsetenv("LP_EXIT");
}

TEST(PrinterTest, WithoutAPrintSystemThePagesAreRenderedAtMost300DpiFittedOpaqueAndTextPagesLossless) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("fuente.pdf"));
    writeTwoPagePdf(source);
    const QString printed = dir.filePath(QStringLiteral("impreso.pdf"));
    // Qt's PDF engine stands in for a driver that takes page images.
    QPrinter target(QPrinter::HighResolution);
    target.setOutputFormat(QPrinter::PdfFormat);
    target.setOutputFileName(printed);
    // Far above the 300 dpi cap, so images that followed the printer's own resolution would fail
    // the check below.
    target.setResolution(1200);
    DesktopPrinter::_renderPages(&target, source, false);
    EXPECT_TRUE(runTool(QStringLiteral("pdfinfo"), {printed}).contains(QRegularExpression("Pages:\\s+2\\n")));
    // Every page image at most 300 pixels per inch.
    const QStringList images = runTool(QStringLiteral("pdfimages"), {"-list", printed}).split(QLatin1Char('\n'));
    int listed = 0;
    // The first two lines of the pdfimages listing are the column titles and a rule.
    for (const QString& line : images.mid(2)) {
        const QStringList columns = line.simplified().split(QLatin1Char(' '));
        // Skips what is not an image row, such as the empty string after the last line break,
        // before columns are read by index.
        if (columns.size() < 14) continue;
        ++listed;
        // Column 12 is the horizontal resolution. One pixel per inch of slack covers the rounding
        // of the page size to whole pixels.
        EXPECT_LE(columns[12].toInt(), 301) << line.toStdString();
        // Column 2 is the kind of image. A transparent image would be listed with an extra "smask"
        // row, so seeing "image" on each row means the pages are opaque.
        EXPECT_EQ(columns[2], QStringLiteral("image")) << "no transparency mask: " << line.toStdString();
        // The page with text (the second) is encoded without loss.
        if (columns[0] == QStringLiteral("2")) {
            // Column 8 is the encoding, and JPEG would blur the edges of the letters.
            EXPECT_NE(columns[8], QStringLiteral("jpeg")) << line.toStdString();
        }
    }
    // One image for each of the two pages. It also keeps the loop from passing because no row was
    // recognised.
    EXPECT_EQ(listed, 2);
    // At 30 dpi an A4 page is only about 248 by 351 pixels, enough to tell where the square
    // landed. pdftoppm adds the page number to the prefix "p", giving p-1.png.
    runTool(QStringLiteral("pdftoppm"), {"-r", "30", "-png", "-f", "1", "-l", "1", printed, dir.filePath("p")});
    const QImage page(dir.filePath(QStringLiteral("p-1.png")));
    ASSERT_FALSE(page.isNull());
    EXPECT_LT(qGray(page.pixel(page.width() / 2, page.height() / 2)), 60) << "the square is printed in the middle";
    // A tenth of the way in from the top left lies outside the square, so a light pixel there
    // shows that the page was not scaled up or filled with black.
    EXPECT_GT(qGray(page.pixel(page.width() / 10, page.height() / 10)), 200);
}

// A disk of its own for a test: a small memory disk mounted over `folder` (the tests run
// as the superuser where mounting is allowed), detached when the test ends.
class MountedDisk {
public:
    // The mount is attempted only when the process runs as root, and `mounted_` tells whether it
    // worked. On failure the object is inert and the folder stays an ordinary one, so callers must
    // check mounted() first.
    MountedDisk(const QString& folder, const char* options)
        : folder_(QFile::encodeName(folder)),
          mounted_(::geteuid() == 0 && ::mount("tmpfs", folder_.constData(), "tmpfs", 0, options) == 0) {}
    ~MountedDisk() {
        // MNT_DETACH takes the disk out of the tree at once even if a file on it is still open, so
        // the temporary folder around it can be removed.
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time in its destructor.
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    // Must stay ahead of `mounted_`: members are initialised in the order of declaration, and the
    // mount call reads this path.
    QByteArray folder_;
    bool mounted_;
};

// Printing to a file on a disk that cannot take it is the disk's failure, told as a saved
// copy's is ("no space", "no permission"), never the printer's; no partial file stays and
// a file the dialog chose to replace keeps its contents.
TEST(PrinterTest, PrintToAFullOrReadOnlyDiskSaysWhyAndLeavesNothingPartial) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("fuente.pdf"));
    writeTwoPagePdf(source);
    struct Case {
        const char* name;
        const char* options;
        // Applies only to a writable disk, since filling it means creating a file there.
        bool fill;          // the disk filled to its last byte first
        bool earlierPrint;  // a file of an earlier print at the destination
        int error;
        const char* message;
    };
    // The full disk has 64 KiB and already holds an earlier print, which must survive with ENOSPC
    // reported. The read-only disk starts empty and must stay empty, with EROFS told to the user
    // as a permission problem.
    for (const Case& c : {Case{"full disk", "size=64k,mode=0700", true, true, ENOSPC, "feedback.storageFull"},
                          Case{"read-only disk", "size=64k,mode=0700,ro", false, false, EROFS,
                               "feedback.permissionDenied"}}) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QString::fromLatin1(c.name));
        // The folder has to exist before a disk can be mounted over it.
        ASSERT_TRUE(QDir().mkpath(folder));
        MountedDisk disk(folder, c.options);
        // The skip leaves the whole test and not just this case, as neither case means anything on
        // an ordinary disk.
        if (!disk.mounted()) GTEST_SKIP() << "no memory disk can be mounted here";
        const QString printed = folder + QStringLiteral("/impreso.pdf");
        // Written after the mount, so that it lands on the small disk, and before the filling,
        // while there is still room for it.
        if (c.earlierPrint) writeFile(printed, "una impresión anterior");
        if (c.fill) {
            QFile filler(folder + QStringLiteral("/relleno"));
            // Unbuffered, so each write reaches the disk and its failure shows at once instead of
            // when the file is closed.
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            // Ends at the first write that stores nothing. A 64 KiB disk takes at most 16 blocks
            // of 4096 bytes, so the loop is short.
            while (filler.write(block) > 0) {
            }
        }
        DesktopPrinter printer(choosing([&](QPrinter& target) {
                                   target.setOutputFormat(QPrinter::PdfFormat);
                                   target.setOutputFileName(printed);
                               }),
                               QString());
        try {
            runTask(printer.print(nullptr, {source, QStringLiteral("fuente.pdf"), false}));
            ADD_FAILURE() << "printing to the disk succeeded";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.osError(), c.error);
            // The message is made from the exception being handled, so this has to stay inside the
            // catch block.
            EXPECT_EQ(localizedOperationError(AppStrings(), std::current_exception()),
                      AppStrings().t(c.message));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the disk's error: " << e.what();
        }
        // The full disk should hold "impreso.pdf" and "relleno", the read-only one nothing. The
        // sort matches the listing, which is ordered by name.
        QStringList expected = c.fill ? QStringList{QStringLiteral("relleno")} : QStringList();
        if (c.earlierPrint) expected << QStringLiteral("impreso.pdf");
        expected.sort();
        // Hidden entries are listed too, so a temporary file with a leading dot would also be
        // found.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected)
            << "nothing partial is left";
        if (c.earlierPrint) {
            QFile earlier(printed);
            ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
            EXPECT_EQ(earlier.readAll(), QByteArray("una impresión anterior"));
        }
    }
}

TEST(PrinterTest, CancelPrintsNothingAndADamagedFileFails) {
    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("roto.pdf"));
    writeFile(damaged, "%PDF-1.4 nothing else");
    DesktopPrinter cancelled([](QPrinter&, QWidget*) -> QCoro::Task<bool> { co_return false; });
    // The file is damaged on purpose: a cancelled dialog gives false, not an error about the
    // document.
    EXPECT_FALSE(runTask(cancelled.print(nullptr, {damaged, QStringLiteral("roto.pdf"), false})));

    const QString printed = dir.filePath(QStringLiteral("impreso.pdf"));
    DesktopPrinter accepting([printed](QPrinter& target, QWidget*) -> QCoro::Task<bool> {
        target.setOutputFormat(QPrinter::PdfFormat);
        target.setOutputFileName(printed);
        co_return true;
    });
    // The same damaged file once the dialog is accepted. The failure now belongs to the document
    // and so is a FormatError.
    EXPECT_THROW(runTask(accepting.print(nullptr, {damaged, QStringLiteral("roto.pdf"), false})), FormatError);
}

// Pages that carry their numbers as text, to tell which were printed and in what order.
void writeNumberedPdf(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        // A new page is begun only between two pages, because the painter already starts on the
        // first one. Starting one each time would put a blank page in front.
        if (page > 1) writer.newPage();
        painter.drawText(QPoint(50, 50), QStringLiteral("Pagina %1").arg(page));
    }
}

// The text of each page of a printed file, in order.
QStringList printedPages(const QString& path) {
    QStringList pages = runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).split(QChar(0x0c));
    // The form feed after the last page leaves an empty piece at the end of the split, which is
    // not a page. Only that one piece is dropped, so a blank page inside the document would still
    // be counted.
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
    for (QString& page : pages) page = page.trimmed();
    return pages;
}

// A file that cannot be opened reads as empty, so a missing output shows up in the comparison made
// with it.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt's own print dialog, as the desktop services show it over a screen: it opens with
// the document's pages as its range, a from–to range and a page list both print to a
// file just those pages, and the screen's window then says where the file went. (Qt
// refused every list, even "1", when not told the pages there are, and had no list for
// a file.)
TEST(PrinterTest, TheDialogOffersTheDocumentsPagesAndItsRangeOrListPrintsToAFile) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("tres.pdf"));
    writeNumberedPdf(source, 3);
    const QByteArray content = readAll(source);
    const pdf::Bytes bytes(content.begin(), content.end());
    QWidget window;
    window.resize(900, 700);
    // Shown because the dialog opens over this window and the message about the printed file
    // appears in it afterwards.
    window.show();
    struct Case {
        const char* name;
        QString list;  // empty: the from–to range below
        // For a list, a negative value means it is typed straight into the field without choosing
        // the list's button first; zero means the button is clicked.
        int from;
        int to;
        QStringList printed;
    };
    const Case cases[] = {
        {"from 2 to 3", QString(), 2, 3, {"Pagina 2", "Pagina 3"}},
        {"the list 1,3", QStringLiteral("1,3"), 0, 0, {"Pagina 1", "Pagina 3"}},
        {"the list 2", QStringLiteral("2"), 0, 0, {"Pagina 2"}},
        // Typed in without choosing the list first: the list, not the whole document.
        {"the list 3 typed", QStringLiteral("3"), -1, 0, {"Pagina 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                            QStringLiteral(".pdf"));
        int offeredTo = 0;
        int offeredMaximum = 0;
        QStringList refusals;
        // A refusal comes as a message box over the dialog, which stays open. The check
        // ends with the case.
        QTimer refusalCheck;
        refusalCheck.setSingleShot(true);
        QPointer<QPrintDialog> shown;
        // Collects the text of message boxes that are still open after Ok was pressed and closes
        // them. Without this, a refused range would leave the modal loop, and the test with it,
        // waiting for a click.
        QObject::connect(&refusalCheck, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    refusals << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
            // A refused dialog stays open, so it is rejected to let runTask() return. The test
            // then fails on its expectations instead of hanging.
            if (!refusals.isEmpty() && shown) shown->reject();
        });
        whenShown<QPrintDialog>([&](QPrintDialog* dialog) {
            auto* from = dialog->findChild<QSpinBox*>(QStringLiteral("from"));
            auto* to = dialog->findChild<QSpinBox*>(QStringLiteral("to"));
            if (!from || !to) {
                ADD_FAILURE() << "no page range in the dialog";
                // The dialog must be answered on this path too, or the print task below would not
                // end.
                dialog->reject();
                return;
            }
            // Read before anything is changed, so these are the values the dialog itself opened
            // with.
            offeredTo = to->value();
            offeredMaximum = to->maximum();
            dialog->findChild<QLineEdit*>(QStringLiteral("filename"))->setText(target);
            if (c.list.isEmpty()) {
                dialog->findChild<QRadioButton*>(QStringLiteral("printRange"))->click();
                from->setValue(c.from);
                to->setValue(c.to);
            } else {
                auto* list = dialog->findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
                auto* text = dialog->findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"));
                // Both are checked after the file name is set, since it is printing to a file that
                // must still allow a page list.
                if (!list->isEnabled() || !text->isEnabled()) {
                    ADD_FAILURE() << "no page list for a file";
                    dialog->reject();
                    return;
                }
                if (c.from < 0) {
                    // Real key events, because QLineEdit emits textEdited for typing but not for
                    // setText(). A dialog that switches to the list when someone types would not
                    // notice setText().
                    QTest::keyClicks(text, c.list);
                } else {
                    list->click();
                    text->setText(c.list);
                }
            }
            shown = dialog;
            // Started before Ok is clicked: a refusal opens a modal box inside that click, which
            // then does not return until the timer has closed the box.
            refusalCheck.start(500);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        PdfPrinter printer(PlatformServices::desktop().printer);
        // The print task runs the dialog and finishes the file, so the callback set up above acts
        // while this call is waiting.
        EXPECT_TRUE(runTask(printer.print(&window, bytes, false, QStringLiteral("tres.pdf"))));
        EXPECT_EQ(refusals, QStringList());
        EXPECT_EQ(offeredTo, 3) << "the range ends at the last page";
        EXPECT_EQ(offeredMaximum, 3);
        EXPECT_EQ(printedPages(target), c.printed);
        // The message must name the whole path of this case's file; each case has its own name, so
        // an earlier message does not match.
        EXPECT_TRUE(testing::waitUntil([&] { return SnackBarHost::of(&window).currentText().contains(target); }))
            << SnackBarHost::of(&window).currentText().toStdString();
        // Takes the message away before the next case opens its dialog over the same window.
        SnackBarHost::of(&window).hideCurrent();
    }
}

// A list that names a page beyond the document (all of them, or one among others) is
// refused in the dialog, in the user's language, and the dialog stays open for a better
// one; the list's choice is labelled in that language too.
TEST(PrinterTest, AListBeyondTheDocumentIsRefusedInTheDialog) {
    // With three pages, "7-9" lies wholly outside, "1,7" mixes a valid page with an invalid one,
    // and "2-4" starts inside but runs past the end. Each must be refused whole and not trimmed to
    // the pages that exist.
    for (const QString& pages : {QStringLiteral("7-9"), QStringLiteral("1,7"), QStringLiteral("2-4")}) {
        SCOPED_TRACE(pages.toStdString());
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("tres.pdf"));
        writeNumberedPdf(source, 3);
        const QString target = dir.filePath(QStringLiteral("impreso.pdf"));
        QWidget window;
        window.show();
        QString refusal;
        QString listLabel;
        bool stayedOpen = false;
        QPointer<QPrintDialog> shown;
        QTimer check;
        check.setSingleShot(true);
        QObject::connect(&check, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    refusal = box->text();
                    box->done(QMessageBox::Ok);
                }
            }
            // Read after the message box is closed and before the dialog is rejected, the one
            // moment that shows whether the refusal left the dialog open.
            stayedOpen = shown && shown->isVisible();
            // Gives up in the user's place, so that the print task can end, with false as its
            // answer.
            if (shown) shown->reject();
        });
        whenShown<QPrintDialog>([&](QPrintDialog* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("filename"))->setText(target);
            auto* list = dialog->findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
            listLabel = list->text();
            list->click();
            dialog->findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"))->setText(pages);
            shown = dialog;
            // The timer has to be running before the click, which blocks in the refusal's message
            // box until the timer closes it.
            check.start(500);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        const QByteArray content = readAll(source);
        PdfPrinter printer(PlatformServices::desktop().printer);
        EXPECT_FALSE(runTask(printer.print(&window, pdf::Bytes(content.begin(), content.end()), false,
                                           QStringLiteral("tres.pdf"))));
        EXPECT_TRUE(stayedOpen);
        // The message names the number of pages in the document: {count} becomes 3 whichever list
        // was refused.
        EXPECT_EQ(refusal,
                  tr(&window, "reader.printPagesInvalid").replace(QStringLiteral("{count}"), QStringLiteral("3")));
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_EQ(listLabel, tr(&window, "reader.printPageList"));
        // Rules out a label that is just the bare key, which the line above would accept if the
        // lookup gave the key back on both sides.
        EXPECT_NE(listLabel, QStringLiteral("reader.printPageList"));
    }
}

// "Reverse" in the dialog: the pages go to a file last first, the chosen ones only.
TEST(PrinterTest, PrintToFileKeepsTheReverseOrder) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("tres.pdf"));
    writeNumberedPdf(source, 3);
    struct Case {
        const char* name;
        QString ranges;
        bool prepared;
        QStringList printed;
    };
    // Reversal applies to the pages chosen: the list 1,3 prints as 3 and then 1. Prepared sheets
    // must be reversed like any other document.
    const Case cases[] = {
        {"every page", QString(), false, {"Pagina 3", "Pagina 2", "Pagina 1"}},
        {"prepared sheets, every page", QString(), true, {"Pagina 3", "Pagina 2", "Pagina 1"}},
        {"the list 1,3", QStringLiteral("1,3"), false, {"Pagina 3", "Pagina 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString printed = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                             QStringLiteral(".pdf"));
        DesktopPrinter printer(choosing([&](QPrinter& target) {
                                   target.setOutputFormat(QPrinter::PdfFormat);
                                   target.setOutputFileName(printed);
                                   target.setPageOrder(QPrinter::LastPageFirst);
                                   if (!c.ranges.isEmpty()) {
                                       target.setPrintRange(QPrinter::PageRange);
                                       target.setPageRanges(QPageRanges::fromString(c.ranges));
                                   }
                               }),
                               QString());
        PrintRequest request{source, QStringLiteral("tres.pdf"), false};
        // Set on its own after the request is built, so the other requests in these tests keep the
        // default.
        request.preparedSheets = c.prepared;
        EXPECT_TRUE(runTask(printer.print(nullptr, request)));
        EXPECT_EQ(printedPages(printed), c.printed);
    }
}

// Copies asked for a file are pages in it: whole sets one after another when collated,
// else each page its copies in a row; with a list or in reverse as well.
TEST(PrinterTest, PrintToFileWritesTheCopiesAsked) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("tres.pdf"));
    writeNumberedPdf(source, 3);
    struct Case {
        const char* name;
        int copies;
        bool collate;
        QString ranges;
        bool reverse;
        QStringList printed;
    };
    // Two collated copies of three pages run 1 2 3 1 2 3, and uncollated 1 1 2 2 3 3. Three sets
    // of the list 1,3 make six pages. Pages 2-3 reversed with two copies each give 3 3 2 2: the
    // order is turned round first and each page is then repeated in place.
    const Case cases[] = {
        {"two sets", 2, true, QString(), false,
         {"Pagina 1", "Pagina 2", "Pagina 3", "Pagina 1", "Pagina 2", "Pagina 3"}},
        {"two of each", 2, false, QString(), false,
         {"Pagina 1", "Pagina 1", "Pagina 2", "Pagina 2", "Pagina 3", "Pagina 3"}},
        {"the list 1,3 three times", 3, true, QStringLiteral("1,3"), false,
         {"Pagina 1", "Pagina 3", "Pagina 1", "Pagina 3", "Pagina 1", "Pagina 3"}},
        {"reversed, two of each", 2, false, QStringLiteral("2-3"), true,
         {"Pagina 3", "Pagina 3", "Pagina 2", "Pagina 2"}},
        {"one copy", 1, true, QString(), false, {"Pagina 1", "Pagina 2", "Pagina 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString printed = dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                             QStringLiteral(".pdf"));
        DesktopPrinter printer(choosing([&](QPrinter& target) {
                                   target.setOutputFormat(QPrinter::PdfFormat);
                                   target.setOutputFileName(printed);
                                   // The copy count and the collation are set on the printer, as
                                   // the dialog would do it. The resulting file must hold the
                                   // repeated pages itself, since no print queue comes after it.
                                   target.setCopyCount(c.copies);
                                   target.setCollateCopies(c.collate);
                                   if (c.reverse) target.setPageOrder(QPrinter::LastPageFirst);
                                   if (!c.ranges.isEmpty()) {
                                       target.setPrintRange(QPrinter::PageRange);
                                       target.setPageRanges(QPageRanges::fromString(c.ranges));
                                   }
                               }),
                               QString());
        PrintRequest request{source, QStringLiteral("tres.pdf"), false};
        EXPECT_TRUE(runTask(printer.print(nullptr, request)));
        EXPECT_EQ(printedPages(printed), c.printed);
    }
}

// Without a print system taking the PDF, "reverse" still prints the last page first.
TEST(PrinterTest, WithoutAPrintSystemTheReverseOrderIsKept) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("fuente.pdf"));
    writeTwoPagePdf(source);
    const QString printed = dir.filePath(QStringLiteral("impreso.pdf"));
    QPrinter target(QPrinter::HighResolution);
    target.setOutputFormat(QPrinter::PdfFormat);
    target.setOutputFileName(printed);
    target.setResolution(72);
    target.setPageOrder(QPrinter::LastPageFirst);
    DesktopPrinter::_renderPages(&target, source, false);
    // With no page limits the tool writes each page, p-1.png and p-2.png, numbered in the order in
    // which they were printed.
    runTool(QStringLiteral("pdftoppm"), {"-r", "30", "-png", printed, dir.filePath("p")});
    const QImage first(dir.filePath(QStringLiteral("p-1.png")));
    const QImage second(dir.filePath(QStringLiteral("p-2.png")));
    ASSERT_FALSE(first.isNull() || second.isNull());
    // The second page has only a small "2" near a corner, so its middle is white. The dark middle
    // must then turn up in the other image.
    EXPECT_GT(qGray(first.pixel(first.width() / 2, first.height() / 2)), 200) << "the empty second page first";
    EXPECT_LT(qGray(second.pixel(second.width() / 2, second.height() / 2)), 60) << "the square's page last";
}

// What the printer's wipe seam saw: each released copy's size and whether it was all zeros.
struct ReleasedCopies {
    ReleasedCopies() {
        // The hook is static and holds `this`, so one recorder at a time can be in place and it
        // must not be moved while it is.
        DesktopPrinter::_setCopyReleased([this](const std::uint8_t* data, std::size_t size) {
            bool zero = true;
            // A single byte other than zero turns the flag false for good. An empty copy counts as
            // zeroed.
            for (std::size_t at = 0; at < size; ++at) zero = zero && data[at] == 0;
            seen.push_back({size, zero});
        });
    }
    // The hook would outlive this object, so an empty function replaces it before `seen` is gone.
    ~ReleasedCopies() { DesktopPrinter::_setCopyReleased({}); }
    struct Copy {
        std::size_t size;
        bool zero;
    };
    std::vector<Copy> seen;
};

// The Vault prints through here: no copy of the document this code reads or makes
// keeps its bytes once done, whether printing worked or failed.
TEST(PrinterTest, EveryCopyOfThePdfIsZeroFilledOnEveryPath) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("fuente.pdf"));
    writeTwoPagePdf(source);
    // Tells the copy of the whole file from the copy of the chosen pages, whose size differs from
    // case to case.
    const auto sourceSize = static_cast<std::size_t>(QFileInfo(source).size());
    const QString damaged = dir.filePath(QStringLiteral("roto.pdf"));
    writeFile(damaged, "%PDF-1.4 nothing else");
    const QString submit = dir.filePath(QStringLiteral("lp"));
    writeFile(submit, QByteArrayLiteral("#!/bin/sh\nexit 0\n"));
    QFile::setPermissions(submit, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    enum class Way { toFile, toQueue };
    struct Case {
        const char* name;
        Way way;
        QString path;
        QString destination;  // for a file
        QString ranges;
        bool prepared;
        bool fails;
        // The copies released: the chosen pages' copy when pages were taken out, then
        // the file as read.
        std::size_t copies;
    };
    // The folder does not exist, so the failure comes at the writing step, after the file was read
    // and the pages were taken out.
    const QString missingFolder = dir.filePath(QStringLiteral("no-existe/impreso.pdf"));
    // Reading the file makes one copy, and taking pages out of it makes another. "file, page 2"
    // therefore releases two, and so does the unwritable destination, although nothing gets
    // written. A damaged file fails after the single copy that was read.
    const Case cases[] = {
        {"file, every page", Way::toFile, source, dir.filePath("a.pdf"), QString(), false, false, 1},
        {"file, page 2", Way::toFile, source, dir.filePath("b.pdf"), QStringLiteral("2"), false, false, 2},
        {"file, prepared sheets", Way::toFile, source, dir.filePath("c.pdf"), QString(), true, false, 1},
        {"file, prepared, page 1", Way::toFile, source, dir.filePath("d.pdf"), QStringLiteral("1"), true, false, 2},
        {"file, unwritable", Way::toFile, source, missingFolder, QStringLiteral("2"), false, true, 2},
        {"file, damaged", Way::toFile, damaged, dir.filePath("e.pdf"), QString(), false, true, 1},
        {"queue", Way::toQueue, source, QString(), QString(), false, false, 1},
        {"queue, damaged", Way::toQueue, damaged, QString(), QString(), false, true, 1},
        // The print step made and opened the sheets: the queue gets the file unread.
        {"queue, prepared sheets", Way::toQueue, source, QString(), QString(), true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so copies are not carried over. Its destructor clears the hook
        // before the next case installs its own.
        ReleasedCopies released;
        bool failed = false;
        try {
            if (c.way == Way::toFile) {
                DesktopPrinter printer(choosing([&](QPrinter& target) {
                                           target.setOutputFormat(QPrinter::PdfFormat);
                                           target.setOutputFileName(c.destination);
                                           if (!c.ranges.isEmpty()) {
                                               target.setPrintRange(QPrinter::PageRange);
                                               target.setPageRanges(QPageRanges::fromString(c.ranges));
                                           }
                                       }),
                                       QString());
                PrintRequest request{c.path, QStringLiteral("fuente.pdf"), false};
                request.preparedSheets = c.prepared;
                runTask(printer.print(nullptr, request));
            } else {
                // Calls the queue step directly with the harmless script as the job command, so no
                // print dialog or real print system is involved.
                DesktopPrinter::_queueJob(submit, c.path, QStringLiteral("fuente.pdf"), PrintJobChoices(), c.prepared);
            }
        } catch (const AppError&) {
            // Noted instead of being checked on the spot, because the copies have to be examined
            // whether or not the print worked.
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        // Has to stop the test on a mismatch, since the checks below take the first and last
        // elements and rely on there being as many as the case says.
        ASSERT_EQ(released.seen.size(), c.copies);
        for (const ReleasedCopies::Copy& copy : released.seen) EXPECT_TRUE(copy.zero) << copy.size;
        // The known size is that of the intact file, so the damaged one is left out.
        if (c.copies > 0 && c.path == source) {
            // The copy of the whole file is released last, after any copy made from it.
            EXPECT_EQ(released.seen.back().size, sourceSize) << "the file as read";
        }
        if (c.copies > 1) {
            // Copies of chosen pages come first. A size above zero shows that the hook saw real
            // content and not an empty buffer, which would pass the zero check by itself.
            EXPECT_GT(released.seen.front().size, 0u) << "the chosen pages";
        }
    }
}

TEST(AppLifecycleTest, ReportsChangesOnceAndDetachedIsFinal) {
    AppLifecycle lifecycle;
    std::vector<AppLifecycleState> seen;
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged, [&](AppLifecycleState state) { seen.push_back(state); });
    lifecycle.setState(AppLifecycleState::inactive);
    // Setting the state it already has sends no signal.
    lifecycle.setState(AppLifecycleState::inactive);
    lifecycle.setState(AppLifecycleState::resumed);
    lifecycle.setState(AppLifecycleState::detached);
    // Comes after detached and is ignored, so five calls give three signals and the state stays
    // detached.
    lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_EQ(seen, (std::vector<AppLifecycleState>{AppLifecycleState::inactive, AppLifecycleState::resumed,
                                                    AppLifecycleState::detached}));
    EXPECT_EQ(lifecycle.state(), AppLifecycleState::detached);
}

TEST(AppLifecycleTest, HiddenMainWindowIsHidden) {
    AppLifecycle lifecycle;
    QWidget window;
    window.show();
    // The window is already on screen when watching starts, so the hide() that follows is the
    // change being observed.
    lifecycle.watchMainWindow(&window);
    window.hide();
    // Can be read without draining events, because Qt delivers the hide event while hide() is
    // still running.
    EXPECT_EQ(lifecycle.state(), AppLifecycleState::hidden);
    EXPECT_STREQ(appLifecycleStateName(lifecycle.state()), "hidden");
}

}  // namespace
}  // namespace quorvel
