// The editor page's tools (text, image, signature, rotation, watermark,
// compression), each one edit transaction over the draft, and its file actions
// (save as a new Vault document, leave, move, print, share, save a copy).
#include <QComboBox>
#include <QGuiApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/id_card_print_sheet.h"
#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_page_frame.h"
#include "app/platform/file_dialogs.h"
#include "app/ui/markup/pdf_inline_signature_placement.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/pdf_print_layout_dialog.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/vault/vault_pdf_editor_page.h"
#include "app/vault/pdf/vault_pdf_actions.h"
#include "app/vault/pdf/vault_pdf_editor.h"
#include "app/vault/vault_repository.h"
#include "app/viewer/pdf_viewer_controller.h"

namespace quorvel {

namespace {

// Turns the page's tool clicks into coroutines that work on one in-memory draft. A tool gathers
// its input, packs it into an operation that receives the draft bytes, and awaits apply, whose
// bool result decides whether pending text or a placement may be dropped. Images and signatures
// take two calls: one stores a placement for the overlay to show, a later one applies it with the
// chosen rectangle. Flags such as busy_, closing_ and leaving_ keep the flows apart. The page can
// be destroyed during an await, so code that goes on using it holds a QPointer and tests that
// first.
const VaultPdfEditor& editor() { return VaultPdfEditor::instance(); }

// The cast gives null for a null pointer or another kind of widget, so callers can pass viewer_
// without checking that a viewer exists.
void refreshOverlays(QWidget* viewer) {
    if (auto* widget = qobject_cast<PdfViewerWidget*>(viewer)) widget->updateOverlays();
}

}  // namespace

// ---- text ----------------------------------------------------------------------------------

QCoro::Task<bool> VaultPdfEditorPage::finishTextFirst() {
    // Outside text mode there is nothing to settle, so callers go straight on. A false result
    // means the caller must stop: the text could not be finished or the page is gone.
    if (!inlineTextMode_) co_return true;
    QPointer<VaultPdfEditorPage> self(this);
    auto finishing = finishInlineText();
    const bool finished = co_await finishing;
    co_return self && finished;
}

// Works as a toggle. Switching on just sets the flag and waits for a tap on the page; switching
// off first applies the open draft, and text mode stays on if that does not succeed.
QCoro::Task<void> VaultPdfEditorPage::editText() {
    if (busy_ || imagePlacement_ || signaturePlacement_) co_return;
    activity();
    if (inlineTextMode_) {
        QPointer<VaultPdfEditorPage> self(this);
        auto finishing = finishInlineText();
        const bool finished = co_await finishing;
        if (!self || !finished) co_return;
        inlineTextMode_ = false;
    } else {
        inlineTextMode_ = true;
    }
    refresh();
}

QCoro::Task<void> VaultPdfEditorPage::beginInlineTextAt(PdfPageTap tap) {
    // findingText_ covers the awaits below, so a second tap that arrives while the first is still
    // being handled is dropped instead of starting a rival draft.
    if (!inlineTextMode_ || findingText_ || busy_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    findingText_ = true;
    try {
        // The previous draft is settled before a new one starts. If it cannot be finished, the tap
        // is ignored and the old draft stays open with its text.
        auto finishing = finishInlineText();
        const bool finished = co_await finishing;
        if (!self) co_return;
        if (!finished || !stillOpen() || !inlineTextMode_) {
            findingText_ = false;
            co_return;
        }
        // The lookup runs after the earlier text was applied, so it sees the draft as it is now. A
        // hit means that existing element will be edited; no hit means new text at the tapped
        // point.
        const std::optional<PdfInlineTextHit> hit = editor().findTextAt(draft_.view(), tap.pageIndex, tap.x, tap.y);
        // The tap counts pages from 0 and the controller from 1, so a tap with pageIndex 0 asks
        // for page 1. Without a page the rotation falls back to 0.
        const std::optional<PdfViewerPage> page = controller_ ? controller_->page(tap.pageIndex + 1) : std::nullopt;
        const int rotation = page ? page->rotation() : 0;
        const PdfPageFrame frame(tap.pageWidth, tap.pageHeight, rotation);
        auto draft = std::make_shared<PdfInlineTextDraft>(tap.pageIndex, tap.x, tap.y, frame.displayedWidth(),
                                                          frame.displayedHeight(), hit, rotation);
        // Editing starts from the words already on the page; a tap on an empty spot leaves the
        // draft's text as constructed.
        if (hit) draft->text = hit->text;
        textDraft_ = draft;
        activity();
    } catch (...) {
        // There is no return here on purpose of the flow below: it must still clear findingText_,
        // or later taps would be ignored.
        if (self) showFailure(std::current_exception());
    }
    if (!self) co_return;
    findingText_ = false;
    refresh();
    refreshOverlays(viewer_);
}

// Returns true when no text is pending any more, whether it was applied, unchanged or absent.
// False means the draft is still open or the edit did not go through, and callers stop on it.
QCoro::Task<bool> VaultPdfEditorPage::finishInlineText() {
    if (!textDraft_) co_return true;
    // An untouched draft is dropped without an edit, so tapping a text and leaving it alone does
    // not alter the document.
    if (!textDraft_->hasChanges()) {
        releaseTextDraft();
        co_return true;
    }
    // Blank text is refused and the draft stays open. Emptying an existing element therefore does
    // not delete it.
    if (textDraft_->text.trimmed().isEmpty()) co_return false;
    // The operations capture this copy by value, so they do not depend on textDraft_, which can be
    // changed or released while the edit is awaited.
    const PdfInlineTextDraft values = *textDraft_;
    DraftOperation operation;
    if (values.hit) {
        operation = [values](QByteArrayView draft) {
            VaultPdfEditor::TextStyleChoice style;
            style.font = values.font;
            // The size is handed over only if the user changed it; otherwise the style field is
            // left unset. Font and bold are optionals and pass through as they are.
            if (values.sizeChanged) style.fontSize = values.size;
            style.bold = values.bold;
            return editor().replaceTextElement(draft, values.pageIndex, values.hit->elementIndex, values.hit->text,
                                               values.text, style);
        };
    } else {
        operation = [values](QByteArrayView draft) {
            // New text has no element to take a style from, so unset choices get fixed defaults
            // here: Helvetica and not bold.
            const PdfOverlayText text{values.text,      values.font.value_or(PdfOverlayFont::helvetica),
                                      values.size,      values.bold.value_or(false),
                                      values.underline, values.frame};
            return editor().addText(draft, text, values.pageIndex, values.pageWidth, values.pageHeight, values.x,
                                    values.y);
        };
    }
    QPointer<VaultPdfEditorPage> self(this);
    std::shared_ptr<PdfInlineTextDraft> applied = textDraft_;
    auto applying = apply(std::move(operation));
    const bool done = co_await applying;
    // The pointer comparison makes sure that the draft being released is the one just applied, not
    // another that took its place during the await. After a failed edit the draft stays, so the
    // typed text is kept.
    if (done && self && textDraft_ == applied) releaseTextDraft();
    co_return done;
}

void VaultPdfEditorPage::releaseTextDraft() {
    if (!textDraft_) return;
    // The editor widget over the page goes with the next overlay pass; the draft
    // it edits stays alive until then through the layer's own copy.
    textDraft_.reset();
    refresh();
    refreshOverlays(viewer_);
}

// Discards the typed text without applying it and leaves text mode. It does nothing while busy_,
// since the draft may be in the middle of being applied.
void VaultPdfEditorPage::cancelInlineTextDraft() {
    if (busy_) return;
    activity();
    releaseTextDraft();
    inlineTextMode_ = false;
    refresh();
}

// ---- image stamp ---------------------------------------------------------------------------

QCoro::Task<void> VaultPdfEditorPage::insertImage() {
    // One placement at a time: a pending image or signature has to be applied or dropped before
    // another can start.
    if (busy_ || imagePlacement_ || signaturePlacement_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    auto finishing = finishTextFirst();
    const bool finished = co_await finishing;
    if (!self || !finished) co_return;
    // Tested after the await, because the viewer may have changed while the text was being
    // finished.
    if (!controller_ || !controller_->isReady()) co_return;
    OpenFileOptions options;
    options.types = {FileTypeGroup{QStringLiteral("Imagen"),
                                   {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")}, {}, {}}};
    const PlatformServices services = PlatformScope::of(this);
    auto picking = services.fileDialogs->pickFiles(this, options);
    const QStringList chosen = co_await picking;
    // Closing the picker without a choice gives an empty list and ends the tool quietly.
    if (!self || chosen.isEmpty()) co_return;
    auto placing = placeImage(chosen.first());
    co_await placing;
}

QCoro::Task<void> VaultPdfEditorPage::placeImage(QString path) {
    if (busy_ || imagePlacement_ || signaturePlacement_ || !stillOpen() || !controller_ || !controller_->isReady())
        co_return;
    // Refused above the size and pixel caps before anything decodes the image, then
    // decoded whole on the PDF worker: a damaged file is refused before it is shown.
    QPointer<VaultPdfEditorPage> self(this);
    try {
        auto loading = PdfOverlayEditor::loadStampImage(path);
        pdf::Bytes checked = co_await loading;
        // The decoded bytes serve just as a check and are wiped at once. The placement keeps the
        // path, and applyImage reads the file again.
        wipeMemory(checked.data(), checked.size());
    } catch (...) {
        if (self) showFailure(std::current_exception());
        co_return;
    }
    // The conditions from the top are tested again, because another tool may have started, or the
    // page closed, while the image was loading.
    if (!self || busy_ || imagePlacement_ || signaturePlacement_ || !stillOpen() || !controller_ ||
        !controller_->isReady())
        co_return;
    const int number = viewerPageOrCurrent();
    const std::optional<QSizeF> size = shownPageSize(number);
    if (!size) co_return;
    // The shown page size is stored with the placement, as the rectangle chosen later is measured
    // against it. Viewer page numbers start at 1 and the index at 0, so page 3 is stored as 2.
    imagePlacement_ = ImagePlacement{size->width(), size->height(), number - 1, path, std::nullopt};
    inlineTextMode_ = false;
    refresh();
    refreshOverlays(viewer_);
}

// Second half of the image tool, called with the rectangle chosen on the overlay. Failures before
// the edit are thrown to the caller, while an edit that returns false leaves the placement in
// place for another try.
QCoro::Task<void> VaultPdfEditorPage::applyImage(QRectF rect) {
    if (busy_ || !imagePlacement_ || !controller_) co_return;
    // A copy, because imagePlacement_ can be reset or replaced while the edit is awaited, and the
    // path is compared with it afterwards.
    const ImagePlacement placement = *imagePlacement_;
    const std::optional<PdfViewerPage> page = controller_->page(placement.pageIndex + 1);
    if (!page) throw StateError(text("vault.actionRetry"));
    // The rectangle is in points of the shown page: the page's area at one pixel a point.
    const PdfPointRect box = page->toPdfRect(rect, QSizeF(placement.width, placement.height));
    // A read failure reaches the placement, which shows its own text.
    auto image = std::make_shared<pdf::Bytes>(PdfOverlayEditor::readStampImage(placement.path));
    QPointer<VaultPdfEditorPage> self(this);
    bool done = false;
    try {
        // The operation shares ownership of the image bytes, so the view built inside it stays
        // valid for as long as the operation exists.
        auto applying = apply([image, placement, box](QByteArrayView draft) {
            const QByteArrayView imageBytes(reinterpret_cast<const char*>(image->data()),
                                            static_cast<qsizetype>(image->size()));
            // PDF y values grow upwards, so the height is top minus bottom: a box from 600 to 700
            // is 100 points high.
            return editor().addImageStamp(draft, imageBytes, placement.pageIndex, box.left, box.top,
                                          box.right - box.left, box.top - box.bottom);
        });
        done = co_await applying;
    } catch (...) {
        // The image bytes are wiped on the failing path as well, before the error goes on to the
        // placement.
        wipeMemory(image->data(), image->size());
        throw;
    }
    wipeMemory(image->data(), image->size());
    // Cleared only if the pending placement still refers to the same file; one for another file
    // stays untouched.
    if (done && self && self->imagePlacement_ && self->imagePlacement_->path == placement.path) {
        imagePlacement_.reset();
        refresh();
        refreshOverlays(viewer_);
    }
}

// ---- signature -----------------------------------------------------------------------------

QCoro::Task<void> VaultPdfEditorPage::sign() {
    if (busy_ || !controller_ || !controller_->isReady() || imagePlacement_ || signaturePlacement_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    auto finishing = finishTextFirst();
    const bool finished = co_await finishing;
    if (!self || !finished) co_return;
    if (!stillOpen()) co_return;
    // The dialog can stay open for a long time, so placeSignature checks the page's state again
    // before it stores anything.
    auto asking = showSignatureDialog(this, false);
    const SignatureMark drawing = co_await asking;
    // An empty mark means that no signature was given, and nothing is placed.
    if (!self || !drawing) co_return;
    placeSignature(drawing);
}

// Stores the mark with the shown page size and a zero-based page index; the draft itself is not
// changed until applySignature gets the final rectangle.
void VaultPdfEditorPage::placeSignature(SignatureMark drawing) {
    if (!drawing || busy_ || !stillOpen() || !controller_ || !controller_->isReady() || imagePlacement_ ||
        signaturePlacement_)
        return;
    const int number = viewerPageOrCurrent();
    const std::optional<QSizeF> size = shownPageSize(number);
    if (!size) return;
    signaturePlacement_ = SignaturePlacement{std::move(drawing), size->width(), size->height(), number - 1, std::nullopt};
    // Text mode ends here so that taps on the page no longer open a text draft while the signature
    // is being positioned.
    inlineTextMode_ = false;
    refresh();
    refreshOverlays(viewer_);
}

QCoro::Task<void> VaultPdfEditorPage::applySignature(QRectF rect) {
    if (!signaturePlacement_ || !controller_) co_return;
    const SignaturePlacement placement = *signaturePlacement_;
    const std::optional<PdfViewerPage> page = controller_->page(placement.pageIndex + 1);
    if (!page) throw StateError(text("vault.actionRetry"));
    const PdfPointRect box = page->toPdfRect(rect, QSizeF(placement.width, placement.height));
    // The mark is laid out upright as shown, then carried onto the page, also when turned.
    const PdfPageFrame frame(page->unrotatedWidth(), page->unrotatedHeight(), page->rotation());
    // The rectangle's y runs down from the top of the shown page, while the strokes are laid out
    // with y running up. With a shown height of 800, a rectangle from 600 to 700 becomes 200 down
    // to 100.
    const double shownHeight = frame.displayedHeight();
    std::vector<VaultPdfEditor::Stroke> strokes;
    for (const QList<QPointF>& stroke : PdfSignaturePlacementGeometry::strokesOnPage(
             *placement.drawing, rect.left(), shownHeight - rect.top(), rect.right(), shownHeight - rect.bottom())) {
        VaultPdfEditor::Stroke points;
        // Points are converted one by one, since on a turned page the shown axes differ from the
        // page's own.
        for (const QPointF& point : stroke) points.push_back(frame.toPage(PdfPoint{point.x(), point.y()}));
        strokes.push_back(std::move(points));
    }
    // A typed signature also hands over its text; a drawn one passes no text and is described by
    // its strokes alone.
    const std::optional<QString> typed =
        placement.drawing->isTyped() ? placement.drawing->typedText : std::optional<QString>();
    QPointer<VaultPdfEditorPage> self(this);
    auto applying = apply([placement, strokes, typed, box](QByteArrayView draft) {
        return editor().addVisualSignature(draft, placement.pageIndex, strokes, typed, box.left, box.bottom,
                                           box.right - box.left, box.top - box.bottom);
    });
    const bool done = co_await applying;
    // Comparing the drawing makes sure a different signature placed in the meantime is not
    // removed. If the edit fails, the placement stays on the page.
    if (done && self && self->signaturePlacement_ && self->signaturePlacement_->drawing == placement.drawing) {
        signaturePlacement_.reset();
        refresh();
        refreshOverlays(viewer_);
    }
}

// ---- rotation, watermark, compression ------------------------------------------------------

QCoro::Task<void> VaultPdfEditorPage::rotateCurrentPage() {
    if (busy_ || !controller_ || !controller_->isReady()) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    auto finishing = finishTextFirst();
    const bool finished = co_await finishing;
    if (!self || !finished) co_return;
    // The page is read after the text is finished, so the rotation hits the page in view at that
    // moment. Viewer page 3 becomes index 2.
    const int pageIndex = viewerPageOrCurrent() - 1;
    if (!stillOpen()) co_return;
    auto applying = apply([pageIndex](QByteArrayView draft) { return editor().rotate(draft, 90, pageIndex); });
    co_await applying;
}

// Asks for a page and an angle, unlike the one-click rotation, which turns the page in view by 90
// degrees.
QCoro::Task<void> VaultPdfEditorPage::rotate() {
    if (busy_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    // An open text draft is placed in the page's frame as it is now: it is applied
    // (or the rotation refused) before the page turns under it.
    if (inlineTextMode_ || textDraft_) {
        auto finishing = finishInlineText();
        const bool finished = co_await finishing;
        if (!self || !finished || busy_) co_return;
    }
    auto* dialog = new ReaderDialog(this, text("vault.editorRotate"), 360);
    dialog->setObjectName(QStringLiteral("vault-editor-rotate-dialog"));
    auto* field = new QLineEdit(QStringLiteral("1"), dialog);
    field->setObjectName(QStringLiteral("vault-editor-rotate-page"));
    // This restricts typing to whole numbers but still lets 0 or a number past the last page
    // through; the dialog's validator below enforces the real range.
    field->setValidator(new QIntValidator(0, 99999, field));
    auto* label = new QLabel(trArgs(this, "vault.editorPage", {{QStringLiteral("count"), QString::number(pageCount_)}}),
                             dialog);
    auto* angle = new QComboBox(dialog);
    angle->setObjectName(QStringLiteral("vault-editor-rotate-angle"));
    for (const int degrees : {90, 180, 270}) angle->addItem(QStringLiteral("%1°").arg(degrees), degrees);
    // Typing in the dialog counts as activity on the page, just as using a tool does.
    connect(field, &QLineEdit::textChanged, this, [self] {
        if (self) self->activity();
    });
    dialog->body()->addWidget(label);
    dialog->body()->addWidget(field);
    dialog->body()->addWidget(angle);
    dialog->addButton("common.cancel", 0);
    dialog->addButton("vault.editorApply", 1, ReaderDialog::filled);
    const int pages = pageCount_;
    // Runs with the code of the pressed button. Cancel passes unchecked, while Apply needs a page
    // from 1 to pageCount_: in a 5-page document 5 is accepted, 0 and 6 are not.
    dialog->setValidator([field, pages](int code) {
        if (code != 1) return true;
        bool ok = false;
        const int number = field->text().toInt(&ok);
        return ok && number >= 1 && number <= pages;
    });
    int pageIndex = 0;
    int degrees = 90;
    // The answers are copied out as the dialog finishes, so its fields need not be read after the
    // await. On cancel an empty field would give index -1, but the answer check below returns
    // before it is used.
    connect(dialog, &QDialog::finished, dialog, [&pageIndex, &degrees, field, angle](int) {
        pageIndex = field->text().toInt() - 1;
        degrees = angle->currentData().toInt();
    });
    QPointer<ReaderDialog> guard(dialog);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || answer != 1 || !stillOpen()) co_return;
    auto applying = apply([pageIndex, degrees](QByteArrayView draft) { return editor().rotate(draft, degrees, pageIndex); });
    co_await applying;
}

QCoro::Task<void> VaultPdfEditorPage::watermark() {
    if (busy_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    auto* dialog = new ReaderDialog(this, text("vault.editorWatermark"), 400);
    dialog->setObjectName(QStringLiteral("vault-editor-watermark-dialog"));
    auto* label = new QLabel(text("vault.editorWatermarkText"), dialog);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("vault-editor-watermark-text"));
    // The limit and the counter both count QString units, so a character outside the basic plane,
    // such as many emoji, uses two of the 40.
    field->setMaxLength(40);
    auto* counter = new QLabel(QStringLiteral("0/40"), dialog);
    counter->setAlignment(Qt::AlignRight);
    connect(field, &QLineEdit::textChanged, this, [self, counter](const QString& value) {
        counter->setText(QStringLiteral("%1/40").arg(value.size()));
        if (self) self->activity();
    });
    dialog->body()->addWidget(label);
    dialog->body()->addWidget(field);
    dialog->body()->addWidget(counter);
    dialog->addButton("common.cancel", 0);
    dialog->addButton("vault.editorApply", 1, ReaderDialog::filled);
    // Apply is refused while the text is blank. Trimming serves this test alone; the text goes to
    // the editor as typed, with any outer spaces.
    dialog->setValidator([field](int code) { return code != 1 || !field->text().trimmed().isEmpty(); });
    QString typed;
    connect(dialog, &QDialog::finished, dialog, [&typed, field](int) { typed = field->text(); });
    field->setFocus();
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || answer != 1 || !stillOpen()) co_return;
    auto applying = apply([typed](QByteArrayView draft) { return editor().watermark(draft, typed); });
    co_await applying;
}

// Needs no page, dialog or placement, so the whole tool is a single operation handed to apply.
QCoro::Task<void> VaultPdfEditorPage::compress() {
    auto applying = apply([](QByteArrayView draft) { return editor().compress(draft); });
    co_await applying;
}

// ---- save, leave, move ---------------------------------------------------------------------

QCoro::Task<std::optional<VaultDocument>> VaultPdfEditorPage::saveDraft() {
    QPointer<VaultPdfEditorPage> self(this);
    // The local pointer keeps the repository alive through the await, even if the page and its
    // arguments go away.
    std::shared_ptr<VaultRepository> vault = arguments_.vault;
    try {
        // The repository gets a clone, so the page keeps its own draft and can go on editing or
        // retry after a failure.
        auto replacing = vault->replacePdfBytes(currentDocument_.id, draft_.clone());
        const VaultDocument saved = co_await replacing;
        if (!self || !self->stillOpen()) co_return std::nullopt;
        // The page's state is updated before onChanged runs, so a listener finds it already clean.
        // A later save then starts from the new document's id.
        currentDocument_ = saved;
        dirty_ = false;
        refresh();
        if (arguments_.onChanged) arguments_.onChanged();
        co_return saved;
    } catch (...) {
        if (self && self->alive() && self->unlocked()) self->showFailure(std::current_exception());
    }
    co_return std::nullopt;
}

// Ends the page in a fixed order: mark it closing, let a frame pass so that the refreshed state
// can show, drop the viewer, wipe the draft, then leave the route with the result.
QCoro::Task<void> VaultPdfEditorPage::closeWith(std::optional<VaultEditorResult> result) {
    if (!stillOpen()) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    closing_ = true;
    refresh();
    auto waiting = endOfFrame();
    co_await waiting;
    // The page may have been destroyed or closed during that frame, in which case the route must
    // not be popped a second time.
    if (!self || !self->stillOpen()) co_return;
    dropViewer();
    draft_.wipe();
    popRoute(std::move(result));
}

QCoro::Task<void> VaultPdfEditorPage::save() {
    if (busy_ || !unlocked() || imagePlacement_ || signaturePlacement_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    auto finishing = finishInlineText();
    const bool finished = co_await finishing;
    // dirty_ is tested after the text is finished, because applying that text may be the only
    // change there is to save.
    if (!self || !finished || !dirty_ || vaultClosed_ || closing_) co_return;
    activity();
    busy_ = true;
    refresh();
    std::exception_ptr failure;
    try {
        auto saving = saveDraft();
        const std::optional<VaultDocument> saved = co_await saving;
        if (self && saved) {
            // Closing needs the page free of its own busy flag for the cover to show.
            auto closing = closeWith(VaultEditorResult{*saved});
            co_await closing;
        }
    } catch (...) {
        // Kept until busy_ is cleared below, so the message appears on a page that is usable
        // again. Storage errors do not come this way, as saveDraft reports them itself.
        failure = std::current_exception();
    }
    if (!self) co_return;
    busy_ = false;
    refresh();
    if (failure && stillOpen()) showFailure(failure);
}

// Leaves without saving, after a confirmation if there is unsaved work. With toHome set it also
// runs the home callback once the route is popped.
QCoro::Task<void> VaultPdfEditorPage::leave(bool toHome) {
    if (busy_ || !unlocked() || leaving_) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    // Blocks a second call while the question is open, so pressing back twice does not bring up
    // two dialogs.
    leaving_ = true;
    try {
        if (flags().unsavedWork()) {
            auto asking = askConfirmation(this, text("vault.editorDiscardTitle"), text("vault.editorDiscardBody"),
                                          "vault.editorDiscard");
            const bool discard = co_await asking;
            if (!self) co_return;
            if (!discard) {
                leaving_ = false;
                co_return;
            }
        }
        if (stillOpen() && !closing_) {
            closing_ = true;
            refresh();
            auto waiting = endOfFrame();
            co_await waiting;
            if (!self) co_return;
            // Copied before the pop, since the page and its arguments may no longer exist
            // afterwards.
            std::function<void()> home = arguments_.onHome;
            popRoute(std::nullopt);
            if (toHome && home) home();
        }
    } catch (...) {
    }
    if (self) leaving_ = false;
}

// Hands the stored document to onMove, so unsaved edits have to be saved first. If the user
// declines or the save fails, nothing is moved and the page stays open.
QCoro::Task<void> VaultPdfEditorPage::move() {
    if (!flags().canExportCurrent()) co_return;
    QPointer<VaultPdfEditorPage> self(this);
    activity();
    moving_ = true;
    busy_ = true;
    refresh();
    try {
        bool go = true;
        if (dirty_) {
            auto asking = askConfirmation(this, text("vault.editorMoveSaveTitle"), text("vault.editorMoveSaveBody"),
                                          "vault.editorMoveSaveContinue", "vault-editor-move-cancel",
                                          "vault-editor-move-confirm");
            const bool confirmed = co_await asking;
            // The page pointer comes first in the chain, so its state is not read if it was
            // destroyed while the question was open.
            go = self && confirmed && self->stillOpen();
            if (go) {
                auto saving = saveDraft();
                const std::optional<VaultDocument> saved = co_await saving;
                go = self && saved.has_value();
            }
        }
        if (go && self && self->stillOpen() && arguments_.onMove) {
            // currentDocument_ is read after the save, so what moves is the document that
            // saveDraft just stored, not the one the page held before.
            auto moving = arguments_.onMove(currentDocument_);
            const bool moved = co_await moving;
            // A false result means that the move did not happen; the page stays open and its flags
            // are reset below.
            if (moved && self && self->stillOpen()) {
                busy_ = false;
                auto closing = closeWith(std::nullopt);
                co_await closing;
            }
        }
    } catch (...) {
        if (self && self->stillOpen()) showMessage(text("vault.editorMoveFailed"));
    }
    if (!self) co_return;
    moving_ = false;
    busy_ = false;
    refresh();
}

// ---- print, share, copy --------------------------------------------------------------------

QCoro::Task<bool> VaultPdfEditorPage::readyToHandOut() {
    if (busy_ || !unlocked() || imagePlacement_ || signaturePlacement_ || !arguments_.pdfActions) co_return false;
    QPointer<VaultPdfEditorPage> self(this);
    auto finishing = finishTextFirst();
    const bool finished = co_await finishing;
    co_return self && finished && stillOpen();
}

QCoro::Task<void> VaultPdfEditorPage::print() {
    QPointer<VaultPdfEditorPage> self(this);
    auto readying = readyToHandOut();
    const bool ready = co_await readying;
    if (!self || !ready) co_return;
    auto choosing = choosePdfPrintLayout(this, pageCount_);
    const std::optional<PdfPrintOptions> options = co_await choosing;
    if (!self || !options || !stillOpen() || busy_) co_return;
    activity();
    // Stays set until printing ends, because the print call below gets a view into draft_ and not
    // a copy; tools that test busy_ keep out meanwhile.
    busy_ = true;
    refresh();
    std::shared_ptr<const VaultPdfActions> actions = arguments_.pdfActions;
    const QString name = arguments_.document.name;
    try {
        if (options->layout == PdfPrintLayout::original) {
            auto printing = actions->printPdf(draft_.view(), options->landscape, name);
            co_await printing;
        } else {
            // The sheet builder takes ownership of its input, so it gets a copy and the draft
            // stays whole.
            pdf::Bytes copy(draft_.data(), draft_.data() + draft_.size());
            IdCardPrintSheet sheets;
            auto building = sheets.build(std::move(copy), options->landscape);
            pdf::Bytes built = co_await building;
            auto sheet = std::make_shared<pdf::Bytes>(std::move(built));
            try {
                // Building the sheet takes time, and the vault may have been locked by then. In
                // that case nothing is printed, but the sheet is still wiped below.
                if (self && self->unlocked()) {
                    auto printing = actions->printPdf(
                        QByteArrayView(reinterpret_cast<const char*>(sheet->data()), qsizetype(sheet->size())),
                        options->landscape, name, true);
                    co_await printing;
                }
            } catch (...) {
                // The sheet is wiped whether printing succeeds or throws; the error then goes to
                // the outer handler, which shows it.
                wipeMemory(sheet->data(), sheet->size());
                throw;
            }
            wipeMemory(sheet->data(), sheet->size());
        }
    } catch (...) {
        if (self && self->alive() && self->unlocked()) self->showFailure(std::current_exception());
    }
    if (!self) co_return;
    busy_ = false;
    refresh();
}

QCoro::Task<void> VaultPdfEditorPage::share() {
    QPointer<VaultPdfEditorPage> self(this);
    auto readying = readyToHandOut();
    const bool ready = co_await readying;
    if (!self || !ready) co_return;
    auto asking = askConfirmation(this, text("vault.sharePrivatePdf"),
                                  trArgs(this, "vault.shareWarning", {{QStringLiteral("name"), arguments_.document.name}}),
                                  "vault.share");
    const bool confirmed = co_await asking;
    if (!self || !confirmed || !stillOpen() || busy_) co_return;
    activity();
    const QRect window = this->window()->geometry();
    // The share origin is a one-point rectangle in the middle of the window: for a window at
    // 100,100 of 801 by 601 that is 500,400.
    const QRect origin(window.center(), QSize(1, 1));
    busy_ = true;
    refresh();
    std::shared_ptr<const VaultPdfActions> actions = arguments_.pdfActions;
    try {
        auto sharing = actions->sharePdf(draft_.view(), arguments_.document.name, origin);
        co_await sharing;
    } catch (const VaultShareCleanupException&) {
        if (self && self->stillOpen()) self->showMessage(self->text("vault.tempCleanupWarning"));
    } catch (...) {
        if (self && self->stillOpen()) self->showFailure(std::current_exception());
    }
    if (!self) co_return;
    busy_ = false;
    refresh();
}

QCoro::Task<void> VaultPdfEditorPage::saveCopy() {
    // The same export condition is tested again after the confirmation, since the page's state can
    // change while the dialog is open.
    if (!flags().canExportCurrent() || !arguments_.pdfActions) co_return;
    activity();
    QPointer<VaultPdfEditorPage> self(this);
    auto asking = askConfirmation(
        this, text("reader.saveAs"),
        trArgs(this, "vault.copyOutsideBody", {{QStringLiteral("name"), currentDocument_.name}}), "reader.saveAs",
        "vault-editor-copy-cancel", "vault-editor-copy-confirm");
    const bool confirmed = co_await asking;
    if (!self || !confirmed || !flags().canExportCurrent()) co_return;
    busy_ = true;
    refresh();
    std::shared_ptr<const VaultPdfActions> actions = arguments_.pdfActions;
    // Passed to the action so that it can ask whether the page is still open while saving is under
    // way. Holding the QPointer, it answers false once the page is destroyed.
    const auto allowed = [self] { return self && self->stillOpen(); };
    try {
        auto saving = actions->saveCopy(draft_.view(), allowed, currentDocument_.name);
        const std::optional<QString> path = co_await saving;
        // An empty path means that no copy was written, so no success message is shown.
        if (path && self && self->stillOpen()) self->showMessage(self->text("vault.copyOutsideSaved"));
    } catch (const VaultCopyAlreadyExistsException&) {
        if (self && self->stillOpen()) self->showMessage(self->text("vault.duplicateName"));
    } catch (...) {
        if (self && self->stillOpen()) self->showFailure(std::current_exception());
    }
    if (!self) co_return;
    busy_ = false;
    refresh();
}

}  // namespace quorvel
