/*
 * Runs the editing of one reader page: inline text, notes, images, signatures, highlights and
 * changes to marks already in the document. Commands and taps set a pending item on the page's
 * `ReaderMarkup`; `changed()` then copies that into the page state and posts a rebuild of the
 * overlays that show it. Text, notes, images and signatures are written through
 * `_stageMobileEdit`, highlights become an independent library copy, and moved, reworded or
 * removed marks go through `_createPageCopy`. File work is awaited, so code that resumes has to
 * check that the page still exists and is on screen before it touches state.
 */
#include "app/ui/reader/reader_markup.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/pdf/annotation_writer.h"
#include "app/pdf/pdf_page_frame.h"
#include "app/pdf/pdf_text_editor.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/temporary_directory.h"
#include "app/ui/markup/pdf_inline_image_placement.h"
#include "app/ui/markup/pdf_inline_signature_placement.h"
#include "app/ui/markup/signature_tools_panel.h"
#include "app/ui/reader/reader_document_page.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/reader_dialogs.h"
#include "app/ui/shell/text_fields.h"

namespace quorvel {

namespace {

// With crossed bounds `high` would win, so callers whose upper bound can fall below the lower one
// raise it with `std::max` first.
double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Cuts at the last dot, so `acta.v2.pdf` gives `acta.v2`. A dot in first place does not count:
// `.pdf` stays whole, as cutting it would leave an empty name.
QString withoutExtension(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Accepts the ASCII digits alone, not those of other scripts. Empty text is refused by hand
// because `all_of` is true for an empty range, and `acta-anotado-` would then pass as a numbered
// copy.
bool allDigits(QStringView text) {
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// `PdfRect` is filled by position, in the order left, bottom, right, top; a swapped pair would
// still compile.
QList<PdfRect> rectsOf(const QList<PdfMarkRect>& marks) {
    QList<PdfRect> rects;
    for (const PdfMarkRect& mark : marks) rects.push_back(PdfRect{mark.left, mark.bottom, mark.right, mark.top});
    return rects;
}

// ---- the note placement overlay ----

class PdfInlineNotePlacement : public QWidget {
public:
    using Apply = std::function<QCoro::Task<void>(double x, double y, QString text)>;
    // The strings come from outside, so the widget looks up no translations. `overlays` fills this
    // struct by position, so a string added here needs its value at the same place there.
    struct Texts {
        QString title, hint, save, cancel, dragTooltip, emptyError;
    };

    // Builds a draggable marker and a card with the text field on top of a shared draft. Typing
    // and dragging write straight into the draft, so text and position carry over when the
    // overlays are rebuilt and a new widget is made for the same note.
    PdfInlineNotePlacement(std::shared_ptr<PdfInlineNoteDraft> draft, PdfViewerPage page, Texts texts, Apply onApply,
                           std::function<void()> onCancel)
        : draft_(std::move(draft)),
          page_(page),
          texts_(std::move(texts)),
          onApply_(std::move(onApply)),
          onCancel_(std::move(onCancel)) {
        setObjectName(QStringLiteral("pdf-inline-note-placement"));
        marker_ = new QToolButton(this);
        marker_->setObjectName(QStringLiteral("pdf-inline-note-marker"));
        marker_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
        marker_->setIconSize(QSize(20, 20));
        marker_->setCursor(Qt::SizeAllCursor);
        marker_->setToolTip(texts_.dragTooltip);
        marker_->setStyleSheet(QStringLiteral(
            "QToolButton { background: #FFF4C7; border: 1px solid #C89A12; border-radius: 6px; }"));
        // The marker is a child button and gets its mouse events itself; the filter lets this
        // widget see them first and turn them into a drag.
        marker_->installEventFilter(this);

        card_ = new QFrame(this);
        card_->setObjectName(QStringLiteral("pdf-inline-note-card"));
        card_->setStyleSheet(QStringLiteral(
            "#pdf-inline-note-card { background: white; border: 1px solid #C9D3E3; border-radius: 12px; }"));
        auto* column = new QVBoxLayout(card_);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(6);
        auto* title = new QLabel(texts_.title, card_);
        QFont titleFont = title->font();
        titleFont.setBold(true);
        title->setFont(titleFont);
        column->addWidget(title);
        field_ = new PlainTextField(card_);
        field_->setObjectName(QStringLiteral("pdf-inline-note-field"));
        field_->setAccessibleName(texts_.title);
        field_->setPlaceholderText(texts_.hint);
        field_->setPlainText(draft_->text);
        connect(field_, &QPlainTextEdit::textChanged, this, [this] {
            QString text = field_->toPlainText();
            // The limit counts UTF-16 units. `setPlainText` raises `textChanged` again from inside
            // this handler: the nested run finds the text within the limit and stores it, then the
            // outer run stores the same text once more, so the draft never keeps the longer one.
            if (text.size() > 1000) {
                text.truncate(1000);
                field_->setPlainText(text);
                // Replacing the text puts the cursor back at the start; without this the next
                // typed character would land in front of the note.
                field_->moveCursor(QTextCursor::End);
            }
            draft_->text = text;
        });
        column->addWidget(field_, 1);
        error_ = new QLabel(card_);
        error_->setObjectName(QStringLiteral("pdf-inline-note-error"));
        error_->setStyleSheet(QStringLiteral("color: #B3261E;"));
        error_->hide();
        column->addWidget(error_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        cancel_ = new QPushButton(texts_.cancel, card_);
        cancel_->setObjectName(QStringLiteral("pdf-inline-note-cancel"));
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (onCancel_) onCancel_();
        });
        apply_ = new QPushButton(texts_.save, card_);
        apply_->setObjectName(QStringLiteral("pdf-inline-note-apply"));
        apply_->setDefault(true);
        connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
        buttons->addWidget(cancel_);
        buttons->addWidget(apply_);
        column->addLayout(buttons);

        // Posted because the widget is still under construction and has no parent yet, so a focus
        // request now would come before it is on screen. The guarded pointer covers a field
        // deleted in the meantime.
        QPointer<QPlainTextEdit> field(field_);
        QTimer::singleShot(0, field_, [field] {
            if (field) field->setFocus(Qt::OtherFocusReason);
        });
    }

protected:
    // The draft is kept in page points, so a new overlay size means a new scale and both children
    // are placed again from the draft.
    void resizeEvent(QResizeEvent*) override { relayout(); }
    // The page scrolled, or the window around it changed: the card follows the view.
    void moveEvent(QMoveEvent*) override { relayout(); }
    // Keeps the event filter on whichever widget is the parent at the moment. Before the change
    // `parentWidget()` is still the old one, so the filter comes off there; after the base class
    // has run it is the new one, which gets the filter and a first layout. An old parent would
    // otherwise go on triggering layouts.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::ParentChange && parentWidget()) {
            parentWidget()->installEventFilter(this);
            relayout();
        }
        return handled;
    }

    // The box takes the keys typed for the note whenever it comes into view, and again
    // when its card is clicked outside the field: keys that reach the page under it
    // scroll the page instead.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        focusField();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (card_->geometry().contains(event->position().toPoint())) focusField();
        QWidget::mousePressEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) relayout();
        if (watched == marker_) {
            const QEvent::Type type = event->type();
            if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                    // Global coordinates are used because `relayout` moves the marker under the
                    // pointer during the drag, and positions local to it would shift along. The
                    // draft's point at the press is kept as well, so each move is measured from
                    // the start of the drag and rounding does not add up.
                    dragFrom_ = mouse->globalPosition();
                    dragStart_ = QPointF(draft_->x, draft_->y);
                    return true;
                }
                if (type == QEvent::MouseMove && dragFrom_) {
                    move(mouse->globalPosition());
                    return true;
                }
                if (type == QEvent::MouseButtonRelease && dragFrom_) {
                    // The button is not looked at, so the release of any button ends the drag.
                    dragFrom_.reset();
                    dragStart_.reset();
                    return true;
                }
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // Asks for the focus on the next turn of the event loop, after the show or press that led here
    // is done. The checks sit inside the timer because the field may be gone, hidden or already
    // focused by the time it fires.
    void focusField() {
        QPointer<QPlainTextEdit> field(field_);
        QTimer::singleShot(0, field_, [field] {
            if (field && field->isVisible() && !field->hasFocus()) field->setFocus(Qt::OtherFocusReason);
        });
    }

    // Drags the note's point, not the widget: within this class the name hides `QWidget::move`.
    // The start point is turned into overlay pixels, the pointer's travel is added, and the sum is
    // held inside the page and turned back into page points. On an overlay 600 wide, a start at
    // 580 with a travel of 50 gives 630, which is held at 600.
    void move(QPointF pointer) {
        const QSizeF area = size();
        // `apply` has already handed over the coordinates by the time `applying_` is set, so a
        // drag during the save would show a place other than the one being written.
        if (applying_ || area.width() <= 0 || area.height() <= 0) return;
        const QPointF start = page_.toAreaPosition(dragStart_.value_or(QPointF(draft_->x, draft_->y)), area);
        const QPointF travel = pointer - *dragFrom_;
        const QPointF moved(clampTo(start.x() + travel.x(), 0, area.width()),
                            clampTo(start.y() + travel.y(), 0, area.height()));
        const QPointF point = page_.toPdfPoint(moved, area);
        draft_->x = point.x();
        draft_->y = point.y();
        relayout();
    }

