/*
 * Runs one reader tab: it shows a PDF through an adapter and its viewer, stages edits as temporary
 * draft files, and saves or discards them. An edit writes a new draft, state_.pendingDraft then
 * points at it, and the viewer is rebuilt, because the path to show is worked out afresh from that
 * state. Long operations are coroutines that raise a flag in state_, redraw, wait, and lower it
 * again. The tab can be closed during such a wait, so code that goes on to use the tab afterwards
 * first tests a QPointer to it and often removed_ too. Tools and workspace actions come in as
 * callbacks, many of them optional.
 */
#include "app/ui/reader/reader_document_page.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/data/document_repository.h"
#include "app/data/library_preview_save.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/reader/reader_conversions.h"
#include "app/ui/reader/reader_page.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/snack_bar.h"
#include "app/viewer/pdf_viewer_widget.h"

namespace quorvel {

namespace {

}  // namespace

// A null `commands` becomes an empty set, so later code can dereference commands_ freely and has
// to test only the single function it wants to call. The adapter is created before _buildViewer(),
// which asks it for the viewer widget.
ReaderDocumentPage::ReaderDocumentPage(DocumentRepository& repository, Tab tab, Callbacks callbacks,
                                       std::shared_ptr<const ReaderExternalCommands> commands, QWidget* parent)
    : QWidget(parent),
      repository_(repository),
      tab_(std::move(tab)),
      callbacks_(std::move(callbacks)),
      commands_(commands ? std::move(commands) : std::make_shared<ReaderExternalCommands>()) {
    setObjectName(QStringLiteral("readerDocumentPage"));
    buildLayout();
    reader_ = new PdfReaderAdapter({}, nullptr, this);
    connect(reader_, &PdfReaderAdapter::changed, this, &ReaderDocumentPage::_refresh);
    _buildViewer();
    connect(&repository_, &DocumentRepository::changed, this, &ReaderDocumentPage::redraw);
    // The Word conversion starts without waiting for the viewer.
    if (tab_.initialTool == ReaderTool::pdfToWord) {
        // Set before the timer is queued, so that _refresh() does not start the same tool a second
        // time when the document finishes loading.
        state_.initialToolStarted = true;
        QPointer<ReaderDocumentPage> self(this);
        // The zero delay lets the constructor return first; the tool then runs from the event
        // loop. If the tab is not on screen at that moment the tool is skipped, and the flag above
        // keeps it from being started later.
        QTimer::singleShot(0, this, [self] {
            if (self && self->onScreen()) self->_runInitialTool(ReaderTool::pdfToWord);
        });
    }
    redraw();
}

ReaderDocumentPage::~ReaderDocumentPage() {
    dispose();
}

// May be called before destruction; the destructor's own call then returns at once. After it,
// removed_ makes redraws, reloads and error messages do nothing, so a coroutine that resumes late
// cannot touch the viewer through them.
void ReaderDocumentPage::dispose() {
    if (removed_) return;
    removed_ = true;
    // A draft nobody saved is not kept.
    if (state_.pendingDraft) QFile::remove(*state_.pendingDraft);
    state_.pendingDraft.reset();
    if (reader_) {
        // Disconnected first, so that a change signalled while the adapter shuts down does not
        // reach _refresh().
        disconnect(reader_, nullptr, this, nullptr);
        reader_->dispose();
    }
}

void ReaderDocumentPage::setActive(bool active) {
    active_ = active;
}

// Looks the document up by id on each call, so a change in the repository, such as a new name, is
// seen here. A preview, or an id the repository no longer lists, gets the copy the tab was opened
// with.
LibraryDocument ReaderDocumentPage::_document() const {
    if (!tab_.preview) {
        for (const LibraryDocument& document : repository_.documents())
            if (document.id() == tab_.document.id()) return document;
    }
    return tab_.document;
}

// The order matters: a staged draft hides both the preview and the library file, so the viewer and
// the next edit work on the latest staged result.
QString ReaderDocumentPage::_sourcePath() const {
    if (state_.pendingDraft) return *state_.pendingDraft;
    if (tab_.preview) return tab_.preview->path();
    return repository_.documentPath(tab_.document);
}

// A pending name counts only while a draft is staged; otherwise the document's own name is shown.
QString ReaderDocumentPage::tabName() const {
    if (state_.pendingDraft && state_.pendingName) return *state_.pendingName;
    return _document().name();
}

// Cuts only at the last dot, and not when it is the first character: "informe.v2.pdf" gives
// "informe.v2", while ".pdf" and "informe" come back unchanged.
QString ReaderDocumentPage::baseName() const {
    const QString name = _document().name();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Gathers a fresh snapshot for the rules that enable controls. Without a live adapter the viewer's
// values keep the defaults of ReaderConditions, while the flags of the tab are still filled in.
ReaderConditions ReaderDocumentPage::conditions() const {
    ReaderConditions c;
    if (reader_ && !reader_->isDisposed()) {
        c.pageCount = reader_->pageCount();
        c.loadFailed = reader_->loadFailed();
        c.currentPageNumber = reader_->currentPageNumber();
        c.hasSelectedText = reader_->hasSelectedText();
        c.matchCount = reader_->matchCount();
        c.hasHighlightTarget = reader_->currentHighlightTarget().has_value();
    }
    c.savingEdit = state_.savingEdit;
    c.fileOperationRunning = state_.fileOperationRunning;
    c.exporting = state_.exporting;
    c.printing = state_.printing;
    c.movingMark = state_.movingMark;
    c.textEditMode = state_.textEditMode;
    c.startingTextEdit = state_.startingTextEdit;
    c.committingText = state_.committingText;
    c.placementOpen = state_.placementOpen;
    c.movingDocument = state_.movingDocument;
    c.libraryAccessible = repository_.isAccessible();
    c.isPreview = tab_.preview != nullptr;
    return c;
}

bool ReaderDocumentPage::controlEnabled(ReaderControl control) const {
    return readerControlAllowed(control, conditions());
}

std::optional<QString> ReaderDocumentPage::_activeProgressMessage() const {
    if (state_.progressMessage) return state_.progressMessage;
    // The Word command's steps cover the page; what it says once the document was
    // opened (Word opening it, the program the desktop handed it to) does not.
    if (state_.exporting && state_.wordProgressMessage) {
        // The step is recognised by comparing translated texts, so a new Word step that should
        // cover the page needs its key in this list. A text that matches none of them gives no
        // overlay.
        for (const char* step : {"reader.convertingPdfWord", "reader.creatingWord", kOpeningWordStep})
            if (*state_.wordProgressMessage == quorvel::tr(this, step)) return state_.wordProgressMessage;
    }
    return std::nullopt;
}

// Builds a viewer for whatever _sourcePath() returns now, so state_.pendingDraft must be up to
// date before the call. If the path cannot be had, it stays empty and the viewer is still built.
void ReaderDocumentPage::_buildViewer() {
    QString path;
    try {
        path = _sourcePath();
    } catch (...) {
        // The library closed: the viewer shows its failure.
    }
    QPointer<ReaderDocumentPage> self(this);
    PdfReaderAdapter::TapHandler onTap = [](const PdfPageTap&) { return false; };
    // The command is copied into the closure, which checks the tab on each tap. Without a command,
    // or once the tab is disposed, a tap answers false.
    if (auto tap = commands_->pageTap)
        onTap = [self, tap](const PdfPageTap& pageTap) { return self && !self->removed_ && tap(*self, pageTap); };
    PdfPageOverlaysBuilder overlays;
    if (auto layers = commands_->pageOverlays) {
        overlays = [self, layers](const QRectF& area, const PdfViewerPage& page) {
            if (!self || self->removed_) return std::vector<PdfPageOverlayLayer>();
            return layers(*self, area, page);
        };
    }
    // The edit mode is passed as a function, so the viewer can ask for the current value and need
    // not be rebuilt when the mode changes.
    QWidget* built = reader_->viewer(
        path, std::move(onTap), std::move(overlays), [self] { return self && self->state_.textEditMode; },
        viewerHolder_);
    built->setObjectName(QStringLiteral("reader-viewer"));
    viewerHolder_->layout()->addWidget(built);
    viewer_ = built;
}

void ReaderDocumentPage::_updateOverlays() {
    if (auto* viewer = qobject_cast<PdfViewerWidget*>(viewer_.data())) viewer->updateOverlays();
}

// Replaces the adapter and the viewer instead of reloading them in place. The view state and the
// search text are read from the old adapter before reader_ is overwritten, then given to the new
// one.
void ReaderDocumentPage::_reloadViewer(bool fitPage) {
    if (removed_) return;
    PdfReaderAdapterOptions options;
    options.restoreView = reader_ ? reader_->viewState() : std::nullopt;
    options.fitPageOnRestore = fitPage;
    QPointer<PdfReaderAdapter> old = reader_;
    QPointer<QWidget> oldViewer = viewer_;
    const QString query = old ? old->searchQuery() : QString();
    reader_ = new PdfReaderAdapter(options, nullptr, this);
    connect(reader_, &PdfReaderAdapter::changed, this, &ReaderDocumentPage::_refresh);
    // The old adapter lives on until the timer below fires; a late signal from it would otherwise
    // run _refresh() against the new reader_.
    if (old) disconnect(old, nullptr, this, nullptr);
    if (oldViewer) oldViewer->hide();
    _buildViewer();
    if (!query.isEmpty()) reader_->search(query);
    redraw();
    // The old viewer may still finish its frame.
    QTimer::singleShot(0, this, [old, oldViewer] {
        if (old) {
            old->dispose();
            old->deleteLater();
        }
        if (oldViewer) oldViewer->deleteLater();
    });
}

void ReaderDocumentPage::_refresh() {
    if (removed_) return;
    redraw();
    // The adapter can report many changes, but the tool starts only once, at the first one that
    // finds the document loaded. The flag is set before the timer is queued because further
    // changes may arrive before it fires.
    if (!state_.initialToolStarted && reader_->isLoaded() && tab_.initialTool) {
        state_.initialToolStarted = true;
        const ReaderTool tool = *tab_.initialTool;
        QPointer<ReaderDocumentPage> self(this);
        QTimer::singleShot(0, this, [self, tool] {
            if (self && self->onScreen()) self->_runInitialTool(tool);
        });
    }
}

void ReaderDocumentPage::redraw() {
    if (removed_) return;
    updateControls();
    emit redrawn();
}

namespace {

// The messages of a tab show on its workspace.
QWidget* messageScreen(QWidget* page) {
    // The walk goes on to the topmost parent, so with nested reader pages the outermost one wins.
    // A page outside any ReaderPage shows its messages on itself.
    QWidget* screen = page;
    for (QWidget* above = page->parentWidget(); above; above = above->parentWidget())
        if (qobject_cast<ReaderPage*>(above)) screen = above;
    return screen;
}

}  // namespace

void ReaderDocumentPage::showMessage(const QString& text) {
    SnackBarHost::of(messageScreen(this)).show(text);
}

void ReaderDocumentPage::hideMessage() {
    SnackBarHost::of(messageScreen(this)).hideCurrent();
}

// A ReaderNotice already carries text for the user and is shown as it is; any other exception is
// turned into a localized message. Nothing is shown for a null error or a disposed tab.
void ReaderDocumentPage::_showError(std::exception_ptr error) {
    if (removed_ || !error) return;
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const ReaderNotice& notice) {
        message = notice.text();
    } catch (...) {
        message = localizedOperationError(AppStrings::of(this), error);
    }
    // A failure says what to do next: it stays until it can be read.
    const QString text = trArgs(this, "reader.cannotComplete", {{QStringLiteral("message"), message}});
    SnackBarHost::of(messageScreen(this)).show(text, SnackBarHost::readingTime(text));
}

// Starts a command without making the caller wait, and shows its failure if the tab still exists.
void ReaderDocumentPage::startCommand(std::function<QCoro::Task<void>()> command) {
    QPointer<ReaderDocumentPage> self(this);
    // This lambda captures nothing on purpose. Its closure is a temporary that dies at the end of
    // the statement, whereas parameters are kept in the coroutine's frame, so `run` and whatever
    // it captured last until the command ends.
    [](std::function<QCoro::Task<void>()> run, QPointer<ReaderDocumentPage> page) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            auto running = run();
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && page) page->_showError(failure);
    }(std::move(command), self);
}

