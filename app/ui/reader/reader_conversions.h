#pragma once
// The conversions a reader tab offers on the document it shows: PDF to Excel with a
// preview of the tables before saving, PDF to Word opened with the desktop's handler,
// Word and images to PDF opened as new view-only tabs, and PDF to a ZIP of page
// images with a preview. One object per document tab; the tab hands it what it knows
// (`ReaderConversionHooks`) and shows its state (exporting, the progress message of
// its overlay, the Word status).

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/conversion/office_to_pdf.h"
#include "app/conversion/pdf_to_xlsx.h"
#include "app/core/clock.h"
#include "app/platform/macos_document_open.h"

class QWidget;

namespace quorvel {

class ClockTimer;

struct ReaderConversionHooks {
    // The file the tab shows (the staged draft, else the preview, else the library copy).
    std::function<QString()> sourcePath;
    // The document's name as the user knows it.
    std::function<QString()> documentName;
    // "reader.cannotComplete" with the localized failure.
    std::function<void(std::exception_ptr)> showError;
    // A short message at the bottom of the screen.
    std::function<void(QString)> showMessage;
    // Opens staged previews as new tabs of the workspace; takes them.
    std::function<QCoro::Task<void>(std::vector<std::shared_ptr<MacOSPdfPreview>>)> openPreviews;
    // Another long operation of the tab runs (none: never).
    std::function<bool()> busy;
    // Mirrors the exporting flag and the two progress texts into the tab (may be none).
    std::function<void(bool exporting, std::optional<QString> progress, std::optional<QString> wordProgress)>
        stateChanged;
    OfficeBackendFactory officeBackend = platformOfficeBackend;
};

// The text key of the Word command's last step: Word opening the document on
// Windows; elsewhere the desktop's opener is handed it.
#ifdef Q_OS_WIN
inline constexpr const char* kOpeningWordStep = "reader.openingWord";
#else
inline constexpr const char* kOpeningWordStep = "reader.handingWordToDesktop";
#endif

class ReaderConversions : public QObject {
    Q_OBJECT

public:
    static constexpr Milliseconds kWordRepeatWindow{10'000};
    static constexpr std::int64_t kWordPreviewMaximumAgeSeconds = 2'592'000;  // 30 days

    // `page` is the tab's page: the parent of the dialogs and the owner of this object.
    ReaderConversions(QWidget* page, ReaderConversionHooks hooks);
    ~ReaderConversions() override;

    bool exporting() const { return exporting_; }
    const std::optional<QString>& progressMessage() const { return progressMessage_; }
    const std::optional<QString>& wordProgressMessage() const { return wordProgressMessage_; }

    QCoro::Task<void> _exportOffice();
    QCoro::Task<bool> _showExcelPreview(std::vector<PdfPageTable> tables, QString suggestedName, QString convertedPath);
    QCoro::Task<bool> _saveConvertedFile(QString extension, QString suggestedName, QString convertedPath,
                                         QString typeLabel);
    QCoro::Task<void> _openPdfInWord();
    QCoro::Task<QString> _prepareWordPreview(QString sourcePath);
    QCoro::Task<void> _convertOfficeInput(QString format);
    QCoro::Task<void> _exportImages(QString format);
    QCoro::Task<bool> _showImagePreview(QString zipPath, QString formatLabel, QString suggestedName);
    QCoro::Task<void> _convertImagesInput(QStringList extensions);

signals:
    // After any change of the three states above.
    void changed();

private:
    void setState(bool exporting, std::optional<QString> progress);
    void setWordProgress(std::optional<QString> message);
    void announce();
    // A command may start: nothing of this object runs and the tab is not busy.
    bool mayStart() const;
    // The document's name made safe, without its extension.
    QString documentSafeName() const;
    QCoro::Task<void> stageAndOpen(QString path, std::optional<QString> displayName);

    QPointer<QWidget> page_;
    ReaderConversionHooks hooks_;
    Clock& clock_;
    bool exporting_ = false;
    std::optional<QString> progressMessage_;
    std::optional<QString> wordProgressMessage_;
    std::optional<Milliseconds> lastWordOpenAt_;
    // What the page says for ten seconds after a document was opened: that Word is
    // opening it, or to which program the desktop handed it.
    QString wordOpenedMessage_;
    ClockTimer* wordOpenTimer_;
};

}  // namespace quorvel