    // Recomputes both child rectangles from the draft. It runs after a drag step, a resize, a
    // scroll and a change of parent, and changes nothing in the draft, so extra calls do no harm.
    void relayout() {
        const QSizeF area = size();
        if (area.width() <= 0 || area.height() <= 0) return;
        // The part of the page the view shows, in this overlay's own coordinates.
        std::optional<QRectF> visible;
        // The parent's rectangle is shifted into this overlay's coordinates. With a view of 800 by
        // 600 and the overlay scrolled to (0, -900), the visible part starts at (0, 900) and is
        // 800 by 600.
        if (const QWidget* view = parentWidget()) visible = QRectF(view->rect().translated(-pos()));
        const PdfNotePlacementLayout layout =
            notePlacementLayout(page_.toAreaPosition(QPointF(draft_->x, draft_->y), area), area, visible);
        card_->setGeometry(layout.card.toAlignedRect());
        marker_->setGeometry(layout.marker.toAlignedRect());
        // Outside the mask the overlay neither paints nor takes the mouse, so the rest of the page
        // under it stays visible and can still be clicked and scrolled.
        setMask(QRegion(layout.card.toAlignedRect()) | QRegion(layout.marker.toAlignedRect()));
    }

    // Checks the trimmed text, locks the box and starts the callback without waiting for it. An
    // empty note shows its message and leaves the box usable.
    void apply() {
        if (applying_) return;
        const QString text = field_->toPlainText().trimmed();
        if (text.isEmpty()) {
            error_->setText(texts_.emptyError);
            error_->show();
            return;
        }
        // From here to the end of the coroutine below, a second save, a cancel and a drag are
        // blocked.
        applying_ = true;
        error_->hide();
        cancel_->setEnabled(false);
        apply_->setEnabled(false);
        QPointer<PdfInlineNotePlacement> self(this);
        // The lambda captures nothing and takes its values as parameters, because parameters are
        // copied into the coroutine's frame while captures would die with the temporary lambda at
        // the end of this statement. The returned task is dropped; a QCoro task starts at once and
        // runs on without its handle.
        [](QPointer<PdfInlineNotePlacement> self, Apply apply, double x, double y,
           QString text) -> QCoro::Task<void> {
            QString failure;
            try {
                // `apply` is this frame's own copy. The callback is a coroutine with captures, and
                // those live in the function object, so it has to last until the await ends even
                // if the widget is deleted before that.
                auto applying = apply(x, y, text);
                co_await applying;
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
            // Saving drops the note, and closing the page removes its widgets, so the box may no
            // longer exist when the callback returns.
            if (!self) co_return;
            if (!failure.isEmpty()) {
                // The 24 pixels are the card's left and right margins of 12 each. The message is
                // cut to what is left of the width, and the tooltip carries it in full.
                self->error_->setText(self->error_->fontMetrics().elidedText(failure, Qt::ElideRight,
                                                                              self->card_->width() - 24));
                self->error_->setToolTip(failure);
                self->error_->show();
            }
            self->applying_ = false;
            self->cancel_->setEnabled(true);
            self->apply_->setEnabled(true);
        }(self, onApply_, draft_->x, draft_->y, text);
    }

    // The same object as `ReaderMarkup::note_` while this note is the current one; its `x` and `y`
    // are page points, not pixels.
    std::shared_ptr<PdfInlineNoteDraft> draft_;
    PdfViewerPage page_;
    Texts texts_;
    Apply onApply_;
    std::function<void()> onCancel_;
    QToolButton* marker_ = nullptr;
    QFrame* card_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    // True while the save callback is running; read by `move` and `apply`.
    bool applying_ = false;
    // Both drag fields are set by a left press on the marker and reset together by the release, so
    // a value in `dragFrom_` means that `dragStart_` has one too.
    std::optional<QPointF> dragFrom_;
    std::optional<QPointF> dragStart_;
};

}  // namespace

// Finds the highest number used for copies of this document and returns the next. For
// `acta-anotado-2.pdf` the base is `acta`; if the library also holds `Acta-Anotado-7.pdf`, the
// result is `acta-anotado-8.pdf`. Without numbered copies it starts at 1.
QString nextAnnotatedName(const QString& documentName, const QStringList& libraryNames) {
    static const QString kMarker = QStringLiteral("-anotado-");
    static const QString kPdf = QStringLiteral(".pdf");
    QString base = withoutExtension(documentName);
    // A copy of a copy continues the same numbering.
    const qsizetype at = base.lastIndexOf(kMarker);
    // The marker is cut off only when nothing but digits follows it, so a document called
    // `acta-anotado-final` keeps its whole name as the base.
    if (at >= 0 && allDigits(QStringView(base).mid(at + kMarker.size()))) base.truncate(at);
    qulonglong highest = 0;
    for (const QString& name : libraryNames) {
        // Literal pieces only: the document's own name may hold any characters.
        if (name.size() <= base.size() + kMarker.size() + kPdf.size()) continue;
        if (!name.startsWith(base, Qt::CaseInsensitive)) continue;
        const QStringView rest = QStringView(name).mid(base.size());
        if (!rest.startsWith(kMarker, Qt::CaseInsensitive) || !rest.endsWith(kPdf, Qt::CaseInsensitive)) continue;
        // The length test above leaves at least one character between the marker and the
        // extension, so the count is positive; `mid` would read a negative one as "up to the end".
        const QStringView digits = rest.mid(kMarker.size(), rest.size() - kMarker.size() - kPdf.size());
        if (!allDigits(digits)) continue;
        bool parsed = false;
        const qulonglong number = digits.toULongLong(&parsed);
        // Digits too long for 64 bits fail to parse and are passed over. Gaps are not filled: with
        // copies 1 and 4 the next is 5, so a new copy never takes a number below one in use.
        if (parsed && number > highest) highest = number;
    }
    return base + kMarker + QString::number(highest + 1) + kPdf;
}

// Returns the mark's new left and top edges, with y growing upward, so that its middle lies under
// the tap and it stays on the page. A mark of 40 by 20 tapped at (10, 795) on a page of 600 by 800
// would start at (-10, 805) and is held at (0, 800). A mark larger than the page is set against
// the left and bottom edges.
QPointF markMoveTarget(const PdfRect& mark, const PdfPageTap& tap) {
    const double w = mark.width();
    const double h = mark.height();
    return {clampTo(tap.x - w / 2, 0, std::max(0.0, tap.pageWidth - w)),
            clampTo(tap.y + h / 2, h, std::max(h, tap.pageHeight))};
}

// Places the marker around the point and the card beside it. On a page area of 600 by 800 with the
// point at (500, 100), the card is 290 by 235; it does not fit on the right, since 500 + 290 + 42
// is over 600, so its left edge is 500 - 290 - 16 = 194 and its top is 80. The marker starts at
// (483, 83).
PdfNotePlacementLayout notePlacementLayout(QPointF point, QSizeF area, std::optional<QRectF> visible) {
    const double w = area.width();
    const double h = area.height();
    // The card's room: the part of the page in view, or the whole page.
    QRectF room = visible ? visible->intersected(QRectF(QPointF(0, 0), area)) : QRectF(QPointF(0, 0), area);
    // A page scrolled out of view leaves an empty intersection; the whole area then serves as the
    // room, so the sizes below still have something to work with.
    if (room.width() <= 0 || room.height() <= 0) room = QRectF(QPointF(0, 0), area);
    // The card takes the room less 8 pixels on each side, up to 290 by 235. In a very small room
    // the floors of 100 and 120 win, and the card may then reach past the room's edge.
    const double cw = std::min(std::max(room.width() - 16, 100.0), 290.0);
    const double ch = std::min(std::max(room.height() - 16, 120.0), 235.0);
    // The 42 is the 34 pixel offset of a card on the right plus the 8 pixel edge margin. If that
    // does not fit, the card goes to the left of the point, and the clamp below pulls it back into
    // the room.
    double left = point.x() + cw + 42 > room.right() ? point.x() - cw - 16 : point.x() + 34;
    left = clampTo(left, room.left() + 8, std::max(room.left() + 8, room.right() - cw - 8));
    const double top = clampTo(point.y() - 20, room.top() + 8, std::max(room.top() + 8, room.bottom() - ch - 8));
    // The marker is held inside the whole page area and not the visible room: it has to stay on
    // the note's point even when that is scrolled away, while the card follows the view.
    const QRectF marker(clampTo(point.x() - 17, 0, std::max(0.0, w - 34)),
                        clampTo(point.y() - 17, 0, std::max(0.0, h - 34)), 34, 34);
    return {QRectF(left, top, cw, ch), marker};
}

// The page is the `QObject` parent, so it deletes this object along with itself, and `of` can find
// it among the page's children.
ReaderMarkup::ReaderMarkup(ReaderDocumentPage& page) : QObject(&page), page_(&page) {
    setObjectName(QStringLiteral("reader-markup"));
}

// Gives each page one `ReaderMarkup`, made on first use and found again by type afterwards. The
// pending items live in that object, so a second one on the same page would not see them.
ReaderMarkup& ReaderMarkup::of(ReaderDocumentPage& page) {
    if (auto* existing = page.findChild<ReaderMarkup*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
    return *new ReaderMarkup(page);
}

// Asked at the start of most methods here and again after awaits, because a page can be closed or
// left while a coroutine is suspended.
bool ReaderMarkup::onScreen() const { return page_ && page_->onScreen(); }

// Has to follow a change to the note, image, signature or mark being moved, and to the text mode
// flags. It derives `placementOpen` and `movingMark` from the pending members, brings the side
// panel and banner in line and redraws; a change without this call leaves the page showing the old
// state.
void ReaderMarkup::changed() {
    if (!onScreen()) return;
    ReaderDocumentState& state = page_->_markupState();
    state.placementOpen = note_ != nullptr || image_.has_value() || signaturePlacement_.has_value();
    state.movingMark = movingMark_.has_value();
    syncSignaturePanel();
    syncPlacementBanner();
    page_->redraw();
    // Several changes in one turn of the event loop lead to one rebuild of the overlays. Posting
    // it also means that an overlay is not torn down inside its own callback.
    if (overlaysPosted_) return;
    overlaysPosted_ = true;
    QPointer<ReaderMarkup> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Cleared before the rebuild, so a change made during the rebuild posts another one, and
        // cleared off screen too, so that later calls can post again.
        self->overlaysPosted_ = false;
        if (self->onScreen()) self->page_->_updateOverlays();
    });
}