// An unset command is ignored. The lambda is a coroutine that reads its captures after it has been
// suspended, which works because startCommand() keeps the closure until it finishes.
void ReaderDocumentPage::runExternal(const ReaderExternalCommands::Command& command) {
    if (!command) return;
    QPointer<ReaderDocumentPage> self(this);
    startCommand([self, command]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = command(*self);
        co_await running;
    });
}

void ReaderDocumentPage::_runInitialTool(ReaderTool tool) {
    switch (tool) {
        case ReaderTool::split: member(&ReaderDocumentPage::_splitPdf)(); break;
        case ReaderTool::compress: member(&ReaderDocumentPage::_compressPdf)(); break;
        case ReaderTool::watermark: member(&ReaderDocumentPage::_watermarkPdf)(); break;
        case ReaderTool::rotate: member(&ReaderDocumentPage::_rotatePdf)(); break;
        case ReaderTool::pdfToWord: runExternal(commands_->openPdfInWord); break;
        case ReaderTool::pdfToExcel: runExternal(commands_->exportOffice); break;
        case ReaderTool::edit: runExternal(commands_->chooseEditAction); break;
        case ReaderTool::sign: runExternal(commands_->sign); break;
        case ReaderTool::pdfToJpg:
        case ReaderTool::pdfToPng:
            // pageImages() may return an empty function; then the tool does nothing.
            if (auto run = pageImages(tool == ReaderTool::pdfToJpg ? QStringLiteral("jpg") : QStringLiteral("png")))
                run();
            break;
    }
}

