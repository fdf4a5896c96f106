#pragma once
// The markup commands of one reader tab: the edit chooser and the routing of taps
// on pages, inline text editing (replace and add) staged into the tab's draft
// copy, highlights of the selection or of the current search match written into a
// numbered annotated copy, and the note placement. One object per tab, a child of
// the tab's page, made on first use by the commands of `addMarkupCommands`.
//
// Every callback of an overlay widget is posted before it changes what the viewer
// shows, because relaying the overlays deletes the widgets it no longer names.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/pdf/annotation_manager.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/pdf/pdf_text_hit_test.h"
#include "app/ui/markup/pdf_inline_text_editor.h"
#include "app/ui/markup/signature_dialog.h"
#include "app/viewer/pdf_viewer_types.h"

namespace quorvel {

class LibraryDocument;
class ReaderDocumentPage;
struct ReaderExternalCommands;

// The name of the next annotated copy of a document named `documentName` in a
// library holding documents named `libraryNames`: "<base>-anotado-<n>.pdf", n one
// above the highest number already used for that base (ignoring case).
QString nextAnnotatedName(const QString& documentName, const QStringList& libraryNames);

// The edit chooser's options, in the order shown: text key and identifier.
struct EditActionOption {
    const char* key;
    const char* identifier;
};
inline constexpr EditActionOption kEditActionOptions[] = {
    {"reader.editText", "text"},
    {"reader.addStyledText", "add-text"},
    {"reader.insertImage", "image"},
    {"reader.addANote", "note"},
    {"reader.rotateCurrentPage", "rotate-current"},
    {"reader.highlightText", "highlight"},
    {"reader.manageExistingMarks", "manage"},
    {"reader.addSignature", "sign"},
};

// A note being placed: its point in the viewer's page frame and its comment.
struct PdfInlineNoteDraft {
    int pageIndex = 0;
    double x = 0;
    double y = 0;
    QString text;
};

// Where a moved mark goes: centred on the tap, kept inside the page (its new left
// and top, y up, in the tap's frame).
QPointF markMoveTarget(const PdfRect& mark, const PdfPageTap& tap);

// An image being placed: the file, its page (size as displayed) and the last
// rectangle the overlay reported (page points from the displayed top-left corner).
struct PendingImagePlacement {
    QString path;
    int pageIndex = 0;
    double width = 0;
    double height = 0;
    std::optional<QRectF> rect;
};

// A visual signature being placed; the mark's identity is the placement's.
struct PendingSignaturePlacement {
    SignatureMark drawing;
    int pageIndex = 0;
    double width = 0;
    double height = 0;
    std::optional<QRectF> rect;
};

// Where the note placement's card and marker go in a page area of W x H with the
// note's point at (ox, oy). `visible` is the part of the area the window shows (the
// whole area when not given): a page zoomed wider or taller than the window has parts
// out of view, and the card, where the note is typed, goes into the part in view. The
// marker stays at the note's point.
struct PdfNotePlacementLayout {
    QRectF card;
    QRectF marker;
};
PdfNotePlacementLayout notePlacementLayout(QPointF notePoint, QSizeF areaSize,
                                           std::optional<QRectF> visible = std::nullopt);

class ReaderMarkup : public QObject {
    Q_OBJECT

public:
    explicit ReaderMarkup(ReaderDocumentPage& page);

    // The tab's markup, made on first use.
    static ReaderMarkup& of(ReaderDocumentPage& page);

    // ---- the chooser and taps ----
    QCoro::Task<void> _chooseEditAction();
    bool _handlePageTap(const PdfPageTap& tap);
    std::vector<PdfPageOverlayLayer> overlays(const QRectF& pageArea, const PdfViewerPage& page);