// `acta.pdf` gives `acta-editado.pdf`. Unlike `nextAnnotatedName` this does not look at the
// library, so the same document name gives the same result each time.
QString ReaderMarkup::editedName() const {
    return withoutExtension(page_->_document().name()) + QStringLiteral("-editado.pdf");
}

// ---- the chooser and taps ----

QCoro::Task<void> ReaderMarkup::_chooseEditAction() {
    if (!onScreen()) co_return;
    QPointer<ReaderMarkup> self(this);
    auto* dialog = new ReaderDialog(page_, quorvel::tr(page_, "reader.editPdf"), 380);
    dialog->setObjectName(QStringLiteral("reader-edit-chooser"));
    auto* hint = new QLabel(quorvel::tr(page_, "reader.editPdfHint"), dialog);
    hint->setWordWrap(true);
    dialog->body()->addWidget(hint);
    // Answers count from 1, so that option n is entry n - 1 of `kEditActionOptions`; a dialog
    // closed without a choice has to answer below 1, which the check after the await turns into
    // nothing done.
    int code = 1;
    for (const EditActionOption& option : kEditActionOptions) {
        auto* button = new QPushButton(quorvel::tr(page_, option.key), dialog);
        button->setObjectName(QStringLiteral("reader-edit-option-") + QString::fromLatin1(option.identifier));
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 10px;"));
        const int answer = code++;
        QPointer<ReaderDialog> held(dialog);
        connect(button, &QPushButton::clicked, dialog, [held, answer] {
            if (held) held->finish(answer);
        });
        dialog->body()->addWidget(button);
    }
    auto asking = dialog->ask();
    const int answer = co_await asking;
    if (!self || !self->onScreen() || answer < 1) co_return;
    const QString chosen = QString::fromLatin1(kEditActionOptions[answer - 1].identifier);
    ReaderDocumentPage& page = *page_;
    // The branches go by identifier rather than position, so the options table can be reordered
    // freely. An identifier without a branch here closes the chooser and does nothing.
    if (chosen == QLatin1String("text")) {
        auto running = _editText();
        co_await running;
    } else if (chosen == QLatin1String("add-text")) {
        auto running = _addText();
        co_await running;
    } else if (chosen == QLatin1String("note")) {
        auto running = _addNote();
        co_await running;
    } else if (chosen == QLatin1String("image")) {
        auto running = _insertImage();
        co_await running;
    } else if (chosen == QLatin1String("manage")) {
        auto running = _manageAnnotations();
        co_await running;
    } else if (chosen == QLatin1String("sign")) {
        auto running = _sign();
        co_await running;
    } else if (chosen == QLatin1String("rotate-current")) {
        auto running = page._rotateCurrentPage();
        co_await running;
    } else if (chosen == QLatin1String("highlight")) {
        // `_highlightSelection` returns without a word when no text is selected, so that case is
        // caught here and the user is told how to highlight.
        if (page.reader().hasSelectedText()) {
            auto running = _highlightSelection();
            co_await running;
        } else {
            auto* help = new ReaderDialog(&page, quorvel::tr(&page, "reader.highlightText"), 380);
            help->setObjectName(QStringLiteral("reader-highlight-help"));
            auto* text = new QLabel(quorvel::tr(&page, "reader.highlightHelp"), help);
            text->setWordWrap(true);
            help->body()->addWidget(text);
            help->addButton("reader.understood", 1, ReaderDialog::filled);
            auto helping = help->ask();
            co_await helping;
        }
    }
}

// Answers whether the tap was used up. Text mode comes first, then an open placement, then a mark
// being moved; a tap that none of them wants is left to the page.
bool ReaderMarkup::_handlePageTap(const PdfPageTap& tap) {
    if (!onScreen()) return false;
    const ReaderDocumentState& state = page_->state();
    if (state.textEditMode) {
        QPointer<ReaderMarkup> self(this);
        // The tap needs its answer now, while opening a draft has to await files, so that work is
        // started and left to run. The tap is passed by value because the reference ends with this
        // call.
        [](QPointer<ReaderMarkup> self, PdfPageTap tap) -> QCoro::Task<void> {
            if (!self) co_return;
            auto beginning = self->_beginInlineTextAt(tap);
            co_await beginning;
        }(self, tap);
        return true;
    }
    // While a note, image or signature box is open, a tap beside it is swallowed so that it does
    // not act on the page underneath.
    if (state.placementOpen) return true;
    if (movingMark_) return _placeMark(tap);
    return false;
}

// Lists the overlays that belong on one page, each as a key and a function that builds the widget.
// The key comes from the pending item, so repeated calls give the same key for the same item. The
// functions may run later than this call, so they hold copies or shared handles and a guarded
// pointer to this object.
std::vector<PdfPageOverlayLayer> ReaderMarkup::overlays(const QRectF&, const PdfViewerPage& viewerPage) {
    std::vector<PdfPageOverlayLayer> layers;
    if (!onScreen()) return layers;
    // The viewer counts pages from 1 and the drafts from 0: page 3 matches `pageIndex` 2.
    const int index = viewerPage.pageNumber() - 1;
    QPointer<ReaderMarkup> self(this);
    if (inlineText_ && inlineText_->pageIndex == index && page_->state().textEditMode) {
        // The builder keeps its own shared handle, so the draft is still there when it runs, even
        // if `inlineText_` was reset or replaced by then.
        std::shared_ptr<PdfInlineTextDraft> edit = inlineText_;
        ReaderDocumentPage* page = page_;
        layers.push_back({QStringLiteral("inline-text-%1").arg(quintptr(edit.get())), [self, edit, page] {
                              PdfInlineTextEditor::Texts texts{
                                  quorvel::tr(page, "reader.boldText"),    quorvel::tr(page, "reader.underlineText"),
                                  quorvel::tr(page, "reader.textFrame"),   quorvel::tr(page, "reader.textToAdd"),
                                  quorvel::tr(page, "reader.keepOriginalStyle"),
                                  quorvel::tr(page, "reader.replaceStyleLimit"), quorvel::tr(page, "reader.cancel")};
                              // Posted: cancelling removes this very editor.
                              auto cancel = [self] {
                                  QTimer::singleShot(0, self, [self] {
                                      if (self) self->_cancelInlineText();
                                  });
                              };
                              return new PdfInlineTextEditor(*edit, texts, cancel);
                          }});
    }
    if (note_ && note_->pageIndex == index) {
        std::shared_ptr<PdfInlineNoteDraft> draft = note_;
        ReaderDocumentPage* page = page_;
        layers.push_back({QStringLiteral("inline-note-%1").arg(quintptr(draft.get())), [self, draft, page,
                                                                                         viewerPage] {
                              PdfInlineNotePlacement::Texts texts{quorvel::tr(page, "reader.addNote"),
                                                                  quorvel::tr(page, "reader.writeComment"),
                                                                  quorvel::tr(page, "reader.save"),
                                                                  quorvel::tr(page, "reader.cancel"),
                                                                  QStringLiteral("Arrastrá el marcador para mover la nota"),
                                                                  QStringLiteral("Escribí un comentario antes de aplicar.")};
                              // The draft goes along with the callback so that `_applyInlineNote`
                              // can tell whether this box still belongs to the current note.
                              auto apply = [self, draft](double x, double y, QString text) -> QCoro::Task<void> {
                                  if (!self) co_return;
                                  auto applying = self->_applyInlineNote(draft, text, x, y);
                                  co_await applying;
                              };
                              auto cancel = [self] {
                                  QTimer::singleShot(0, self, [self] {
                                      if (self) self->_cancelInlineNote();
                                  });
                              };
                              return new PdfInlineNotePlacement(draft, viewerPage, texts, apply, cancel);
                          }});
    }
    if (image_ && image_->pageIndex == index) {
        // The builder works on a snapshot. `changed` writes the box back to `image_`, so the next
        // call of this method passes on the place and size the user last gave it.
        const PendingImagePlacement placement = *image_;
        ReaderDocumentPage* page = page_;
        layers.push_back({QStringLiteral("inline-image-") + placement.path, [self, placement, page, viewerPage] {
                              PdfInlineImagePlacement::Texts texts{quorvel::tr(page, "reader.save"),
                                                                   quorvel::tr(page, "reader.cancel"),
                                                                   quorvel::tr(page, "reader.imageResize"),
                                                                   quorvel::tr(page, "reader.imageMove"),
                                                                   quorvel::tr(page, "reader.imageLoadFailed"),
                                                                   quorvel::tr(page, "reader.imageApplyFailed")};
                              auto changed = [self, path = placement.path](QRectF rect) {
                                  // Comparing paths keeps a late call from an older box from
                                  // moving the box of another image.
                                  if (self && self->image_ && self->image_->path == path) self->image_->rect = rect;
                              };
                              auto apply = [self, placement, viewerPage](QRectF rect) -> QCoro::Task<void> {
                                  // Points of the displayed page, so the area is the page at one pixel a point.
                                  const PdfPointRect pdf =
                                      viewerPage.toPdfRect(rect, QSizeF(placement.width, placement.height));
                                  if (!self) co_return;
                                  // The callee gets the left and top edges and a size, in page
                                  // points with y growing upward. A box reaching from 700 down to
                                  // 600 therefore has a top of 700 and a height of 100.
                                  auto applying = self->_applyInlineImage(placement, pdf.left, pdf.top,
                                                                          pdf.right - pdf.left, pdf.top - pdf.bottom);
                                  co_await applying;
                              };
                              auto cancel = [self] {
                                  QTimer::singleShot(0, self, [self] {
                                      if (self) self->_cancelInlineImage();
                                  });
                              };
                              return new PdfInlineImagePlacement(placement.path, placement.width, placement.height,
                                                                 placement.rect, texts, changed, apply, cancel);
                          }});
    }
    if (signaturePlacement_ && signaturePlacement_->pageIndex == index) {
        const PendingSignaturePlacement placement = *signaturePlacement_;
        ReaderDocumentPage* page = page_;
        layers.push_back(
            {QStringLiteral("inline-signature-%1").arg(quintptr(placement.drawing.get())), [self, placement, page] {
                 PdfPlacementOverlay::Texts texts{quorvel::tr(page, "reader.save"),
                                                          quorvel::tr(page, "reader.cancel"),
                                                          QStringLiteral("Cambiar tamaño de firma"),
                                                          QStringLiteral("Mover firma"),
                                                          QStringLiteral("No se pudo aplicar la firma. Intentá otra vez.")};
                 // The drawing's address tells one signature from another here, as the path does
                 // for images.
                 auto changed = [self, drawing = placement.drawing](QRectF rect) {
                     if (self && self->signaturePlacement_ && self->signaturePlacement_->drawing == drawing)
                         self->signaturePlacement_->rect = rect;
                 };
                 // The rectangle is passed on as displayed, unlike the image's, because
                 // `_applyInlineSignature` lays the strokes out in the displayed page before it
                 // turns them onto the real one.
                 auto apply = [self, placement](QRectF rect) -> QCoro::Task<void> {
                     if (!self) co_return;
                     auto applying = self->_applyInlineSignature(placement, rect);
                     co_await applying;
                 };
                 auto cancel = [self] {
                     QTimer::singleShot(0, self, [self] {
                         if (self) self->_cancelInlineSignature();
                     });
                 };
                 return new PdfInlineSignaturePlacement(placement.drawing, placement.width, placement.height,
                                                        placement.rect, texts, changed, apply, cancel);
             }});
    }
    return layers;
}

