/*
 * Builds a grid of clickable cards whose texts and sizes are worked out again when the language or
 * the width changes. QuickActionCards measures the tallest description for the current width,
 * fixes the same row heights on each card and passes the total to the grid; each card then fits
 * its own title and description into the width it has. Measuring and drawing have to use the same
 * fonts, texts and inner margin, or the fixed rows would not match what they hold. A click runs
 * the function given to the card, and a card without one stays disabled and faded.
 */
#include "app/ui/library/quick_action_cards.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/l10n/app_strings.h"
#include "app/ui/shell/card_grid_layout.h"
#include "app/ui/shell/theme.h"

namespace quorvel {

namespace {

// Counts in two places: as the side margin of a card's layout and, doubled, as the part of the
// card width that text cannot use. A card 200 wide leaves 180 for its description.
constexpr int kInnerMargin = 10;
constexpr int kTitlePixels = 13;  // 12.5 rounds up: Qt fonts take whole pixels
constexpr int kDescriptionPixels = 12;
const QColor kMuted = QColor::fromRgba(0xFF4B5563);

// The title at full size. QuickActionCard::retranslate shrinks a copy of this font for long
// titles, while the row height is measured with the full size, so a shrunk title still fits.
QFont titleFont(const QWidget* context) {
    QFont font = context->font();
    font.setPixelSize(kTitlePixels);
    font.setWeight(QFont::Bold);
    return font;
}

QFont descriptionFont(const QWidget* context) {
    QFont font = context->font();
    font.setPixelSize(kDescriptionPixels);
    return font;
}

// The height of `text` laid out in `width` with at most two lines.
int twoLineHeight(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    qreal height = 0;
    for (int line = 0; line < 2; ++line) {
        QTextLine textLine = layout.createLine();
        // The line is invalid once the text is used up, so a text that fits on one line adds the
        // height of one line only.
        if (!textLine.isValid()) break;
        // A card 15 wide would leave 15 - 20 = -5 for text; the floor of 1 keeps the line width
        // positive.
        textLine.setLineWidth(std::max(1, width));
        height += textLine.height();
    }
    layout.endLayout();
    // Rounded up, because a fraction cut off here would clip the second line.
    return int(std::ceil(height));
}

// Text of at most two lines, cut with an ellipsis on the second.
QString twoLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    QTextLine first = layout.createLine();
    if (!first.isValid()) return text;
    first.setLineWidth(width);
    lines << text.mid(first.textStart(), first.textLength()).trimmed();
    QTextLine second = layout.createLine();
    if (second.isValid()) {
        second.setLineWidth(width);
        // Takes everything from the second line's start to the end of the text, not just that
        // line: elidedText adds the ellipsis only when it is given more than fits.
        const QString rest = text.mid(second.textStart()).trimmed();
        lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    }
    layout.endLayout();
    // The break is written into the text, so the label splits it where the layout did without
    // wrapping by itself.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// The two keys are kept as pointers, not copied, so their strings have to outlive the card. The
// labels stay empty here; retranslate fills them.
QuickActionCard::QuickActionCard(const char* titleKey, const char* descriptionKey, ToolGlyph icon, QColor tint,
                                 std::function<void()> action, QWidget* parent)
    : OutlinedCard(parent, 14), titleKey_(titleKey), descriptionKey_(descriptionKey), action_(std::move(action)) {
    setObjectName(QString::fromLatin1(titleKey));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInnerMargin, 8, kInnerMargin, 8);
    column->setSpacing(6);
    titleRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(titleRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* square = new QLabel(titleRow_);
    square->setFixedSize(30, 30);
    square->setAlignment(Qt::AlignCenter);
    square->setPixmap(toolIcon(icon, Qt::white).pixmap(20, 20));
    square->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }").arg(tint.name()));
    row->addWidget(square);
    title_ = new QLabel(titleRow_);
    title_->setObjectName(QStringLiteral("home.quickTitle"));
    title_->setFont(titleFont(this));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, theme::kBrandText);
    title_->setPalette(palette);
    row->addWidget(title_, 1);
    auto* arrow = new QLabel(titleRow_);
    arrow->setPixmap(toolIcon(ToolGlyph::arrowForward, QColor::fromRgba(0xFF2956A3)).pixmap(16, 16));
    row->addWidget(arrow);
    column->addWidget(titleRow_);
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("home.quickDescription"));
    description_->setFont(descriptionFont(this));
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    palette = description_->palette();
    palette.setColor(QPalette::WindowText, kMuted);
    description_->setPalette(palette);
    column->addWidget(description_);
    // Clicks on the icon, the texts or the arrow pass through to the card itself. This has to
    // follow the creation of all the children, since it reaches only those that exist now.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &OutlinedCard::clicked, this, [this] {
        if (action_) action_();
    });
    setActionEnabled(true);
}

