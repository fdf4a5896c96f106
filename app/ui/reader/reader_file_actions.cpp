// File actions of a reader tab: open another file as a view-only copy, rename, move
// to a library folder or to the Vault, save a view-only copy into the library.
// They change the library only through the repository and never write a PDF.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/ui/reader/reader_document_page.h"
#include "app/ui/shell/folder_picker_dialog.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"

namespace quorvel {

namespace {

// Leaves an existing ending alone in any letter case: "Plan.PDF" stays as it is, while "Plan"
// becomes "Plan.pdf". An empty name becomes ".pdf", which the name check relies on.
QString withPdfExtension(const QString& name) {
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".pdf");
}

// Cuts at the last dot only, so "a.b.pdf" gives "a.b". A dot in first place is not taken for an
// extension: ".pdf" comes back whole instead of as an empty name.
QString withoutLastExtension(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The codes the destination dialog finishes with. They start at 1 because 0 is the code of its
// cancel button.
enum MoveDestination { library = 1, vault = 2 };

}  // namespace

// Walks from the folder up through its parents and puts each name in front of those found before.
// For "Tax" inside "Home" the list grows from [Tax] to [Home, Tax], so the path reads from the
// outside in.
QString _libraryLocation(const QWidget* context, const DocumentRepository& repository,
                         const std::optional<QString>& folderId) {
    const QList<LibraryFolder> folders = repository.folders();
    QStringList names;
    QSet<QString> visited;
    std::optional<QString> id = folderId;
    // The visited set ends a loop of parents. If A lies in B and B in A, a start at A collects A,
    // then B, and stops on meeting A again, which gives "B / A".
    while (id && !visited.contains(*id)) {
        visited.insert(*id);
        const LibraryFolder* found = nullptr;
        for (const LibraryFolder& folder : folders)
            if (folder.id() == *id) {
                found = &folder;
                break;
            }
        // An unknown id ends the walk but keeps the names found so far. If the starting folder
        // itself is unknown, the list stays empty and the text is that of the library root.
        if (!found) break;
        names.prepend(found->name());
        id = found->parentId();
    }
    if (names.isEmpty()) return quorvel::tr(context, "folder.libraryRoot");
    return quorvel::tr(context, "folder.library") + QStringLiteral(" / ") + names.join(QStringLiteral(" / "));
}

// Returns a text key and not a text, so the static check needs no widget for translation. A
// missing value is treated like an empty one. The rename dialog shows the key's text and stays
// open.
std::optional<QString> ReaderDocumentPage::_validatePdfName(const std::optional<QString>& value) {
    const QString trimmed = value ? value->trimmed() : QString();
    const QString full = withPdfExtension(trimmed);
    // The last test catches a name that is nothing but the extension: ".pdf" or ".PDF" typed alone
    // would leave a file with no name in front of it.
    if (trimmed.isEmpty() || trimmed == QStringLiteral(".") || trimmed == QStringLiteral("..") ||
        full.compare(QStringLiteral(".pdf"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("reader.nameRequired");
    // The limit of 120 includes the extension: 116 characters plus ".pdf" just fit, 117 make 121
    // and are refused. A closing dot is refused since "Plan." would turn into "Plan..pdf".
    if (full.size() > 120 || trimmed.endsWith(QLatin1Char('.'))) return QStringLiteral("reader.invalidName");
    for (const QChar ch : trimmed) {
        const char16_t u = ch.unicode();
        // Refuses control characters, path separators and the other characters Windows does not
        // allow in file names. Trimming has already removed white space at both ends, so a tab is
        // refused here only when it stands inside the name.
        if (u <= 0x1F || u == 0x7F || QStringLiteral("/\\<>:\"|?*").contains(ch)) return QStringLiteral("reader.invalidName");
    }
    return std::nullopt;
}

// True while the tab lives, the repository is accessible and its access generation is still the
// one read when the move began. It reads members, so after a wait the caller must first check its
// QPointer to the page.
bool ReaderDocumentPage::_moveSessionIsCurrent(std::int64_t generation) const {
    return !removed_ && repository_.isAccessible() && repository_.accessGeneration() == generation;
}

QCoro::Task<void> ReaderDocumentPage::_importPdf() {
    if (state_.savingEdit || state_.fileOperationRunning || state_.exporting || state_.printing || state_.movingMark)
        co_return;
    // Only from the topmost screen, with no dialog over it.
    Navigator* navigator = Navigator::of(this);
    // Without a navigator this test is skipped; with one, its current screen must contain this
    // page.
    if (navigator && (!navigator->current() || !navigator->current()->isAncestorOf(this))) co_return;
    if (QApplication::activeModalWidget()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    const PlatformServices& platform = PlatformScope::of(this);
    OpenFileOptions options;
    options.title = quorvel::tr(this, "reader.openPdf");
    options.types = {pdfFileTypeGroup()};
    auto picking = platform.fileDialogs->pickFiles(this, options);
    const QStringList files = co_await picking;
    // `self` has to be tested first: if the page was deleted while the picker was open, reading
    // `removed_` would touch freed memory. An empty list means that nothing was picked.
    if (!self || removed_ || files.isEmpty()) co_return;
    state_.fileOperationRunning = true;
    state_.progressMessage = quorvel::tr(this, "reader.openingPdf");
    redraw();
    std::exception_ptr failure;
    std::shared_ptr<MacOSPdfPreview> preview;
    // Fetched before the next waits, because the staged copy must be released even if the page is
    // gone by then.
    Clock* clock = platform.clock;
    try {
        // Only the first picked file is opened.
        auto staging = stageMacOSPdfPreview(files.front());
        preview = co_await staging;
        if (self && !self->removed_) {
            auto opening = callbacks_.onOpenPreviews({preview});
            co_await opening;
            // The workspace has taken the preview, so dropping this reference skips the release
            // below. If the tab went away during staging or the handover threw, the pointer is
            // still set and the copy is released.
            preview.reset();
        }
    } catch (...) {
        // C++ does not allow `co_await` inside a catch block, so the exception is kept until the
        // release has been awaited.
        failure = std::current_exception();
    }
    // A copy no tab took is released.
    if (preview) {
        auto releasing = preview->dispose(*clock);
        co_await releasing;
    }
    if (!self) co_return;
    if (failure) _showError(failure);
    state_.fileOperationRunning = false;
    state_.progressMessage.reset();
    redraw();
}

QCoro::Task<void> ReaderDocumentPage::_renamePdf() {
    if (_fileBusy()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    // A view-only copy without a draft has no library record to rename. Giving it a name therefore
    // means saving it into the library, and the hint and the button text say so.
    const bool previewWithoutDraft = tab_.preview && !state_.pendingDraft;
    // A name already chosen for the draft wins over the document's own. The extension is cut off
    // because the dialog shows ".pdf" as a fixed label beside the field.
    const QString current = withoutLastExtension(state_.pendingName ? *state_.pendingName : _document().name());
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.renamePdf"), 420);
    dialog->setObjectName(QStringLiteral("reader-rename-dialog"));
    if (previewWithoutDraft) {
        auto* hint = new QLabel(quorvel::tr(this, "reader.previewRenameHint"), dialog);
        hint->setWordWrap(true);
        dialog->body()->addWidget(hint);
    }
    auto* label = new QLabel(quorvel::tr(this, "reader.name"), dialog);
    dialog->body()->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit(current, dialog);
    field->setObjectName(QStringLiteral("reader-rename-field"));
    // 116 characters plus the four of ".pdf" make the 120 that `_validatePdfName` accepts.
    field->setMaxLength(116);
    field->setAccessibleName(label->text());
    row->addWidget(field, 1);
    row->addWidget(new QLabel(QStringLiteral(".pdf"), dialog));
    dialog->body()->addLayout(row);
    auto* counter = new QLabel(dialog);
    counter->setAlignment(Qt::AlignRight);
    auto* error = new QLabel(dialog);
    error->setObjectName(QStringLiteral("reader-rename-error"));
    error->setStyleSheet(QStringLiteral("color: #B3261E;"));
    error->hide();
    dialog->body()->addWidget(counter);
    dialog->body()->addWidget(error);
    auto count = [counter, field] { counter->setText(QStringLiteral("%1/116").arg(field->text().size())); };
    count();
    QObject::connect(field, &QLineEdit::textChanged, dialog, count);
    dialog->addButton("reader.cancel", 0);
    dialog->addButton(previewWithoutDraft ? "reader.saveAndRename" : "reader.rename", 2, ReaderDialog::filled);
    QPointer<QWidget> context(this);
    // Only code 2, the rename button, is checked, so cancelling works with an invalid name in the
    // field. Returning false keeps the dialog open with the error shown.
    dialog->setValidator([field, error, context](int code) {
        if (code != 2) return true;
        const std::optional<QString> problem = _validatePdfName(field->text());
        if (!problem) return true;
        error->setText(quorvel::tr(context, *problem));
        error->show();
        return false;
    });
    // Enter finishes with the same code as the rename button.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->finish(2); });
    field->setFocus();
    field->selectAll();
    // The field belongs to the dialog and may be destroyed with it. If it is gone after the wait,
    // the rename ends as if it had been cancelled.
    QPointer<QLineEdit> entered(field);
    auto asking = dialog->ask();
    const int code = co_await asking;
    if (!self || removed_ || code != 2 || !entered) co_return;
    const QString answer = entered->text().trimmed();
    // With a staged draft nothing is renamed in the library yet. The name is only kept in
    // `pendingName` for the later save, and `onChanged` tells the workspace about it.
    if (state_.pendingDraft) {
        state_.pendingName = withPdfExtension(answer);
        if (callbacks_.onChanged) callbacks_.onChanged();
        redraw();
        co_return;
    }
    if (!tab_.preview) {
        state_.fileOperationRunning = true;
        state_.progressMessage = quorvel::tr(this, "reader.renamingPdf");
        redraw();
        std::exception_ptr failure;
        try {
            auto renaming = repository_.renameDocument(tab_.document.id(), answer);
            co_await renaming;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            _showError(failure);
        } else {
            if (callbacks_.onChanged) callbacks_.onChanged();
            showMessage(quorvel::tr(this, "reader.nameUpdated"));
        }
        state_.fileOperationRunning = false;
        state_.progressMessage.reset();
        redraw();
        co_return;
    }
    // With `chooseFolder` false, the folder is asked for only if the library has folders.
    auto saving = _savePreviewToLibrary(false, answer);
    co_await saving;
}

// Runs the whole move under the `movingDocument` flag: first it settles a pending draft, then asks
// for the destination, then hands over to the folder move or to the Vault callback.
QCoro::Task<void> ReaderDocumentPage::_chooseMoveDestination() {
    if (!_canMoveDocument()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    // Read before the first wait, so that a change of access during any later dialog makes
    // `_moveSessionIsCurrent` false and ends the move.
    const std::int64_t generation = repository_.accessGeneration();
    state_.movingDocument = true;
    redraw();
    std::exception_ptr failure;
    try {
        bool proceed = true;
        if (state_.pendingDraft) {
            auto asking = _askPendingDecision();
            const std::optional<PendingDecision> decision = co_await asking;
            // Only a completed discard sets this back to true. After saving, cancelling or
            // dismissing the question, no destination is asked for.
            proceed = false;
            if (self && _moveSessionIsCurrent(generation)) {
                if (decision == PendingDecision::save) {
                    auto saving = _savePendingEdits();
                    co_await saving;
                } else if (decision == PendingDecision::discard) {
                    auto discarding = _discardPendingEdits();
                    co_await discarding;
                    proceed = self && _moveSessionIsCurrent(generation);
                }
            }
        }
        if (proceed && self) {
            auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.movePdfTo"), 360);
            dialog->setObjectName(QStringLiteral("reader-move-destination-dialog"));
            // The helper captures by reference, which is fine because it is called only within
            // this block. The click handler outlives it and therefore copies the dialog pointer
            // and the code.
            auto choice = [&](const char* name, const QIcon& icon, const char* title, const char* subtitle, int code,
                              bool enabled) {
                auto* button = new QToolButton(dialog);
                button->setObjectName(QString::fromLatin1(name));
                button->setIcon(icon);
                button->setIconSize(QSize(24, 24));
                button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                button->setMinimumHeight(56);
                button->setText(quorvel::tr(this, title) + QLatin1Char('\n') + quorvel::tr(this, subtitle));
                button->setEnabled(enabled);
                button->setStyleSheet(QStringLiteral("QToolButton { text-align: left; border: 1px solid #D3DAE6;"
                                                     " border-radius: 10px; padding: 6px 10px; }"));
                QObject::connect(button, &QToolButton::clicked, dialog, [dialog, code] { dialog->finish(code); });
                dialog->body()->addWidget(button);
            };
            choice("reader-move-library", libraryIcon(LibraryGlyph::folder), "reader.libraryFolder",
                   "reader.chooseCreateFolder", library, true);
            // The Vault is offered only where the reader can open it.
            choice("reader-move-vault", libraryIcon(LibraryGlyph::lock), "reader.vault", "reader.enterPinOrFace", vault,
                   static_cast<bool>(callbacks_.onMoveToVault));
            dialog->addButton("reader.cancel", 0)->setObjectName(QStringLiteral("reader-move-destination-cancel"));
            auto asking = dialog->ask();
            const int answer = co_await asking;
            if (self && _moveSessionIsCurrent(generation)) {
                if (answer == library) {
                    auto moving = _moveToLibraryFolder(generation);
                    co_await moving;
                } else if (answer == vault && callbacks_.onMoveToVault) {
                    // The preview is null for a library document; the document passed is the
                    // current record, including a rename.
                    auto moving = callbacks_.onMoveToVault(_document(), tab_.preview);
                    co_await moving;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared after success, cancel and failure alike; otherwise the tab would stay
    // marked as moving. Only then is the exception passed on to the caller.
    if (self) {
        state_.movingDocument = false;
        redraw();
    }
    if (failure) std::rethrow_exception(failure);
}

// A library document gets a new folder assignment in its record. A view-only copy has no record,
// so for it the move becomes a save into a chosen folder. `generation` comes from the caller and
// covers the waits here too.
QCoro::Task<void> ReaderDocumentPage::_moveToLibraryFolder(std::int64_t generation) {
    if (_fileBusy() || !_moveSessionIsCurrent(generation)) co_return;
    QPointer<ReaderDocumentPage> self(this);
    DocumentRepository* repository = &repository_;
    if (!tab_.preview) {
        const LibraryDocument document = _document();
        FolderPickerOptions options;
        options.folders = repository_.folders();
        options.selectedFolderId = document.folderId();
        // Captures the repository and not the page, so creating a folder does not depend on the
        // tab. The repository must outlive the picker.
        options.onCreateFolder = [repository](QString name) -> QCoro::Task<LibraryFolder> {
            auto creating = repository->createFolder(std::move(name));
            LibraryFolder created = co_await creating;
            co_return created;
        };
        auto picking = FolderPickerDialog::choose(this, std::move(options));
        const std::optional<FolderDestination> chosen = co_await picking;
        if (!self || !chosen || !_moveSessionIsCurrent(generation)) co_return;
        // Picking the folder the document is already in writes nothing and only shows a message.
        // Two empty ids, both meaning no folder, count as equal as well.
        if (chosen->folderId == document.folderId()) {
            showMessage(quorvel::tr(this, "reader.alreadyInFolder"));
            co_return;
        }
        state_.fileOperationRunning = true;
        state_.progressMessage = quorvel::tr(this, "reader.movingLibrary");
        redraw();
        std::exception_ptr failure;
        try {
            auto assigning = repository_.assignDocumentFolder(document.id(), chosen->folderId);
            co_await assigning;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            _showError(failure);
        } else {
            showMessage(quorvel::tr(this, "reader.movedLibrary"));
        }
        state_.fileOperationRunning = false;
        state_.progressMessage.reset();
        redraw();
        co_return;
    }
    auto* dialog = new ReaderDialog(this, quorvel::tr(this, "reader.saveLibraryTitle"), 420);
    auto* text = new QLabel(quorvel::tr(this, "reader.previewMoveHint"), dialog);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    dialog->addButton("reader.cancel", 0);
    dialog->addButton("reader.saveAndMove", 2, ReaderDialog::filled);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || answer != 2 || !_moveSessionIsCurrent(generation)) co_return;
    // True makes the folder picker appear even if the library has no folders yet, so that one can
    // be created there.
    auto saving = _savePreviewToLibrary(true);
    co_await saving;
}

QCoro::Task<void> ReaderDocumentPage::_savePreviewToLibrary(bool chooseFolder, std::optional<QString> name) {
    if (!tab_.preview || _fileBusy()) co_return;
    QPointer<ReaderDocumentPage> self(this);
    DocumentRepository* repository = &repository_;
    std::optional<QString> folderId;
    // Without folders and without the caller's wish to choose, the picker is skipped and
    // `folderId` stays empty. A move asks in any case, a rename only when folders exist.
    if (chooseFolder || !repository_.folders().isEmpty()) {
        FolderPickerOptions options;
        options.folders = repository_.folders();
        options.onCreateFolder = [repository](QString folderName) -> QCoro::Task<LibraryFolder> {
            auto creating = repository->createFolder(std::move(folderName));
            LibraryFolder created = co_await creating;
            co_return created;
        };
        auto picking = FolderPickerDialog::choose(this, std::move(options));
        const std::optional<FolderDestination> chosen = co_await picking;
        // Cancelling the picker gives up the whole save; it does not fall back to saving without a
        // folder.
        if (!self || removed_ || !chosen) co_return;
        folderId = chosen->folderId;
    }
    // A staged draft holds the newer content, so the edits are saved in place of the untouched
    // preview. True tells `_savePendingEdits` that the destination has been chosen, and the folder
    // and name go along with it.
    if (state_.pendingDraft) {
        auto saving = _savePendingEdits(true, folderId, name);
        co_await saving;
        co_return;
    }
    // Set only after the picker has closed, so a cancelled choice leaves no busy state to undo.
    state_.fileOperationRunning = true;
    state_.progressMessage = quorvel::tr(this, "reader.savingLibrary");
    redraw();
    std::exception_ptr failure;
    try {
        // The last argument, the source path, stays empty here: the draft case has already
        // returned above.
        auto saving = callbacks_.onSavePreviewToLibrary(tab_.preview, folderId, name, std::nullopt);
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been deleted during the save, and then neither the error nor the flags may
    // be touched.
    if (!self) co_return;
    if (failure) _showError(failure);
    state_.fileOperationRunning = false;
    state_.progressMessage.reset();
    redraw();
}

}  // namespace quorvel
