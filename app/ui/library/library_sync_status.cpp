/*
 * Turns the state of a library synchronisation into a card with one message and either a busy
 * indicator or a small painted icon. Each change the binding reports is read into a snapshot by
 * snapshotOf, stored by display and turned into widgets by rebuild, the one place that decides
 * visibility, wording and colour. The snapshot stays in a member, so a language change can express
 * the same state in new words.
 */
#include "app/ui/library/library_sync_status.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/library_sync/library_account_sync.h"
#include "app/library_sync/library_sync_binding.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/theme.h"

namespace quorvel {

namespace {

const QColor kError = QColor::fromRgba(0xFFB3261E);

// A cloud with an arrow going up into it.
void paintCloudUpload(QPainter& painter, const QColor& ink) {
    // The path starts at (7, 18) and ends at (17.5, 18) without being closed, so the cloud's base
    // stays open where the arrow's shaft crosses it at x = 12.
    painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath cloud;
    cloud.moveTo(7, 18);
    cloud.cubicTo(3.5, 18, 2, 15.5, 2.5, 13.5);
    cloud.cubicTo(3, 11.5, 5, 10.5, 6.5, 10.8);
    cloud.cubicTo(7, 7, 10, 5, 13, 5.5);
    cloud.cubicTo(16.5, 6, 18, 8.5, 18, 10.5);
    cloud.cubicTo(20.5, 10.5, 22, 12.5, 21.8, 14.5);
    cloud.cubicTo(21.6, 16.5, 20, 18, 17.5, 18);
    painter.drawPath(cloud);
    painter.drawLine(QPointF(12, 20), QPointF(12, 12));
    painter.drawLine(QPointF(9, 14.5), QPointF(12, 11.5));
    painter.drawLine(QPointF(15, 14.5), QPointF(12, 11.5));
}

// Two arrows in a circle, with an exclamation mark.
void paintSyncProblem(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // QPainter counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arcs cover 30 to 170 and 210 to 350 degrees. With centre (12, 12) and radius 9, 30 degrees
    // falls on about (19.8, 7.5) and 210 degrees on about (4.2, 16.5), where the arrowheads below
    // have their tips; they must move along if the arcs change.
    painter.drawArc(QRectF(3, 3, 18, 18), 30 * 16, 140 * 16);
    painter.drawArc(QRectF(3, 3, 18, 18), 210 * 16, 140 * 16);
    painter.drawLine(QPointF(19.8, 7.5), QPointF(20.5, 4));
    painter.drawLine(QPointF(19.8, 7.5), QPointF(16.5, 7));
    painter.drawLine(QPointF(4.2, 16.5), QPointF(3.5, 20));
    painter.drawLine(QPointF(4.2, 16.5), QPointF(7.5, 17));
    painter.drawLine(QPointF(12, 7.5), QPointF(12, 13));
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(12, 16.3), 0.9, 0.9);
}

}  // namespace

