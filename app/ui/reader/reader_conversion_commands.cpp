/*
 * Ties a document page to its conversions object and publishes the conversions as workspace
 * commands. A command receives the page, finds or creates the object among the page's children,
 * and returns the task that runs there. The object knows the page only through hooks, which hold a
 * guarded pointer because a conversion can resume after the page is gone.
 */
#include "app/ui/reader/reader_conversion_commands.h"

#include <QPointer>

#include "app/ui/reader/reader_conversions.h"
#include "app/ui/reader/reader_document_page.h"

namespace quorvel {

ReaderConversions& conversionsOf(ReaderDocumentPage& page, OfficeBackendFactory officeBackend) {
    // The page's direct children serve as the store. Once the object exists, the `officeBackend`
    // passed in is ignored: the first call decides it.
    if (auto* existing = page.findChild<ReaderConversions*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
    QPointer<ReaderDocumentPage> held(&page);
    ReaderConversionHooks hooks;
    hooks.sourcePath = [held] { return held ? held->_sourcePath() : QString(); };
    hooks.documentName = [held] { return held ? held->_document().name() : QString(); };
    hooks.showError = [held](std::exception_ptr error) {
        if (held) held->_showError(std::move(error));
    };
    hooks.showMessage = [held](QString text) {
        if (held) held->showMessage(text);
    };
    hooks.openPreviews = [held](std::vector<std::shared_ptr<MacOSPdfPreview>> previews) -> QCoro::Task<void> {
        // Unlike the other hooks, this one fails when the page is gone, so `stageAndOpen` disposes
        // of the preview nobody took.
        if (!held) throw std::logic_error("the reader tab is gone");
        auto opening = held->_openPreviewsInWorkspace(std::move(previews));
        co_await opening;
    };
    hooks.busy = [held] { return held && held->_fileBusy(); };
    hooks.stateChanged = [held](bool exporting, std::optional<QString> progress, std::optional<QString> word) {
        if (held) held->_setExportState(exporting, std::move(progress), std::move(word));
    };
    hooks.officeBackend = std::move(officeBackend);
    // The page is the parent and deletes the object, so the returned reference must not outlive
    // the page.
    return *new ReaderConversions(&page, std::move(hooks));
}

void addConversionCommands(ReaderExternalCommands& commands, OfficeBackendFactory officeBackend) {
    const auto on = [officeBackend](ReaderDocumentPage& page) -> ReaderConversions& {
        return conversionsOf(page, officeBackend);
    };
    commands.openPdfInWord = [on](ReaderDocumentPage& page) { return on(page)._openPdfInWord(); };
    commands.exportOffice = [on](ReaderDocumentPage& page) { return on(page)._exportOffice(); };
    commands.convertWordInput = [on](ReaderDocumentPage& page) {
        return on(page)._convertOfficeInput(QStringLiteral("docx"));
    };
    commands.exportImages = [on](ReaderDocumentPage& page, QString format) { return on(page)._exportImages(format); };
    commands.convertImagesInput = [on](ReaderDocumentPage& page, QStringList extensions) {
        return on(page)._convertImagesInput(extensions);
    };
}

}  // namespace quorvel