// Replaces all three values together, so an empty text clears the one shown before.
void ReaderDocumentPage::_setExportState(bool exporting, std::optional<QString> progressMessage,
                                         std::optional<QString> wordProgressMessage) {
    state_.exporting = exporting;
    state_.progressMessage = std::move(progressMessage);
    state_.wordProgressMessage = std::move(wordProgressMessage);
    redraw();
}

QCoro::Task<void> ReaderDocumentPage::_openPreviewsInWorkspace(std::vector<std::shared_ptr<MacOSPdfPreview>> previews) {
    // Throws where _openDocumentsInWorkspace() quietly returns: a caller with previews to open
    // learns from the exception that no tab took them.
    if (!callbacks_.onOpenPreviews) throw std::logic_error("the reader tab has no workspace");
    // The callback's closure must outlive this tab while it runs.
    const auto open = callbacks_.onOpenPreviews;
    auto opening = open(std::move(previews));
    co_await opening;
}

QCoro::Task<void> ReaderDocumentPage::_openDocumentsInWorkspace(QList<LibraryDocument> documents) {
    if (!callbacks_.onOpenDocuments) co_return;
    // The callback's closure must outlive this tab while it runs.
    const auto open = callbacks_.onOpenDocuments;
    auto opening = open(std::move(documents));
    co_await opening;
}