    // ---- inline text ----
    QCoro::Task<void> _editText();
    QCoro::Task<void> _addText();
    QCoro::Task<void> _beginInlineTextAt(PdfPageTap tap);
    QCoro::Task<bool> _commitInlineTextDraft(std::shared_ptr<PdfInlineTextDraft> edit, bool keepTextMode);
    QCoro::Task<bool> _finishInlineTextEditing();
    void _cancelInlineText();
    QCoro::Task<void> _discardTextSession();
    bool _hasUncommittedTextEdit() const { return inlineText_ && inlineText_->hasChanges(); }
    const std::shared_ptr<PdfInlineTextDraft>& inlineTextDraft() const { return inlineText_; }

    // ---- highlights and annotated copies ----
    QCoro::Task<void> _highlightSelection();
    QCoro::Task<void> _highlightCurrentMatch();
    using CopyEdit = std::function<QCoro::Task<void>(QString sourcePath, QString outputPath)>;
    QCoro::Task<bool> _createAnnotatedCopy(CopyEdit edit);
    QString _nextAnnotatedName() const;

    // ---- the marks dialog and moving a mark ----
    QCoro::Task<void> _manageAnnotations();
    bool _placeMark(const PdfPageTap& tap);
    QCoro::Task<void> _commitMarkAt(PdfPageTap tap);
    // Ends an armed mark move without moving it.
    void _cancelMarkMove();
    const std::optional<PdfAnnotationInfo>& movingMark() const { return movingMark_; }
    // Closes every open placement and an armed mark move, nothing applied.
    void _closePlacements();

    // ---- notes ----
    QCoro::Task<void> _addNote();
    // Fails with the text of "reader.couldNotSaveEdit" when the note was not staged.
    QCoro::Task<void> _applyInlineNote(std::shared_ptr<PdfInlineNoteDraft> draft, QString text, double x, double y);
    void _cancelInlineNote();
    const std::shared_ptr<PdfInlineNoteDraft>& noteDraft() const { return note_; }

    // ---- images ----
    QCoro::Task<void> _insertImage();
    // x, y: the box's top-left corner in the viewer's page frame; fails when the image was not staged.
    QCoro::Task<void> _applyInlineImage(PendingImagePlacement placement, double x, double y, double width,
                                        double height);
    void _cancelInlineImage();
    const std::optional<PendingImagePlacement>& imagePlacement() const { return image_; }

    // ---- signatures ----
    // The window width from which the tools panel shows instead of the dialog.
    static constexpr int kSignaturePanelFrom = 720;
    QCoro::Task<void> _sign();
    void _openSignaturePanel();
    QCoro::Task<void> _createDesktopSignature(bool initials);
    void _useDesktopSignature(SignatureMark drawing);
    void _startInlineSignature(SignatureMark drawing);
    // `rect`: page points from the displayed page's top-left corner; fails when the mark was not staged.
    QCoro::Task<void> _applyInlineSignature(PendingSignaturePlacement placement, QRectF rect);
    void _cancelInlineSignature();
    const std::optional<PendingSignaturePlacement>& signaturePlacement() const { return signaturePlacement_; }
    const SignatureMark& keptSignature() const { return signature_; }
    const SignatureMark& keptInitials() const { return initials_; }

private:
    bool onScreen() const;
    // The page's on-screen state changed: redraw now, lay the overlays after this event.
    void changed();
    void releaseInlineText();
    QString editedName() const;
    bool documentReady() const;
    // Shows, refreshes or drops the tools panel after the panel flag or a mark changed.
    void syncSignaturePanel();
    void syncPlacementBanner();

    QPointer<ReaderDocumentPage> page_;
    PdfTextHitTest hitTest_;
    std::shared_ptr<PdfInlineTextDraft> inlineText_;
    std::shared_ptr<PdfInlineNoteDraft> note_;
    std::optional<PendingImagePlacement> image_;
    std::optional<PendingSignaturePlacement> signaturePlacement_;
    std::optional<PdfAnnotationInfo> movingMark_;
    SignatureMark signature_;
    SignatureMark initials_;
    bool overlaysPosted_ = false;
};

// Fills the markup commands of the reader's seam.
void addMarkupCommands(ReaderExternalCommands& commands);

}  // namespace quorvel