// ---- inline text ----

QCoro::Task<void> ReaderMarkup::_editText() {
    if (!onScreen() || !page_->reader().isLoaded() || page_->_fileBusy()) co_return;
    ReaderDocumentState& state = page_->_markupState();
    // Text mode alone shows no editor; a draft is made at the next tap. With `addTextMode` off,
    // that tap has to hit text already on the page.
    state.addTextMode = false;
    state.textEditMode = true;
    changed();
    co_return;
}

// Same guards and same text mode as `_editText`, but with `addTextMode` on a tap opens a draft
// anywhere without a lookup, and `_commitInlineTextDraft` accepts a draft that replaces nothing.
QCoro::Task<void> ReaderMarkup::_addText() {
    if (!onScreen() || !page_->reader().isLoaded() || page_->_fileBusy()) co_return;
    ReaderDocumentState& state = page_->_markupState();
    state.addTextMode = true;
    state.textEditMode = true;
    changed();
    co_return;
}

// Handles a tap in text mode in three steps: commit the open draft, look for text under the tap,
// then open a new draft there. `startingTextEdit` is set throughout, so a second tap made while
// the first is still waiting is ignored. Each await is followed by a fresh check that the page is
// on screen and still in text mode.
QCoro::Task<void> ReaderMarkup::_beginInlineTextAt(PdfPageTap tap) {
    if (!onScreen()) co_return;
    ReaderDocumentState& state = page_->_markupState();
    if (!state.textEditMode || state.startingTextEdit) co_return;
    QPointer<ReaderMarkup> self(this);
    state.startingTextEdit = true;
    std::exception_ptr failure;
    try {
        bool go = true;
        if (inlineText_) {
            // Text mode is kept, since another draft follows. If the commit is refused or fails,
            // the old draft stays open and this tap opens nothing, so typed text is not lost to a
            // tap elsewhere.
            auto committing = _commitInlineTextDraft(inlineText_, true);
            go = co_await committing;
        }
        if (go && self && self->onScreen() && page_->state().textEditMode) {
            std::optional<PdfTextHitLookup> lookup;
            if (!page_->state().addTextMode) {
                auto looking = hitTest_.lookup(page_->_sourcePath(), tap.pageIndex, tap.x, tap.y, tap.onContent);
                lookup = co_await looking;
            }
            if (self && self->onScreen() && page_->state().textEditMode) {
                // No lookup means add mode, where the draft starts without a hit; a lookup has to
                // have found an element. That presence of a hit later decides between replacing
                // text and adding it.
                if (!lookup || lookup->hit) {
                    const std::optional<PdfViewerPage> viewerPage =
                        page_->reader().controller().page(tap.pageIndex + 1);
                    // A page the viewer cannot give counts as unturned. The draft stores the
                    // displayed size, so on a page of 595 by 842 turned by a quarter that is 842
                    // by 595.
                    const int rotation = viewerPage ? viewerPage->rotation() : 0;
                    const PdfPageFrame frame(tap.pageWidth, tap.pageHeight, rotation);
                    inlineText_ = std::make_shared<PdfInlineTextDraft>(
                        tap.pageIndex, tap.x, tap.y, frame.displayedWidth(), frame.displayedHeight(),
                        lookup ? lookup->hit : std::nullopt, rotation);
                } else {
                    // Picks the message by what the page does hold: text elsewhere, else images or
                    // forms, else nothing. With no text elements, two images and one form the sum
                    // is 3, so the user is told the text is flattened.
                    const char* key = lookup->textElements > 0 ? "reader.tapOriginalText"
                                      : lookup->imageElements + lookup->formElements > 0 ? "reader.textIsFlattened"
                                                                                         : "reader.noOriginalText";
                    page_->hideMessage();
                    page_->showMessage(quorvel::tr(page_, key));
                }
            }
        }
    } catch (...) {
        // Held until the flag below is cleared, so that success and failure share that step; a
        // flag left set would make later taps on this page do nothing.
        failure = std::current_exception();
    }
    if (!self || !self->onScreen()) co_return;
    page_->_markupState().startingTextEdit = false;
    if (failure) page_->_showError(failure);
    changed();
}

// Writes the open draft into the document through a staged edit. True means that nothing of it is
// left to save, either because it was staged or because it had no changes; false means it was
// refused or failed. `keepTextMode` is true when a tap is about to open the next draft and false
// when editing ends. A draft that is no longer the current one, or a commit already running, is
// refused at once.
QCoro::Task<bool> ReaderMarkup::_commitInlineTextDraft(std::shared_ptr<PdfInlineTextDraft> edit, bool keepTextMode) {
    if (!onScreen() || !edit || edit != inlineText_ || page_->state().committingText) co_return false;
    ReaderDocumentState& state = page_->_markupState();
    // An untouched draft is dropped without writing a file, so tapping through a page to look at
    // its text makes no edits.
    if (!edit->hasChanges()) {
        releaseInlineText();
        if (!keepTextMode) {
            state.textEditMode = false;
            state.addTextMode = false;
        }
        changed();
        co_return true;
    }
    // Text made of spaces alone counts as empty. The draft stays open, so the user can go on
    // typing.
    if (edit->text.trimmed().isEmpty()) {
        page_->_showError(std::make_exception_ptr(ReaderNotice(quorvel::tr(page_, "reader.textToAdd"))));
        co_return false;
    }
    if (!edit->hit && !state.addTextMode) {
        page_->_showError(std::make_exception_ptr(ReaderNotice(quorvel::tr(page_, "reader.tapOriginalText"))));
        co_return false;
    }
    // The steps below work on this copy, because the shared draft can still be changed while
    // staging is under way.
    const PdfInlineTextDraft values = *edit;
    QPointer<ReaderMarkup> self(this);
    state.committingText = true;
    // Staging refuses a busy page, and text mode alone makes it busy.
    state.textEditMode = false;
    // With text mode off `overlays` leaves the editor out, so it is not on the page during the
    // write. `inlineText_` is still set, which lets a failed write bring it back.
    changed();
    ReaderDocumentPage::EditStep step;
    if (values.hit) {
        step = [values](QString source, QString output) -> QCoro::Task<void> {
            PdfTextEditor::ReplaceArguments arguments;
            arguments.sourcePath = source;
            arguments.outputPath = output;
            arguments.pageIndex = values.pageIndex;
            arguments.elementIndex = values.hit->elementIndex;
            arguments.originalText = values.hit->text;
            arguments.newText = values.text;
            arguments.font = values.font;
            // The size goes along only when it was changed; font and bold stay optional, so a
            // style nobody picked reaches the editor as unset.
            if (values.sizeChanged) arguments.fontSize = values.size;
            arguments.bold = values.bold;
            PdfTextEditor editor;
            auto replacing = editor.replaceTextElement(arguments);
            co_await replacing;
        };
    } else {
        step = [values](QString source, QString output) -> QCoro::Task<void> {
            PdfOverlayEditor::AddTextArguments arguments;
            arguments.sourcePath = source;
            arguments.outputPath = output;
            arguments.pageIndex = values.pageIndex;
            // New text has no original to take a style from, so an unset font becomes Helvetica
            // and an unset bold means regular.
            arguments.text = PdfOverlayText{values.text, values.font.value_or(PdfOverlayFont::helvetica), values.size,
                                            values.bold.value_or(false), values.underline, values.frame};
            arguments.pageWidth = values.pageWidth;
            arguments.pageHeight = values.pageHeight;
            arguments.x = values.x;
            arguments.y = values.y;
            PdfOverlayEditor editor;
            auto adding = editor.addText(arguments);
            co_await adding;
        };
    }
    ReaderDocumentPage::StageOptions options;
    options.quiet = true;
    auto staging = page_->_stageMobileEdit(std::move(step), editedName(), options);
    const bool staged = co_await staging;
    if (!self || !self->onScreen()) co_return false;
    ReaderDocumentState& after = page_->_markupState();
    after.committingText = false;
    // After a success the draft goes; text mode returns if another draft is to follow, otherwise
    // add mode ends with it. After a failure text mode comes back on with the draft still in
    // place, so the editor reappears with the user's text.
    if (staged) {
        releaseInlineText();
        if (keepTextMode)
            after.textEditMode = true;
        else
            after.addTextMode = false;
    } else {
        after.textEditMode = true;
    }
    changed();
    co_return staged;
}