// The timer has no context object, so the file is removed even when the tab is destroyed before it
// fires.
void ReaderDocumentPage::deleteFileLater(const QString& path) {
    // After the next frame, when the viewer that showed it has let go of it.
    QTimer::singleShot(0, [path] { QFile::remove(path); });
}

// ---- staged drafts ----

QCoro::Task<bool> ReaderDocumentPage::_stageMobileEdit(EditStep step, QString suggestedName, StageOptions options) {
    // A busy tab refuses the edit, with one exception: the caller allows placement and an open
    // placement or armed mark move is the only thing going on. With placementOpen and printing
    // both set, for example, the edit is still refused.
    if (_fileBusy()) {
        const bool onlyPlacement = (state_.movingMark || state_.placementOpen) && !state_.savingEdit &&
                                   !state_.fileOperationRunning && !state_.exporting && !state_.printing;
        if (!options.allowPlacement || !onlyPlacement) co_return false;
    }
    QPointer<ReaderDocumentPage> self(this);
    state_.savingEdit = true;
    state_.progressMessage = quorvel::tr(this, "reader.preparingEdit");
    redraw();
    const QString draft = QDir(getAppTemporaryDirectory())
                              .filePath(QStringLiteral("calvenore-borrador-%1.pdf")
                                            .arg(DateTime::nowMicrosecondsSinceEpoch()));
    std::exception_ptr failure;
    bool staged = false;
    try {
        // With a draft already staged this is that draft, so edits build on one another. The step
        // writes to a separate file, which leaves the earlier draft usable if it fails.
        const QString source = _sourcePath();
        auto editing = step(source, draft);
        co_await editing;
        // dispose() removes only the draft recorded in state_, and this one is not recorded yet,
        // so it has to be deleted here.
        if (!self || self->removed_) {
            QFile::remove(draft);
            co_return false;
        }
        const std::optional<QString> old = state_.pendingDraft;
        state_.pendingDraft = draft;
        // From here on the draft belongs to state_. A later failure, say in the reload, must not
        // delete the file that the tab now points to.
        staged = true;
        // The first edit's name is kept: staging a rotation and then a watermark still offers the
        // name suggested for the rotation.
        if (!state_.pendingName) state_.pendingName = suggestedName;
        _reloadViewer(options.fitPageAfterEdit);
        if (callbacks_.onChanged) callbacks_.onChanged();
        // Deleted only after the reload, and with a delay, because the old viewer may still be
        // reading it.
        if (old) deleteFileLater(*old);
        if (!options.quiet) showMessage(quorvel::tr(this, "reader.editReadyToSave"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (!staged) QFile::remove(draft);
        co_return false;
    }
    if (failure) {
        if (!staged) QFile::remove(draft);
        _showError(failure);
    }
    state_.savingEdit = false;
    state_.progressMessage.reset();
    redraw();
    // False does not always mean that nothing was staged: if the reload or the change callback
    // throws, the draft stays in place and the error is shown.
    co_return staged && !failure;
}

QCoro::Task<bool> ReaderDocumentPage::_savePendingEdits(bool destinationChosen, std::optional<QString> folderId,
                                                        std::optional<QString> name) {
    // Returns true only when the save went through. If the save itself throws, the draft and its
    // name remain staged and the user can try again.
    if (!state_.pendingDraft || _fileBusy()) co_return false;
    QPointer<ReaderDocumentPage> self(this);
    state_.fileOperationRunning = true;
    state_.progressMessage = quorvel::tr(this, "reader.savingEdit");
    redraw();
    const QString draft = *state_.pendingDraft;
    // The name given by the caller comes first, then the one suggested when staging, then one made
    // from the document: "informe.pdf" becomes "informe-editado.pdf".
    const QString saveName = name ? *name : state_.pendingName ? *state_.pendingName : baseName() + "-editado.pdf";
    std::exception_ptr failure;
    try {
        if (!tab_.preview) {
            LibraryEditCopyRequest request{destinationChosen, folderId, saveName, tab_.document.id(), draft};
            auto saving = saveLibraryEditCopy(repository_, std::move(request));
            const LibraryDocument saved = co_await saving;
            if (self && !self->removed_) {
                // Cleared before the reload, so that the viewer goes back to the library's file
                // and lets go of the draft, which is deleted further down.
                state_.pendingDraft.reset();
                state_.pendingName.reset();
                _reloadViewer();
                if (callbacks_.onChanged) callbacks_.onChanged();
                if (callbacks_.onOpenDocuments) {
                    auto opening = callbacks_.onOpenDocuments({saved});
                    co_await opening;
                }
                deleteFileLater(draft);
                // Tested again because opening the saved document waits, and this tab may be
                // destroyed meanwhile. The draft is deleted either way, as its path was copied
                // beforehand.
                if (self) {
                    showMessage(trArgs(this, "reader.savedLibraryAt",
                                       {{QStringLiteral("name"), saved.name()},
                                        {QStringLiteral("folder"),
                                         _libraryLocation(this, repository_, saved.folderId())}}));
                }
            }
        } else {
            // A preview has no library record to copy from, so the workspace's callback does the
            // saving and receives the draft's path.
            auto saving = callbacks_.onSavePreviewToLibrary(tab_.preview, folderId, saveName, draft);
            co_await saving;
            if (self && !self->removed_) {
                state_.pendingDraft.reset();
                state_.pendingName.reset();
                if (callbacks_.onChanged) callbacks_.onChanged();
                deleteFileLater(draft);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) _showError(failure);
    state_.fileOperationRunning = false;
    state_.progressMessage.reset();
    redraw();
    co_return !failure;
}

QCoro::Task<void> ReaderDocumentPage::_discardPendingEdits() {
    if (!state_.pendingDraft || _fileBusy()) co_return;
    // The path is copied because state_ is cleared before the file goes. After the wait only this
    // copy is used, so the tab need not exist any more.
    const QString draft = *state_.pendingDraft;
    state_.pendingDraft.reset();
    state_.pendingName.reset();
    _reloadViewer();
    if (callbacks_.onChanged) callbacks_.onChanged();
    auto frame = endOfFrame();
    co_await frame;
    QFile::remove(draft);
}

QCoro::Task<std::optional<PendingDecision>> ReaderDocumentPage::_askPendingDecision() {
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.unsavedEdits"), 420);
    dialog->setObjectName(QStringLiteral("reader-pending-decision"));
    auto* text = new QLabel(quorvel::tr(this, "reader.saveOrDiscardHint"), dialog);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    // Dismissed: 0.
    dialog->addButton("reader.cancel", 1);
    dialog->addButton("reader.discardChanges", 2);
    dialog->addButton("reader.save", 3, ReaderDialog::filled);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    // Cancel and dismissal are reported apart, though _resolvePendingOnClose() keeps the tab open
    // for both.
    switch (answer) {
        case 1: co_return PendingDecision::cancel;
        case 2: co_return PendingDecision::discard;
        case 3: co_return PendingDecision::save;
        default: co_return std::nullopt;
    }
}

QCoro::Task<bool> ReaderDocumentPage::_resolvePendingOnClose() {
    QPointer<ReaderDocumentPage> self(this);
    // Text typed but not yet committed counts as a change too, so it leads to the question even
    // when no draft is staged. The result says whether the tab may close.
    const bool uncommitted = commands_->hasUncommittedTextEdit && commands_->hasUncommittedTextEdit(*this);
    if (!state_.pendingDraft && !uncommitted) {
        if (state_.textEditMode && commands_->discardTextSession) {
            auto ending = commands_->discardTextSession(*this);
            co_await ending;
            if (!self) co_return false;
        }
        state_.textEditMode = false;
        state_.addTextMode = false;
        co_return true;
    }
    // A placement or an armed mark move is no change yet: it closes unapplied, as when
    // nothing was staged, and the question about the staged change follows. Refused
    // without a word instead, the window stayed and the program never ended.
    const bool onlyPlacement = (state_.placementOpen || state_.movingMark) && !state_.savingEdit &&
                               !state_.fileOperationRunning && !state_.exporting && !state_.printing;
    if (_saveBlocked() && onlyPlacement && commands_->closePlacements) {
        auto closing = commands_->closePlacements(*this);
        co_await closing;
        if (!self || self->removed_) co_return false;
    }
    // Checked a second time, since closing the placements may have removed the only obstacle. If
    // something else still runs, the close is refused before any question is asked.
    if (_saveBlocked()) co_return false;
    auto asking = _askPendingDecision();
    const std::optional<PendingDecision> decision = co_await asking;
    if (!self || self->removed_) co_return false;
    if (decision == PendingDecision::save) {
        // Must come before the save, because finishing the text can itself stage a draft. If none
        // is staged afterwards there is nothing to save and the tab may close; if the save fails,
        // it stays open.
        auto finishing = _finishTextEditing();
        const bool finished = co_await finishing;
        if (!finished || !self || self->removed_) co_return false;
        if (!state_.pendingDraft) co_return true;
        auto saving = _savePendingEdits();
        const bool saved = co_await saving;
        co_return saved;
    }
    if (decision == PendingDecision::discard) {
        // When the text command is present it handles the discard, and _discardPendingEdits() is
        // only the way out without it.
        if (commands_->discardTextSession) {
            auto discarding = commands_->discardTextSession(*this);
            co_await discarding;
        } else {
            auto discarding = _discardPendingEdits();
            co_await discarding;
        }
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> ReaderDocumentPage::_finishTextEditing() {
    // Without a text command there is nothing to finish, which counts as success, so callers can
    // go on to save.
    if (!commands_->finishTextEditing) co_return true;
    const auto finish = commands_->finishTextEditing;
    auto finishing = finish(*this);
    const bool finished = co_await finishing;
    co_return finished;
}

QCoro::Task<void> ReaderDocumentPage::_saveCurrentPdf() {
    if (_saveBlocked()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    // Text editing is finished first, as it decides which case follows: a staged draft is saved,
    // an unchanged library document only gets a message, and an unchanged preview is added to the
    // library.
    auto finishing = _finishTextEditing();
    const bool finished = co_await finishing;
    if (!finished || !self || self->removed_) co_return;
    if (state_.pendingDraft) {
        auto saving = _savePendingEdits();
        co_await saving;
    } else if (!tab_.preview) {
        showMessage(quorvel::tr(this, "reader.alreadyInLibrary"));
    } else {
        auto saving = _savePreviewToLibrary(true);
        co_await saving;
    }
}

void ReaderDocumentPage::changeEvent(QEvent* event) {
    // Fixed texts are translated anew before the redraw updates the controls. The event goes on to
    // QWidget in every case.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        redraw();
    }
    QWidget::changeEvent(event);
}

}  // namespace quorvel
