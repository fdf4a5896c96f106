#pragma once
// One numbered document of the library's documents panel: the name (shortened in the
// middle when long), the date it was last opened, the favourite star and a menu of
// document actions. The row holds no state; every action is a callback.

#include <QFont>
#include <QLabel>
#include <QString>
#include <functional>

#include "app/data/library_document.h"
#include "app/ui/shell/library_widgets.h"

class QMenu;
class QToolButton;

namespace quorvel {

// The name to show on one line: the name itself when it fits; else "…" followed by up
// to its last 12 characters, preceded by as many of its first characters as fit (at
// least one character always left out). Characters are code points, never split.
// `fits` answers whether a text fits the line; it is asked at most 12 times for the
// tail and a logarithmic number of times for the head.
QString compactFilename(const QString& name, const std::function<bool(const QString&)>& fits);
// The same, measured in `font` against `maximumWidth` logical pixels.
QString compactFilename(const QString& name, const QFont& font, qreal maximumWidth);

// The medium date of `locale` for a record's date-time, in local time.
QString mediumDate(const QLocale& locale, const DateTime& when);

// The name line of a row: compacted to its own width on every resize; hovering shows
// the full name.
class CompactNameLabel : public QLabel {
    Q_OBJECT

public:
    explicit CompactNameLabel(QWidget* parent = nullptr);
    void setName(const QString& name);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void compact();
    QString name_;
};

class DocumentRow : public OutlinedCard {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> onOpen;
        std::function<void()> onFavorite;
        std::function<void()> onMove;
        std::function<void()> onRemove;
        std::function<void()> onPrint;
        std::function<void()> onShare;
    };
    // Which menu entries act; an entry whose action the page cannot run yet is shown
    // disabled.
    struct MenuAvailability {
        bool print = true;
        bool share = true;
        bool move = true;
        bool remove = true;
    };

    // `index` is 1-based. The identifier is "library-document-" followed by the id.
    DocumentRow(int index, const LibraryDocument& document, bool compact, bool enabled, Callbacks callbacks,
                MenuAvailability availability, QWidget* parent = nullptr);

    const LibraryDocument& document() const { return document_; }
    QLabel* numberLabel() const { return number_; }
    CompactNameLabel* nameLabel() const { return name_; }
    ElidedLabel* dateLabel() const { return date_; }
    QToolButton* starButton() const { return star_; }
    QToolButton* optionsButton() const { return options_; }

    // Opens the options menu (what a click on the options button does); the menu is
    // returned so that keyboard and tests can choose from it.
    QMenu* openOptions();

private:
    LibraryDocument document_;
    Callbacks callbacks_;
    MenuAvailability availability_;
    bool enabled_;
    QLabel* number_;
    CompactNameLabel* name_;
    ElidedLabel* date_;
    QToolButton* star_;
    QToolButton* options_;
};

}  // namespace quorvel