// Lets a caller end text editing before it goes on. True means that text mode is over, or was not
// on; false means work is still running or the draft could not be committed, and the caller should
// leave things as they are.
QCoro::Task<bool> ReaderMarkup::_finishInlineTextEditing() {
    if (!onScreen()) co_return false;
    ReaderDocumentState& state = page_->_markupState();
    if (!state.textEditMode) co_return true;
    if (state.startingTextEdit || state.committingText || state.savingEdit || state.fileOperationRunning ||
        state.exporting || state.printing)
        co_return false;
    if (inlineText_) {
        auto committing = _commitInlineTextDraft(inlineText_, false);
        const bool committed = co_await committing;
        co_return committed;
    }
    state.textEditMode = false;
    state.addTextMode = false;
    changed();
    co_return true;
}

// Drops the open draft without saving or asking, and leaves both text mode and add mode. Edits
// that were already staged stay.
void ReaderMarkup::_cancelInlineText() {
    if (!onScreen()) return;
    releaseInlineText();
    ReaderDocumentState& state = page_->_markupState();
    state.textEditMode = false;
    state.addTextMode = false;
    changed();
}

// Goes further than `_cancelInlineText`: pending edits that were already staged are discarded too.
// It does nothing while a commit or a lookup is running, since those set the text mode flags again
// when they resume.
QCoro::Task<void> ReaderMarkup::_discardTextSession() {
    if (!onScreen()) co_return;
    const ReaderDocumentState& state = page_->state();
    if (state.committingText || state.startingTextEdit) co_return;
    if (state.textEditMode) _cancelInlineText();
    if (page_->state().pendingDraft) {
        auto discarding = page_->_discardPendingEdits();
        co_await discarding;
    }
}

void ReaderMarkup::releaseInlineText() {
    // The editor that shows the edit goes with the next layout of the overlays;
    // the shared holder keeps the edit alive until then.
    inlineText_.reset();
}

// ---- highlights and annotated copies ----

QString ReaderMarkup::_nextAnnotatedName() const {
    QStringList names;
    for (const LibraryDocument& document : page_->repository().documents()) names << document.name();
    return nextAnnotatedName(page_->_document().name(), names);
}

