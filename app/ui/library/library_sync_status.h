#pragma once
// The banner on the library page that tells how the synchronisation of the library
// with the account stands: preparing or running (with a progress indicator), changes
// waiting, or the problem of the last run (in the error colour, naming the item when
// one failed), or what a run settled by itself when another device changed the same
// document. Hidden when there is nothing to report.
#include <QPointer>
#include <QWidget>
#include <exception>
#include <optional>

#include "app/library_sync/library_account_sync.h"

class QLabel;

namespace quorvel {

class BusyIndicator;
class LibrarySyncBinding;
class OutlinedCard;

// What the banner shows, read from the binding and its synchronisation.
struct LibrarySyncSnapshot {
    bool active = false;  // an account is bound and its synchronisation exists
    bool started = false;
    bool syncing = false;
    std::exception_ptr issue;
    std::optional<QString> issueItemName;
    int pending = 0;
    std::optional<LibrarySyncNotice> notice;
};

class LibrarySyncStatus : public QWidget {
    Q_OBJECT

public:
    // Follows the binding's changes; without one it shows what `display` is given.
    explicit LibrarySyncStatus(LibrarySyncBinding* binding, QWidget* parent = nullptr);

    static LibrarySyncSnapshot snapshotOf(const std::optional<QString>& boundAccountId, const LibraryAccountSync* sync);
    // The string key of an issue's text.
    static const char* errorTextKey(const std::exception_ptr& issue);
    // The string key of a notice's text (it names the document).
    static const char* noticeTextKey(LibrarySyncNoticeKind kind);

    void display(const LibrarySyncSnapshot& snapshot);

    // For tests.
    bool isBusy() const { return busy_; }
    QString text() const;
    bool showsIssue() const { return snapshot_.issue != nullptr; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    QPointer<LibrarySyncBinding> binding_;
    LibrarySyncSnapshot snapshot_;
    bool busy_ = false;
    OutlinedCard* card_;
    BusyIndicator* progress_;
    QLabel* icon_;
    QLabel* text_;
};

}  // namespace quorvel
