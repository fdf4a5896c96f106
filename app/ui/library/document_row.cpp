/*
 * Builds one row of a document list and shortens names and formats dates for it. The constructor
 * fills the row once from the document it is given; clicks are reported through callbacks, and the
 * row changes no document itself. The name label keeps the full name and recomputes its shown text
 * whenever the name is set or the label is resized, testing candidates against the width of its
 * font. A click on the row or star calls its callback directly, while menu entries go through the
 * event loop.
 */
#include "app/ui/library/document_row.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "app/l10n/app_strings.h"
#include "app/ui/shell/library_icons.h"

namespace quorvel {

namespace {

const QString kEllipsis = QString(QChar(0x2026));

// The circle with the PDF icon before the name.
class PdfBadge : public QWidget {
public:
    PdfBadge(int radius, int iconSize, QWidget* parent) : QWidget(parent), iconSize_(iconSize) {
        setFixedSize(radius * 2, radius * 2);
        setObjectName(QStringLiteral("document.badge"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFFE1EBFA));
        painter.drawEllipse(rect());
        // Centred with integer division: a 17-pixel icon in a 28-pixel badge starts at (28 - 17) /
        // 2 = 5, leaving the odd pixel at the right and bottom.
        const QRect icon((width() - iconSize_) / 2, (height() - iconSize_) / 2, iconSize_, iconSize_);
        libraryIcon(LibraryGlyph::pdf, QColor::fromRgba(0xFFC62828)).paint(&painter, icon);
    }

private:
    int iconSize_;
};

QFont titleFont(QFont font) {
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

// Cuts out the middle of a name: first it settles the longest tail of up to 12 characters, then
// the longest head that fits beside it. With room for 16 characters, "ABCDEFGHIJKLMNOP.pdf"
// becomes "ABC…IJKLMNOP.pdf". The head search is binary, so `fits` must not reject a text and
// accept a longer one.
QString compactFilename(const QString& name, const std::function<bool(const QString&)>& fits) {
    if (fits(name)) return name;
    // Code points as separate strings, so no surrogate pair is ever split.
    std::vector<QString> characters;
    for (qsizetype i = 0; i < name.size();) {
        // An unpaired surrogate counts as one character, so the loop advances on malformed text
        // too.
        const qsizetype length = (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) ? 2 : 1;
        characters.push_back(name.mid(i, length));
        i += length;
    }
    const int count = static_cast<int>(characters.size());
    auto join = [&characters](int from, int to) {
        QString text;
        for (int i = from; i < to; ++i) text += characters[static_cast<std::size_t>(i)];
        return text;
    };

    // At least one character must give way to the ellipsis. An empty name gives -1 and a single
    // character 0, and both skip the loop.
    int tailLength = std::min(12, count - 1);
    QString tail;
    while (tailLength > 0) {
        tail = join(count - tailLength, count);
        if (fits(kEllipsis + tail)) break;
        --tailLength;
    }
    // Returned without asking `fits`, so the result can still be too wide;
    // CompactNameLabel::compact() cuts it then.
    if (tailLength <= 0) return kEllipsis;

    QString best;
    int low = 1;
    // The last 1 keeps at least one character hidden. For 20 characters and a tail of 12 the head
    // may have 1 to 7: the search tries 4 (17 in all, too long), then 2 and 3, and keeps 3.
    int high = count - tailLength - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const QString candidate = join(0, middle) + kEllipsis + tail;
        if (fits(candidate)) {
            best = candidate;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return best.isNull() ? kEllipsis + tail : best;
}

QString compactFilename(const QString& name, const QFont& font, qreal maximumWidth) {
    const QFontMetricsF metrics(font);
    return compactFilename(name, [&metrics, maximumWidth](const QString& text) {
        return metrics.horizontalAdvance(text) <= maximumWidth;
    });
}

QString mediumDate(const QLocale& locale, const DateTime& when) {
    // Qt takes milliseconds, and the day is the local one: 1700000000000000 is Nov 14, 2023 in UTC
    // but already Nov 15 at UTC+2.
    const QDate date = QDateTime::fromMSecsSinceEpoch(when.microsecondsSinceEpoch() / 1000).toLocalTime().date();
    const QString format = locale.language() == QLocale::English ? QStringLiteral("MMM d, yyyy")
                                                                  : QStringLiteral("d MMM yyyy");
    return locale.toString(date, format);
}

CompactNameLabel::CompactNameLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The width comes from the layout alone, so a long name cannot widen the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void CompactNameLabel::setName(const QString& name) {
    name_ = name;
    setToolTip(name);
    compact();
}

QSize CompactNameLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

// Measured on the full name, so shortening the shown text does not change the hint.
QSize CompactNameLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(name_), fontMetrics().height()};
}

void CompactNameLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    compact();
}

void CompactNameLabel::compact() {
    const int width = contentsRect().width();
    QString shown = compactFilename(name_, font(), width);
    // Not even the shortest form fits: cut it at the end.
    shown = fontMetrics().elidedText(shown, Qt::ElideRight, width);
    if (shown != text()) setText(shown);
}

DocumentRow::DocumentRow(int index, const LibraryDocument& document, bool compact, bool enabled, Callbacks callbacks,
                         MenuAvailability availability, QWidget* parent)
    : OutlinedCard(parent), document_(document), callbacks_(std::move(callbacks)), availability_(availability),
      enabled_(enabled) {
    setObjectName(QStringLiteral("library-document-") + document.id());
    setClickable(enabled);
    setAccessibleName(QStringLiteral("%1. %2").arg(index).arg(document.name()));
    connect(this, &OutlinedCard::clicked, this, [this] {
        // Checked at the click, because calling an empty std::function throws.
        if (enabled_ && callbacks_.onOpen) callbacks_.onOpen();
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(8);

    number_ = new QLabel(QString::number(index) + QLatin1Char('.'), this);
    number_->setObjectName(QStringLiteral("document.number"));
    number_->setFixedWidth(compact ? 30 : 32);
    number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette muted = number_->palette();
    muted.setColor(QPalette::WindowText, QColor::fromRgba(0xFF5B6B80));
    number_->setPalette(muted);
    row->addWidget(number_);

    row->addWidget(new PdfBadge(compact ? 12 : 14, compact ? 15 : 17, this));

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    name_ = new CompactNameLabel(this);
    name_->setObjectName(QStringLiteral("document.name"));
    // Set before the name, because setName() measures with the current font at once.
    name_->setFont(titleFont(font()));
    name_->setName(document.name());
    lines->addWidget(name_);
    date_ = new ElidedLabel(this);
    date_->setObjectName(QStringLiteral("document.date"));
    QFont small = font();
    small.setPixelSize(12);
    date_->setFont(small);
    date_->setPalette(muted);
    const QString opened = mediumDate(AppStrings::of(parent).locale(), document.lastOpenedAt());
    date_->setAutoToolTip(false);
    date_->setFullText(opened);
    date_->setToolTip(quorvel::trArgs(parent, "folder.lastOpened", {{QStringLiteral("date"), opened}}));
    lines->addWidget(date_);
    // The only stretch in the row: the name and date take the width left by the fixed-size parts.
    row->addLayout(lines, 1);

    star_ = new QToolButton(this);
    star_->setObjectName(QStringLiteral("document.favorite"));
    star_->setAutoRaise(true);
    star_->setFixedSize(40, 40);
    star_->setIconSize(QSize(22, 22));
    // Chosen once here; a click calls onFavorite and leaves this icon as it is.
    star_->setIcon(libraryIcon(document.isFavorite() ? LibraryGlyph::starFilled : LibraryGlyph::star));
    star_->setToolTip(quorvel::tr(parent, document.isFavorite() ? "folder.removeFavorite" : "folder.markFavorite"));
    star_->setEnabled(enabled);
    connect(star_, &QToolButton::clicked, this, [this] {
        if (enabled_ && callbacks_.onFavorite) callbacks_.onFavorite();
    });
    row->addWidget(star_);

    options_ = new QToolButton(this);
    options_->setObjectName(QStringLiteral("document.options"));
    options_->setAutoRaise(true);
    options_->setFixedSize(40, 40);
    options_->setIconSize(QSize(22, 22));
    options_->setIcon(libraryIcon(LibraryGlyph::more));
    options_->setToolTip(quorvel::tr(parent, "folder.moreOptions"));
    options_->setEnabled(enabled);
    connect(options_, &QToolButton::clicked, this, [this] { openOptions(); });
    row->addWidget(options_);
}

// Returns the menu while it is still open, or null when the row is disabled.
QMenu* DocumentRow::openOptions() {
    if (!enabled_) return nullptr;
    QMenu* menu = makeEntryMenu(this, QStringLiteral("document.menu"));
    struct Entry {
        const char* value;
        LibraryGlyph glyph;
        const char* key;
        bool available;
        std::function<void()> call;
    };
    const Entry entries[] = {
        {"print", LibraryGlyph::print, "folder.printPdf", availability_.print, callbacks_.onPrint},
        {"share", LibraryGlyph::share, "folder.sendPdf", availability_.share, callbacks_.onShare},
        {"move", LibraryGlyph::move, "folder.moveTo", availability_.move, callbacks_.onMove},
        {"remove", LibraryGlyph::remove, "folder.removeFromLibrary", availability_.remove, callbacks_.onRemove},
    };
    for (const Entry& entry : entries) {
        QAction* action = menu->addAction(libraryIcon(entry.glyph), quorvel::tr(this, entry.key));
        action->setObjectName(QString::fromLatin1(entry.value));
        // An entry without a callback is greyed out even when it is marked available.
        action->setEnabled(entry.available && entry.call);
        // The call runs once the menu has closed, from the event loop.
        connect(action, &QAction::triggered, this, [this, call = entry.call] {
            // The row is the context of the queued call, so Qt drops the call if the row is
            // destroyed before it runs. The lambda holds its own copy of the callback because
            // `entries` is gone by then.
            if (enabled_ && call) QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
        });
    }
    // popup() returns at once, unlike exec(), so nothing here waits for a choice.
    menu->popup(options_->mapToGlobal(QPoint(0, options_->height())));
    return menu;
}

}  // namespace quorvel