// Runs `edit` from the page's source file into a temporary file, imports the result as an
// independent document and opens it in the workspace. The import does not need the page to stay
// open: without it the naming falls back, and the message, the opening and the state reset are
// skipped. `savingEdit` keeps a second copy from starting meanwhile.
QCoro::Task<bool> ReaderMarkup::_createAnnotatedCopy(CopyEdit edit) {
    if (!onScreen() || page_->state().savingEdit) co_return false;
    QPointer<ReaderMarkup> self(this);
    QPointer<ReaderDocumentPage> page = page_;
    page->_markupState().savingEdit = true;
    page->_markupState().progressMessage = quorvel::tr(page, "reader.savingEdit");
    page->redraw();
    // Taken before the first await, because the page may be gone afterwards. The repository itself
    // has to outlive this coroutine.
    DocumentRepository& repository = page->repository();
    // The copy goes only into the library this tab showed when it started.
    const std::int64_t generation = repository.accessGeneration();
    // The time in microseconds keeps the temporary files of separate copies apart.
    const QString output = QDir(getAppTemporaryDirectory())
                               .filePath(QStringLiteral("calvenore-anotado-%1.pdf")
                                             .arg(DateTime::nowMicrosecondsSinceEpoch()));
    std::exception_ptr failure;
    try {
        const QString source = page->_sourcePath();
        auto editing = edit(source, output);
        co_await editing;
        // The name is chosen after the edit, just before the import, so copies added to the
        // library while the edit ran are counted in the numbering.
        const QString name = self ? self->_nextAnnotatedName() : QStringLiteral("anotado.pdf");
        LibraryImportOptions options;
        options.createIndependentCopy = true;
        options.beforeCommit = importGuard(page, &repository, generation);
        auto importing = repository.importStream(ByteSource::file(output), name, options);
        const LibraryDocument imported = co_await importing;
        // The new document is in the library at this point. A page that has been left just does
        // not announce or open it.
        if (page && page->onScreen()) {
            page->showMessage(quorvel::tr(page, "reader.annotatedSaved"));
            auto opening = page->_openDocumentsInWorkspace({imported});
            co_await opening;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and after failure alike, and not before the awaited import is over, as
    // that reads from this file. If the edit failed before writing anything, the remove finds
    // nothing and its result is ignored.
    QFile::remove(output);
    if (page && page->onScreen()) {
        if (failure) page->_showError(failure);
        page->_markupState().savingEdit = false;
        page->_markupState().progressMessage.reset();
        page->redraw();
    }
    // An exception while opening the copy counts as a failure as well, so false does not prove
    // that the library is unchanged.
    co_return !failure;
}

// Reads the selection's rectangles first and its text second, with an await for each, and gives up
// if the page leaves the screen in between.
QCoro::Task<void> ReaderMarkup::_highlightSelection() {
    if (!onScreen() || page_->state().savingEdit || !page_->reader().hasSelectedText()) co_return;
    QPointer<ReaderMarkup> self(this);
    PdfReaderAdapter& reader = page_->reader();
    auto targeting = reader.selectedHighlightTargets();
    const QList<PdfHighlightTarget> targets = co_await targeting;
    if (!self || !self->onScreen()) co_return;
    auto reading = page_->reader().selectedText();
    const QString text = co_await reading;
    if (!self || !self->onScreen() || targets.isEmpty()) co_return;
    QList<PdfAnnotationMark> marks;
    // A selection can have several targets, each with its own page. Each becomes one mark and
    // carries the whole selected text, not just the part on its page.
    for (const PdfHighlightTarget& target : targets)
        marks.push_back(PdfHighlightMark{target.pageIndex, rectsOf(target.rects), text});
    // The marks are written in a single call, so a selection over two pages leads to one new
    // document and not to two.
    auto copying = _createAnnotatedCopy([marks](QString source, QString output) -> QCoro::Task<void> {
        PdfAnnotationWriter writer;
        auto writing = writer.createCopy({source, output, marks, false});
        co_await writing;
    });
    co_await copying;
}

// Highlights the search hit the reader stands on. The mark's contents are the trimmed search words
// as typed, not the text on the page, and the target is copied out before the await, so moving on
// to another hit does not change what is written.
QCoro::Task<void> ReaderMarkup::_highlightCurrentMatch() {
    if (!onScreen()) co_return;
    const std::optional<PdfHighlightTarget> target = page_->reader().currentHighlightTarget();
    if (!target) co_return;
    const QString contents = page_->reader().searchQuery().trimmed();
    const int pageIndex = target->pageIndex;
    const QList<PdfRect> rects = rectsOf(target->rects);
    auto copying =
        _createAnnotatedCopy([pageIndex, rects, contents](QString source, QString output) -> QCoro::Task<void> {
            PdfAnnotationWriter writer;
            auto writing = writer.addHighlight(source, output, pageIndex, rects, contents);
            co_await writing;
        });
    co_await copying;
}

// ---- the marks dialog and moving a mark ----

QCoro::Task<void> ReaderMarkup::_manageAnnotations() {
    if (!onScreen()) co_return;
    const ReaderDocumentState& state = page_->state();
    // A mark already being moved blocks the dialog, because choosing to move another one would
    // replace `movingMark_` halfway.
    if (state.fileOperationRunning || state.savingEdit || movingMark_) co_return;
    QPointer<ReaderMarkup> self(this);
    QList<PdfAnnotationInfo> marks;
    try {
        PdfAnnotationManager manager;
        auto listing = manager.list(page_->_sourcePath());
        // Only supported marks are listed, so a row number counts in the filtered list and not in
        // the file. The later edits address a mark by its own `pageIndex` and `annotationIndex`.
        const QList<PdfAnnotationInfo> all = co_await listing;
        for (const PdfAnnotationInfo& info : all)
            if (info.isSupported()) marks.push_back(info);
    } catch (...) {
        if (self && self->onScreen()) page_->_showError(std::current_exception());
        co_return;
    }
    if (!self || !self->onScreen()) co_return;
    if (marks.isEmpty()) {
        page_->showMessage(quorvel::tr(page_, "reader.noEditableMarks"));
        co_return;
    }

    ReaderDocumentPage* page = page_;
    auto* dialog = new ReaderDialog(page, quorvel::tr(page, "reader.manageMarks"), 520 + 48);
    dialog->setObjectName(QStringLiteral("reader-marks-dialog"));
    auto* hint = new QLabel(quorvel::tr(page, "reader.manageMarksHint"), dialog);
    hint->setWordWrap(true);
    dialog->body()->addWidget(hint);
    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    const QScreen* screen = page->screen();
    const double screenHeight = screen ? screen->availableGeometry().height() : 800;
    // Grows with the number of marks up to a cap. On a screen 800 high the third value is 496: two
    // marks give 150 + 152 = 302, less 60 is 242, while ten marks would ask for 910, are held at
    // 470 and end at 410. On a low screen the share of its height becomes the limit.
    scroll->setFixedHeight(static_cast<int>(
        std::min({150.0 + 76.0 * marks.size(), 470.0, 0.62 * screenHeight}) - 60));
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    struct Choice {
        QString action;
        int row = -1;
    };
    // Shared by the menu entries and this coroutine: an entry fills it in just before it finishes
    // the dialog with 1, and it is read after the dialog has answered.
    auto choice = std::make_shared<Choice>();
    for (int i = 0; i < marks.size(); ++i) {
        const PdfAnnotationInfo& info = marks[i];
        auto* row = new QFrame(list);
        row->setObjectName(QStringLiteral("reader-mark-%1").arg(i));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 4, 6);
        auto* texts = new QVBoxLayout;
        // Subtypes other than `Highlight` and `Text` share the last label.
        const char* typeKey = info.subtype == QLatin1String("Highlight") ? "reader.highlight"
                              : info.subtype == QLatin1String("Text")    ? "reader.note"
                                                                         : "reader.signatureDrawing";
        auto* title = new QLabel(trArgs(page, "reader.annotationPage",
                                        {{QStringLiteral("type"), quorvel::tr(page, typeKey)},
                                         {QStringLiteral("page"), QString::number(info.pageIndex + 1)}}),
                                 row);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        texts->addWidget(title);
        const QString contents = info.contents.value_or(QString()).trimmed();
        // A mark that can be neither removed nor reworded is still listed, with its menu disabled.
        // It is called locked only if it has no comment of its own to show.
        const bool editable = info.canRemove() || info.canEditNote();
        auto* subtitle = new QLabel(row);
        subtitle->setObjectName(QStringLiteral("reader-mark-subtitle"));
        subtitle->setWordWrap(true);
        // Room for two lines of text and 2 spare pixels; a longer comment is cut off by this
        // height.
        subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
        subtitle->setText(!contents.isEmpty() ? contents
                          : editable          ? quorvel::tr(page, "reader.noComment")
                                              : quorvel::tr(page, "reader.lockedMark"));
        subtitle->setStyleSheet(QStringLiteral("color: #44474E;"));
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        auto* options = new QToolButton(row);
        options->setObjectName(QStringLiteral("reader-mark-options"));
        options->setText(QStringLiteral("⋮"));
        options->setToolTip(quorvel::tr(page, "reader.markOptions"));
        options->setPopupMode(QToolButton::InstantPopup);
        options->setAutoRaise(true);
        options->setEnabled(editable);
        auto* menu = new QMenu(options);
        // Captures by reference because it is called only within this pass of the loop. The
        // connected lambda runs long after it, so it takes `choice`, `action` and `i` by value;
        // `action` points to a string literal and stays valid.
        auto add = [&](const char* key, const char* action) {
            QAction* entry = menu->addAction(quorvel::tr(page, key));
            entry->setObjectName(QString::fromLatin1(key));
            QPointer<ReaderDialog> held(dialog);
            connect(entry, &QAction::triggered, dialog, [held, choice, action, i] {
                choice->action = QString::fromLatin1(action);
                choice->row = i;
                if (held) held->finish(1);
            });
        };
        // Moving is offered on the same condition as removing, while rewording has a condition of
        // its own.
        if (info.canRemove()) add("reader.move", "move");
        if (info.canEditNote()) add("reader.editNote", "edit");
        if (info.canRemove()) add("reader.removeMark", "remove");
        options->setMenu(menu);
        line->addWidget(options);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    dialog->body()->addWidget(scroll);
    dialog->addButton("reader.close", 0);
    auto asking = dialog->ask();
    const int answer = co_await asking;
    // The close button answers 0. An answer of 1 comes from a menu entry, which has set the row
    // first; the row test guards the index into `marks`.
    if (answer != 1 || choice->row < 0 || !self || !self->onScreen()) co_return;
    const PdfAnnotationInfo info = marks[choice->row];

    if (choice->action == QLatin1String("move")) {
        // The page is turned to before the move begins, because `_placeMark` takes a tap only on
        // the mark's own page.
        auto going = page_->reader().goToPage(info.pageIndex + 1);
        co_await going;
        if (!self || !self->onScreen()) co_return;
        movingMark_ = info;
        changed();
    } else if (choice->action == QLatin1String("edit")) {
        auto* editor = new ReaderDialog(page_, quorvel::tr(page_, "reader.editNote"), 460);
        editor->setObjectName(QStringLiteral("reader-edit-note"));
        auto* field = new PlainTextField(info.contents.value_or(QString()), editor);
        field->setObjectName(QStringLiteral("reader-edit-note-field"));
        field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 16);
        QPointer<QPlainTextEdit> heldField(field);
        // The same limit of 1000 units as in the placement box. Setting the shortened text raises
        // this signal once more, and the second run finds it within the limit and stops there.
        connect(field, &QPlainTextEdit::textChanged, editor, [heldField] {
            if (!heldField) return;
            const QString text = heldField->toPlainText();
            if (text.size() > 1000) {
                heldField->setPlainText(text.left(1000));
                heldField->moveCursor(QTextCursor::End);
            }
        });
        editor->body()->addWidget(field);
        editor->addButton("reader.cancel", 0);
        editor->addButton("reader.saveCopy", 1, ReaderDialog::filled);
        auto text = std::make_shared<QString>();
        // Used to fetch the text while the field still exists, since the dialog and its widgets
        // may be gone once `ask` returns. It accepts any answer, so an empty note closes the
        // dialog too and is dropped by the check after the await.
        editor->setValidator([text, heldField](int code) {
            if (code == 1 && heldField) *text = heldField->toPlainText().trimmed();
            return true;
        });
        QTimer::singleShot(0, field, [heldField] {
            if (heldField) heldField->setFocus(Qt::OtherFocusReason);
        });
        auto editing = editor->ask();
        const int saved = co_await editing;
        if (saved != 1 || text->isEmpty() || !self || !self->onScreen()) co_return;
        const QString newText = *text;
        // The copy gets the new wording and the open document stays as it is. The mark is found
        // again by the two indexes read when the list was made.
        auto copying = page_->_createPageCopy(
            QStringLiteral("nota-editada"), [info, newText](QString source, QString output) -> QCoro::Task<void> {
                PdfAnnotationManager manager;
                auto updating = manager.updateNote(source, output, info.pageIndex, info.annotationIndex, newText);
                co_await updating;
            });
        co_await copying;
    } else if (choice->action == QLatin1String("remove")) {
        auto* confirm = new ReaderDialog(page_, quorvel::tr(page_, "reader.removeMark"), 420);
        confirm->setObjectName(QStringLiteral("reader-remove-mark"));
        auto* text = new QLabel(quorvel::tr(page_, "reader.removeMarkHint"), confirm);
        text->setWordWrap(true);
        confirm->body()->addWidget(text);
        confirm->addButton("reader.cancel", 0);
        confirm->addButton("reader.saveCopy", 1, ReaderDialog::filled);
        auto confirming = confirm->ask();
        const int confirmed = co_await confirming;
        if (confirmed != 1 || !self || !self->onScreen()) co_return;
        auto copying = page_->_createPageCopy(
            QStringLiteral("sin-marca"), [info](QString source, QString output) -> QCoro::Task<void> {
                PdfAnnotationManager manager;
                auto removing = manager.remove(source, output, info.pageIndex, info.annotationIndex);
                co_await removing;
            });
        co_await copying;
    }
}

// Handles a tap while a mark is being moved. Busy pages return false and leave the tap to others;
// a tap on the mark's page starts the move; one on another page shows which page to use and keeps
// the move open. For a mark with `pageIndex` 4 that message names page 5.
bool ReaderMarkup::_placeMark(const PdfPageTap& tap) {
    if (!onScreen() || !movingMark_) return false;
    const ReaderDocumentState& state = page_->state();
    if (state.savingEdit || state.fileOperationRunning) return false;
    if (tap.pageIndex == movingMark_->pageIndex) {
        QPointer<ReaderMarkup> self(this);
        [](QPointer<ReaderMarkup> self, PdfPageTap tap) -> QCoro::Task<void> {
            if (!self) co_return;
            auto committing = self->_commitMarkAt(tap);
            co_await committing;
        }(self, tap);
        return true;
    }
    page_->_showError(std::make_exception_ptr(ReaderNotice(trArgs(
        page_, "reader.chooseMarkPage", {{QStringLiteral("page"), QString::number(movingMark_->pageIndex + 1)}}))));
    return true;
}

// Takes the mark and its target by value before the await, then writes the move into a page copy.
QCoro::Task<void> ReaderMarkup::_commitMarkAt(PdfPageTap tap) {
    if (!onScreen() || !movingMark_) co_return;
    const PdfAnnotationInfo mark = *movingMark_;
    const QPointF target = markMoveTarget(mark.rect, tap);
    QPointer<ReaderMarkup> self(this);
    auto copying = page_->_createPageCopy(
        QStringLiteral("marca-movida"), [mark, target](QString source, QString output) -> QCoro::Task<void> {
            PdfAnnotationManager::MoveArguments arguments;
            arguments.sourcePath = source;
            arguments.outputPath = output;
            arguments.pageIndex = mark.pageIndex;
            arguments.annotationIndex = mark.annotationIndex;
            arguments.x = target.x();
            arguments.y = target.y();
            PdfAnnotationManager manager;
            auto moving = manager.move(arguments);
            co_await moving;
        });
    const bool moved = co_await copying;
    if (!moved || !self || !self->onScreen()) co_return;
    // Reached only after a successful copy. After a failure the move stays open with its banner,
    // and the user can tap again.
    movingMark_.reset();
    changed();
}

void ReaderMarkup::_cancelMarkMove() {
    if (!onScreen()) return;
    movingMark_.reset();
    changed();
}

// Drops the four pending placements with one update at the end. An open inline text draft is not
// touched; `_finishInlineTextEditing` and `_discardTextSession` deal with that.
void ReaderMarkup::_closePlacements() {
    if (!onScreen()) return;
    note_.reset();
    image_.reset();
    signaturePlacement_.reset();
    movingMark_.reset();
    changed();
}

// Runs on each `changed()`, so it has to cope with being called again: an existing banner just
// gets its text renewed, which keeps the cancel button alive during its own click, and a missing
// one is built only while a mark is being moved.
void ReaderMarkup::syncPlacementBanner() {
    if (!movingMark_) {
        if (page_->placementBanner()) page_->_setPlacementBanner(nullptr);
        return;
    }
    const QString text = trArgs(page_, "reader.clickToMoveMark",
                                {{QStringLiteral("page"), QString::number(movingMark_->pageIndex + 1)}});
    if (auto* banner = page_->placementBanner()) {
        if (auto* label = banner->findChild<QLabel*>(QStringLiteral("reader-move-mark-text"))) label->setText(text);
        return;
    }
    // Made without a parent; it is handed to the page at the end.
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("reader-move-mark-banner"));
    banner->setStyleSheet(QStringLiteral("#reader-move-mark-banner { background: #FFF4C7; border-bottom: 1px solid "
                                         "#E2C766; }"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 6, 10, 6);
    auto* icon = new QLabel(banner);
    icon->setPixmap(banner->style()->standardIcon(QStyle::SP_ArrowDown).pixmap(18, 18));
    row->addWidget(icon);
    auto* label = new QLabel(text, banner);
    label->setObjectName(QStringLiteral("reader-move-mark-text"));
    row->addWidget(label, 1);
    auto* cancel = new QPushButton(quorvel::tr(page_, "reader.cancel"), banner);
    cancel->setObjectName(QStringLiteral("reader-move-mark-cancel"));
    cancel->setFlat(true);
    QPointer<ReaderMarkup> self(this);
    connect(cancel, &QPushButton::clicked, this, [self] {
        // Posted: the banner goes with the move.
        QTimer::singleShot(0, self, [self] {
            if (self) self->_cancelMarkMove();
        });
    });
    row->addWidget(cancel);
    page_->_setPlacementBanner(banner);
}

// ---- notes ----

QCoro::Task<void> ReaderMarkup::_addNote() {
    if (!onScreen() || !page_->reader().isLoaded() || page_->_fileBusy()) co_return;
    const std::optional<QSizeF> size = page_->reader().currentPageSize();
    const std::optional<int> number = page_->reader().currentPageNumber();
    if (!size || !number) co_return;
    const std::optional<PdfViewerPage> viewerPage = page_->reader().controller().page(*number);
    const int rotation = viewerPage ? viewerPage->rotation() : 0;
    // Right of the centre and three quarters up the page as the user sees it.
    const PdfPageFrame frame = PdfPageFrame::fromDisplayedSize(size->width(), size->height(), rotation);
    // On a page shown at 600 by 800 the point is (408, 600), with y growing upward. `toPage` then
    // carries it from the displayed page to the real one, so on a turned page the note still
    // appears in the same place to the user.
    const PdfPoint point = frame.toPage(PdfPoint{0.68 * size->width(), 0.75 * size->height()});
    // A new object for each note, so a late callback that holds an older draft fails the
    // comparison in `_applyInlineNote`.
    note_ = std::make_shared<PdfInlineNoteDraft>(PdfInlineNoteDraft{*number - 1, point.x, point.y, QString()});
    changed();
}

// Stages the note and closes its box. It is the callback behind the box's save button: a stale
// draft ends it quietly, and a failed write is reported by an exception, because the box shows the
// message of whatever it catches.
QCoro::Task<void> ReaderMarkup::_applyInlineNote(std::shared_ptr<PdfInlineNoteDraft> draft, QString text, double x,
                                                 double y) {
    if (!onScreen() || !draft || draft != note_) co_return;
    QPointer<ReaderMarkup> self(this);
    const int pageIndex = draft->pageIndex;
    ReaderDocumentPage::StageOptions options;
    // The note is still an open placement while it is staged, as it is closed only after a
    // success.
    options.allowPlacement = true;
    auto staging = page_->_stageMobileEdit(
        [pageIndex, text, x, y](QString source, QString output) -> QCoro::Task<void> {
            PdfAnnotationWriter writer;
            auto writing = writer.addNote(source, output, pageIndex, text, x, y);
            co_await writing;
        },
        editedName(), options);
    const bool staged = co_await staging;
    if (!self || !self->onScreen()) co_return;
    // `note_` is left set, so the box stays on the page with its text and the user can try again.
    if (!staged) throw StateError(quorvel::tr(page_, "reader.couldNotSaveEdit"));
    _cancelInlineNote();
}

void ReaderMarkup::_cancelInlineNote() {
    if (!onScreen()) return;
    note_.reset();
    changed();
}

// ---- images ----

QCoro::Task<void> ReaderMarkup::_insertImage() {
    if (!onScreen() || !page_->reader().isLoaded() || page_->_fileBusy()) co_return;
    QPointer<ReaderMarkup> self(this);
    const PlatformServices services = PlatformScope::of(page_);
    OpenFileOptions options;
    options.types = {FileTypeGroup{QStringLiteral("Imagen"), {QStringLiteral("png"), QStringLiteral("jpg"),
                                                              QStringLiteral("jpeg")}, {}, {}}};
    auto picking = services.fileDialogs->pickFiles(page_, options);
    const QStringList files = co_await picking;
    if (!self || !self->onScreen() || files.isEmpty()) co_return;
    // Page size and number are read after the file dialog, not before it, so the image lands on
    // the page that is current once the choice is made. The busy test is repeated for the same
    // reason: work may have begun while the dialog was open.
    const std::optional<QSizeF> size = page_->reader().currentPageSize();
    const std::optional<int> number = page_->reader().currentPageNumber();
    if (!size || !number || page_->_fileBusy()) co_return;
    image_ = PendingImagePlacement{files.first(), *number - 1, size->width(), size->height(), std::nullopt};
    changed();
}

// Takes the box's left and top edges and its size in page points, as `overlays` computes them. The
// path serves as identity, so a call from the box of an image since replaced does nothing.
QCoro::Task<void> ReaderMarkup::_applyInlineImage(PendingImagePlacement placement, double x, double y, double width,
                                                  double height) {
    if (!onScreen() || !image_ || image_->path != placement.path) co_return;
    QPointer<ReaderMarkup> self(this);
    ReaderDocumentPage::StageOptions options;
    options.allowPlacement = true;
    auto staging = page_->_stageMobileEdit(
        [placement, x, y, width, height](QString source, QString output) -> QCoro::Task<void> {
            PdfOverlayEditor::AddImageArguments arguments;
            arguments.sourcePath = source;
            arguments.outputPath = output;
            arguments.pageIndex = placement.pageIndex;
            arguments.imagePath = placement.path;
            arguments.pageWidth = placement.width;
            arguments.pageHeight = placement.height;
            arguments.boxWidth = width;
            arguments.boxHeight = height;
            arguments.x = x;
            arguments.y = y;
            PdfOverlayEditor editor;
            auto adding = editor.addImage(arguments);
            co_await adding;
        },
        editedName(), options);
    const bool staged = co_await staging;
    if (!self || !self->onScreen()) co_return;
    // The exception goes to the overlay that awaits this callback; `image_` stays set, so the box
    // and its placement are not lost.
    if (!staged) throw StateError(QStringLiteral("No se pudo aplicar la imagen. Intentá otra vez."));
    _cancelInlineImage();
}

void ReaderMarkup::_cancelInlineImage() {
    if (!onScreen()) return;
    image_.reset();
    changed();
}

// ---- signatures ----

bool ReaderMarkup::documentReady() const { return onScreen() && page_->reader().isLoaded(); }

// Brings the side panel in line with `signaturePanelOpen`. The flag is the truth and the widget
// follows it, so opening or closing the panel means setting the flag and calling `changed()`.
void ReaderMarkup::syncSignaturePanel() {
    if (!onScreen()) return;
    const bool open = page_->state().signaturePanelOpen;
    // The cast is null when the side panel is empty or of another kind, so closing removes a
    // signature panel and leaves any other in place, while opening puts a new signature panel in.
    auto* panel = qobject_cast<SignatureToolsPanel*>(page_->sidePanel());
    if (!open) {
        if (panel) page_->_setSidePanel(nullptr);
        return;
    }
    if (!panel) {
        QPointer<ReaderMarkup> self(this);
        // Turns an action on this object into a panel callback that is posted and checked again
        // when it fires, since the page may have left the screen between the press and the action.
        auto later = [self](std::function<void(ReaderMarkup&)> run) {
            // Posted: the panel's own button is inside the press.
            return [self, run] {
                QTimer::singleShot(0, self, [self, run] {
                    if (self && self->onScreen()) run(*self);
                });
            };
        };
        SignatureToolsPanel::Callbacks callbacks;
        callbacks.onCreateSignature = later([](ReaderMarkup& m) { m._createDesktopSignature(false); });
        callbacks.onCreateInitials = later([](ReaderMarkup& m) { m._createDesktopSignature(true); });
        // The mark is read when the button is used and not when the panel is built, so a signature
        // made later is the one that gets placed.
        callbacks.onPlaceSignature = later([](ReaderMarkup& m) { m._useDesktopSignature(m.signature_); });
        callbacks.onPlaceInitials = later([](ReaderMarkup& m) { m._useDesktopSignature(m.initials_); });
        callbacks.onClose = later([](ReaderMarkup& m) {
            m.page_->_markupState().signaturePanelOpen = false;
            m.changed();
        });
        panel = new SignatureToolsPanel(std::move(callbacks));
        page_->_setSidePanel(panel);
    }
    // Done on each sync and not just for a new panel, so an open one learns of a mark that was
    // just made.
    panel->setMarks(signature_, initials_);
}

QCoro::Task<void> ReaderMarkup::_sign() {
    if (!documentReady() || page_->_fileBusy()) co_return;
    _openSignaturePanel();
}

// From `kSignaturePanelFrom` upward the window has room for the side panel; below that the drawing
// dialog opens directly. The width of the whole window decides, and the page's own is used only if
// there is no window.
void ReaderMarkup::_openSignaturePanel() {
    if (!documentReady()) return;
    QWidget* window = page_->window();
    if ((window ? window->width() : page_->width()) >= kSignaturePanelFrom) {
        page_->_markupState().signaturePanelOpen = true;
        changed();
        return;
    }
    _createDesktopSignature(false);
}

// Asks for a signature or initials, keeps the mark for reuse and opens a placement for it on the
// current page. A cancelled dialog gives no mark and leaves the earlier one as it was.
QCoro::Task<void> ReaderMarkup::_createDesktopSignature(bool initials) {
    if (!documentReady() || page_->_fileBusy()) co_return;
    QPointer<ReaderMarkup> self(this);
    auto asking = showSignatureDialog(page_, initials);
    SignatureMark mark = co_await asking;
    if (!mark || !self || !self->onScreen()) co_return;
    if (initials) {
        // Marks are shared as const, so the narrower width for initials is set on a copy. A
        // fraction of 0.18 on a page 600 points wide is 108 points.
        SignatureDrawing copy = *mark;
        copy.pageWidthFraction = 0.18;
        mark = std::make_shared<const SignatureDrawing>(std::move(copy));
        initials_ = mark;
    } else {
        signature_ = mark;
    }
    // Set whichever way the dialog was reached, so the panel appears with the new mark after a
    // start from a narrow window as well.
    page_->_markupState().signaturePanelOpen = true;
    changed();
    _startInlineSignature(mark);
}

// Serves the panel's place buttons, which can be pressed before a mark exists; in that case the
// drawing is null and nothing happens.
void ReaderMarkup::_useDesktopSignature(SignatureMark drawing) {
    if (!drawing || !documentReady() || page_->_fileBusy()) return;
    _startInlineSignature(std::move(drawing));
}

// Ties the mark to the page that is current now, together with its displayed size. Reading on to
// another page does not take the box along. An earlier signature still waiting to be placed is
// replaced.
void ReaderMarkup::_startInlineSignature(SignatureMark drawing) {
    if (!onScreen() || !drawing) return;
    const std::optional<QSizeF> size = page_->reader().currentPageSize();
    const std::optional<int> number = page_->reader().currentPageNumber();
    if (!size || !number) return;
    signaturePlacement_ =
        PendingSignaturePlacement{std::move(drawing), *number - 1, size->width(), size->height(), std::nullopt};
    changed();
}

// Stages a signature from its box. A typed one is written as text into the box's page rectangle, a
// drawn one as ink strokes whose points are worked out here. As with images, a stale call does
// nothing and a failure is thrown to the overlay, with the placement kept.
QCoro::Task<void> ReaderMarkup::_applyInlineSignature(PendingSignaturePlacement placement, QRectF rect) {
    if (!onScreen() || !signaturePlacement_ || signaturePlacement_->drawing != placement.drawing) co_return;
    const std::optional<PdfViewerPage> viewerPage = page_->reader().controller().page(placement.pageIndex + 1);
    // Without the viewer's page there is no rotation to work with, so the box could not be carried
    // onto the page.
    if (!viewerPage) throw StateError(quorvel::tr(page_, "reader.couldNotSaveEdit"));
    // The box in the viewer's page frame, and as displayed (y up): the mark is laid
    // out upright as the user sees it, then carried onto the page, also when turned.
    const PdfPointRect box = viewerPage->toPdfRect(rect, QSizeF(placement.width, placement.height));
    const PdfPageFrame frame(viewerPage->unrotatedWidth(), viewerPage->unrotatedHeight(), viewerPage->rotation());
    // The box measures y from the top and the strokes from the bottom, so its edges are subtracted
    // from the displayed height. At a height of 800, a box from 100 to 160 reaches from 700 down
    // to 640.
    const double shownHeight = frame.displayedHeight();
    QList<QList<PdfPoint>> strokes;
    for (const QList<QPointF>& stroke : PdfSignaturePlacementGeometry::strokesOnPage(
             *placement.drawing, rect.left(), shownHeight - rect.top(), rect.right(), shownHeight - rect.bottom())) {
        QList<PdfPoint> points;
        for (const QPointF& point : stroke) points.push_back(frame.toPage(PdfPoint{point.x(), point.y()}));
        strokes.push_back(points);
    }
    const SignatureMark drawing = placement.drawing;
    const int pageIndex = placement.pageIndex;
    QPointer<ReaderMarkup> self(this);
    ReaderDocumentPage::StageOptions options;
    options.allowPlacement = true;
    auto staging = page_->_stageMobileEdit(
        [drawing, pageIndex, box, strokes](QString source, QString output) -> QCoro::Task<void> {
            // `typedText` may be read without a check only because `isTyped()` was asked first.
            // The strokes are worked out in both cases and used in the other branch.
            if (drawing->isTyped()) {
                PdfOverlayEditor::AddTypedSignatureArguments arguments;
                arguments.sourcePath = source;
                arguments.outputPath = output;
                arguments.pageIndex = pageIndex;
                arguments.text = *drawing->typedText;
                arguments.left = box.left;
                arguments.bottom = box.bottom;
                arguments.width = box.right - box.left;
                arguments.height = box.top - box.bottom;
                PdfOverlayEditor editor;
                auto writing = editor.addTypedSignature(arguments);
                co_await writing;
            } else {
                PdfAnnotationWriter writer;
                auto writing = writer.addInk(source, output, pageIndex, strokes);
                co_await writing;
            }
        },
        withoutExtension(page_->_document().name()) + QStringLiteral("-firmado.pdf"), options);
    const bool staged = co_await staging;
    if (!self || !self->onScreen()) co_return;
    if (!staged) throw StateError(quorvel::tr(page_, "reader.couldNotSaveEdit"));
    _cancelInlineSignature();
}

void ReaderMarkup::_cancelInlineSignature() {
    if (!onScreen()) return;
    signaturePlacement_.reset();
    changed();
}

// ---- the seam ----

void addMarkupCommands(ReaderExternalCommands& commands) {
    // The commands find the page's `ReaderMarkup` at the time of the call and capture nothing, so
    // one set of commands can serve several pages and outlive them.
    commands.editText = [](ReaderDocumentPage& page) { return ReaderMarkup::of(page)._editText(); };
    commands.addText = [](ReaderDocumentPage& page) { return ReaderMarkup::of(page)._addText(); };
    commands.addNote = [](ReaderDocumentPage& page) { return ReaderMarkup::of(page)._addNote(); };
    commands.insertImage = [](ReaderDocumentPage& page) { return ReaderMarkup::of(page)._insertImage(); };
    commands.sign = [](ReaderDocumentPage& page) { return ReaderMarkup::of(page)._sign(); };
    // The command has to return a task, while `_openSignaturePanel` is a plain call; this
    // coroutine wraps it and finishes at once.
    commands.openSignaturePanel = [](ReaderDocumentPage& page) -> QCoro::Task<void> {
        ReaderMarkup::of(page)._openSignaturePanel();
        co_return;
    };
    commands.manageAnnotations = [](ReaderDocumentPage& page) { return ReaderMarkup::of(page)._manageAnnotations(); };
    commands.chooseEditAction = [](ReaderDocumentPage& page) { return ReaderMarkup::of(page)._chooseEditAction(); };
    commands.highlightSelection = [](ReaderDocumentPage& page) {
        return ReaderMarkup::of(page)._highlightSelection();
    };
    commands.highlightCurrentMatch = [](ReaderDocumentPage& page) {
        return ReaderMarkup::of(page)._highlightCurrentMatch();
    };
    commands.pageTap = [](ReaderDocumentPage& page, const PdfPageTap& tap) {
        return ReaderMarkup::of(page)._handlePageTap(tap);
    };
    commands.pageOverlays = [](ReaderDocumentPage& page, const QRectF& area, const PdfViewerPage& viewerPage) {
        return ReaderMarkup::of(page).overlays(area, viewerPage);
    };
    // Looks the object up without creating it: the page is const here, and a page that was never
    // edited has no text edit to lose.
    commands.hasUncommittedTextEdit = [](const ReaderDocumentPage& page) {
        auto* markup = page.findChild<ReaderMarkup*>(QString(), Qt::FindDirectChildrenOnly);
        return markup && markup->_hasUncommittedTextEdit();
    };
    commands.finishTextEditing = [](ReaderDocumentPage& page) {
        return ReaderMarkup::of(page)._finishInlineTextEditing();
    };
    commands.discardTextSession = [](ReaderDocumentPage& page) {
        return ReaderMarkup::of(page)._discardTextSession();
    };
    // A plain call wrapped in a task, as for the signature panel; the placements are gone by the
    // time the task is returned.
    commands.closePlacements = [](ReaderDocumentPage& page) -> QCoro::Task<void> {
        ReaderMarkup::of(page)._closePlacements();
        co_return;
    };
}

}  // namespace quorvel