// A request to enable counts only if the card has an action, so enabling the whole group leaves a
// card without one disabled. Repeated calls with the same result keep the present effect.
void QuickActionCard::setActionEnabled(bool enabled) {
    const bool active = enabled && bool(action_);
    setEnabled(active);
    setClickable(active);
    // A card that cannot act is drawn faded as a whole.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!active && !fade) {
        fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.45);
        setGraphicsEffect(fade);
    } else if (active && fade) {
        // Removing the effect also deletes it, so the next fade needs a new one.
        setGraphicsEffect(nullptr);
    }
}

void QuickActionCard::retranslate() {
    const QString title = quorvel::tr(this, titleKey_);
    const QString description = quorvel::tr(this, descriptionKey_);
    setAccessibleName(title);
    setAccessibleDescription(description);
    // One line, scaled down when too wide.
    QFont font = titleFont(this);
    const int room = std::max(1, title_->width());
    // Starts from 13 pixels on each call, so a card that grew wider gets its larger title back. It
    // steps down one pixel at a time and stops at 9, even if the title is still too wide.
    while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(title) > room)
        font.setPixelSize(font.pixelSize() - 1);
    title_->setFont(font);
    title_->setText(title);
    description_->setText(twoLines(description, descriptionFont(this), std::max(1, width() - 2 * kInnerMargin)));
}

void QuickActionCard::setRowHeights(int titleHeight, int descriptionHeight) {
    titleRow_->setFixedHeight(titleHeight);
    description_->setFixedHeight(descriptionHeight);
}

// Each card is a child of this widget, which deletes it; cards_ holds plain pointers for the
// loops.
QuickActionCards::QuickActionCards(std::vector<Card> cards, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home.quickActions"));
    grid_ = new CardGridLayout(this, kSpacing, &QuickActionCards::columnsFor);
    for (Card& card : cards) {
        auto* widget = new QuickActionCard(card.titleKey, card.descriptionKey, card.icon, card.tint,
                                           std::move(card.action), this);
        grid_->addWidget(widget);
        cards_.push_back(widget);
    }
    retranslate();
}

// The widest limit is tested first, so the first match decides: 999 gives 3 columns and 1000 gives
// 5.
int QuickActionCards::columnsFor(int width) {
    if (width >= 1000) return 5;
    if (width >= 700) return 3;
    if (width >= 520) return 2;
    return 1;
}

int QuickActionCards::columnCount() const { return grid_->columnCount(); }

void QuickActionCards::setCardsEnabled(bool enabled) {
    for (QuickActionCard* card : cards_) card->setActionEnabled(enabled);
}

std::pair<int, int> QuickActionCards::rowHeights(int width) const {
    // Rounded down, so that the text is never measured wider than the card the grid works out.
    const int cardWidth = int(std::floor(grid_->cardWidth(width)));
    const QFont description = descriptionFont(this);
    int descriptionHeight = 0;
    for (const QuickActionCard* card : cards_)
        descriptionHeight = std::max(descriptionHeight, twoLineHeight(quorvel::tr(this, card->descriptionKey()),
                                                                      description, cardWidth - 2 * kInnerMargin));
    // The title row is at least 30 high, the side of the icon square.
    return {std::max(30, QFontMetrics(titleFont(this)).height()), descriptionHeight};
}

// The 16 is the card's top and bottom margin of 8 each, and the 6 is the spacing between its rows.
// With a title row of 30 and a description of 32 the card is 84 high. These numbers have to change
// together with the constructor's layout and updateHeights.
int QuickActionCards::cardHeightFor(int width) const {
    const auto [titleHeight, descriptionHeight] = rowHeights(width);
    return 16 + titleHeight + 6 + descriptionHeight;
}

void QuickActionCards::updateHeights() {
    const auto [titleHeight, descriptionHeight] = rowHeights(width());
    for (QuickActionCard* card : cards_) card->setRowHeights(titleHeight, descriptionHeight);
    grid_->setCardHeight(16 + titleHeight + 6 + descriptionHeight);
}

// Heights depend on the translated descriptions, so a new language needs them measured again
// before the cards set their texts.
void QuickActionCards::retranslate() {
    updateHeights();
    for (QuickActionCard* card : cards_) card->retranslate();
}

void QuickActionCards::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void QuickActionCards::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A change of height alone stops here. Setting the card height can resize this widget, and
    // without the check that would queue another pass.
    if (width() == lastWidth_) return;
    lastWidth_ = width();
    // After the layout pass: the cards have their new widths then.
    QMetaObject::invokeMethod(this, [this] { retranslate(); }, Qt::QueuedConnection);
}

// Refreshes the texts before the group appears, since the translation is looked up through the
// widget and may differ from the one found at construction.
void QuickActionCards::showEvent(QShowEvent* event) {
    retranslate();
    QWidget::showEvent(event);
}

}  // namespace quorvel