LibrarySyncStatus::LibrarySyncStatus(LibrarySyncBinding* binding, QWidget* parent)
    : QWidget(parent), binding_(binding) {
    setObjectName(QStringLiteral("library-sync-status"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    card_ = new OutlinedCard(this);
    outer->addWidget(card_);
    auto* row = new QHBoxLayout(card_);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    progress_ = new BusyIndicator(card_);
    progress_->setFixedSize(20, 20);
    icon_ = new QLabel(card_);
    icon_->setFixedSize(20, 20);
    text_ = new QLabel(card_);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1);
    // The signal reports later changes, so the present state is also read once here. Without a
    // binding the default snapshot is inactive and the banner starts hidden.
    if (binding_) {
        connect(binding_, &LibrarySyncBinding::changed, this, [this] {
            display(snapshotOf(binding_->boundAccountId(), binding_->activeSync()));
        });
        snapshot_ = snapshotOf(binding_->boundAccountId(), binding_->activeSync());
    }
    rebuild();
}

LibrarySyncSnapshot LibrarySyncStatus::snapshotOf(const std::optional<QString>& boundAccountId,
                                                  const LibraryAccountSync* sync) {
    LibrarySyncSnapshot snapshot;
    // Either one missing gives the default snapshot, whose active flag is false; rebuild then
    // hides the banner.
    if (!boundAccountId || !sync) return snapshot;
    snapshot.active = true;
    snapshot.started = sync->started();
    snapshot.syncing = sync->syncing();
    snapshot.issue = sync->lastIssue();
    snapshot.issueItemName = sync->lastIssueItemName();
    snapshot.pending = sync->pendingCount();
    snapshot.notice = sync->lastNotice();
    return snapshot;
}

// An exception_ptr does not show its type, so the exception is rethrown and sorted by the
// handlers. The pointer must not be null, as std::rethrow_exception requires; rebuild tests it
// before calling. Types without a handler of their own end at the general text in the last line.
const char* LibrarySyncStatus::errorTextKey(const std::exception_ptr& issue) {
    try {
        std::rethrow_exception(issue);
    } catch (const CloudLibraryException& error) {
        switch (error.issue()) {
        case CloudLibraryIssue::network: return "quorvelSync.network";
        case CloudLibraryIssue::uploadLimit: return "quorvelSync.tooLarge";
        case CloudLibraryIssue::conflict:
        case CloudLibraryIssue::deleted: return "quorvelSync.conflict";
        case CloudLibraryIssue::signedOut:
        case CloudLibraryIssue::accountChanged: return "quorvelSync.signedOut";
        default: return "quorvelSync.error";
        }
    } catch (const LibraryUploadException& error) {
        // There is no default here: a value outside the list leaves the try block and also ends at
        // the last return.
        switch (error.issue()) {
        case LibraryUploadIssue::tooLarge: return "quorvelSync.tooLarge";
        case LibraryUploadIssue::changedOriginal:
        case LibraryUploadIssue::missingOriginal: return "quorvelSync.changedOriginal";
        case LibraryUploadIssue::invalidName: return "quorvelSync.invalidName";
        case LibraryUploadIssue::notInLibrary: return "quorvelSync.error";
        }
    } catch (const FormatError&) {
        return "quorvelSync.stateError";
    } catch (const TypeError&) {
        return "quorvelSync.stateError";
    } catch (...) {
    }
    return "quorvelSync.error";
}

const char* LibrarySyncStatus::noticeTextKey(LibrarySyncNoticeKind kind) {
    switch (kind) {
    case LibrarySyncNoticeKind::bothChangesKept: return "quorvelSync.bothChangesKept";
    case LibrarySyncNoticeKind::keptRemovedHere: return "quorvelSync.keptRemovedHere";
    case LibrarySyncNoticeKind::keptRemovedElsewhere: return "quorvelSync.keptRemovedElsewhere";
    case LibrarySyncNoticeKind::otherDeviceChangeTaken: return "quorvelSync.otherDeviceChangeTaken";
    case LibrarySyncNoticeKind::folderKeptRemovedHere: return "quorvelSync.folderKeptRemovedHere";
    }
    // Reached for a value that matches no case, so that the caller still gets a usable key.
    return "quorvelSync.bothChangesKept";
}

void LibrarySyncStatus::display(const LibrarySyncSnapshot& snapshot) {
    snapshot_ = snapshot;
    rebuild();
}

// Asks isHidden and not isVisible, so the text can be read while the parent window is not on
// screen. The test is needed because rebuild leaves the old message in the label when it hides the
// banner.
QString LibrarySyncStatus::text() const { return isHidden() ? QString() : text_->text(); }

void LibrarySyncStatus::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

void LibrarySyncStatus::rebuild() {
    const LibrarySyncSnapshot& s = snapshot_;
    // Busy: a run with pending changes, or a start that has not finished (no issue yet).
    busy_ = s.active && ((s.syncing && s.pending > 0) || (!s.started && !s.issue));
    // A run with nothing pending does not count as busy: started and syncing with pending 0, no
    // issue and no notice leaves the banner hidden.
    const bool visible = s.active && (busy_ || s.issue || s.pending > 0 || s.notice);
    setVisible(visible);
    if (!visible) return;
    QString message;
    // The order sets the priority: issue, busy, notice, then the waiting count. With an issue,
    // syncing on and 3 pending, the words tell the problem while busy_ still keeps the progress
    // indicator visible.
    if (s.issue) {
        const QString detail = quorvel::tr(this, errorTextKey(s.issue));
        message = s.issueItemName
                      ? trArgs(this, "quorvelSync.itemError", {{QStringLiteral("name"), *s.issueItemName},
                                                                {QStringLiteral("detail"), detail}})
                      : detail;
    } else if (busy_) {
        message = quorvel::tr(this, s.started ? "quorvelSync.running" : "quorvelSync.preparing");
    } else if (s.notice) {
        message = trArgs(this, noticeTextKey(s.notice->kind), {{QStringLiteral("name"), s.notice->itemName}});
    } else {
        message = trArgs(this, "quorvelSync.pending", {{QStringLiteral("count"), s.pending}});
    }
    text_->setText(message);
    const QColor ink = s.issue ? kError : theme::kSeed;
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, s.issue ? kError : palette.color(QPalette::WindowText));
    // An empty palette drops the label's own colours, so after an issue is gone the text follows
    // the inherited colour again.
    text_->setPalette(s.issue ? palette : QPalette());
    progress_->setVisible(busy_);
    icon_->setVisible(!busy_);
    if (!busy_) {
        const QIcon icon = paintedIcon(s.issue ? paintSyncProblem : paintCloudUpload, ink);
        icon_->setPixmap(icon.pixmap(20, 20));
    }
}

}  // namespace quorvel
