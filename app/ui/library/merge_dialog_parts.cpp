/*
 * Builds the labels, the scroll area and the numbered rows that the merge dialogs put together.
 * The functions keep no state and connect no signals: a dialog adds the returned widgets to its
 * layouts and wires the buttons itself. When its list changes it empties the layout with
 * clearLayout and asks orderRow for new rows.
 */
#include "app/ui/library/merge_dialog_parts.h"

#include <QHBoxLayout>
#include <QScrollArea>

#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/tool_icons.h"

namespace quorvel::mergeparts {

namespace {

const QColor kAction = QColor::fromRgba(0xFF2956A3);

// The tip doubles as the accessible name, because the button shows an icon without text.
QToolButton* rowButton(ToolGlyph glyph, const QString& objectName, const QString& tip, bool enabled,
                       QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(toolIcon(glyph, kAction));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(32, 32);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

QLabel* wrappedText(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Plain text keeps QLabel from reading angle brackets in a text as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QScrollArea* bodyScrollArea(const QString& objectName, QSize size, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    // Lets the body take the width of the viewport, so wrapped texts break there; with the
    // horizontal bar off, nothing could be scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedSize(size);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    return scroll;
}

QLabel* sectionLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

void clearLayout(QLayout* layout) {
    // takeAt returns null once the layout is empty, which ends the loop. Deleting an item does not
    // delete its widget, hence the separate deleteLater. Just widgets held directly are reached,
    // so the rows added to these layouts must be widgets and not nested layouts.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once: a deferred deletion may wait for the next loop level.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

OrderRow orderRow(int index, int count, const QString& text, const QString& upTip, const QString& downTip,
                  const QString& removeTip) {
    // Has no parent yet; adding the row to a layout of the dialog gives it one. The label and
    // buttons are its children, so the pointers in OrderRow end with it.
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(4, 0, 0, 0);
    line->setSpacing(6);
    auto* place = new QLabel(QString::number(index + 1) + QLatin1Char('.'), widget);
    place->setObjectName(QStringLiteral("merge.place"));
    place->setMinimumWidth(24);
    line->addWidget(place);
    auto* label = new ElidedLabel(widget);
    label->setObjectName(QStringLiteral("merge.rowText"));
    label->setFullText(text);
    line->addWidget(label, 1);
    OrderRow row{widget, nullptr, nullptr, nullptr};
    // With count 3, index 0 shows "1." with up disabled, and index 2 shows "3." with down
    // disabled, since 2 + 1 is not below 3.
    row.up = rowButton(ToolGlyph::arrowUp, QStringLiteral("merge.up"), upTip, index > 0, widget);
    line->addWidget(row.up);
    row.down = rowButton(ToolGlyph::arrowDown, QStringLiteral("merge.down"), downTip, index + 1 < count, widget);
    line->addWidget(row.down);
    if (!removeTip.isEmpty()) {
        row.remove = rowButton(ToolGlyph::close, QStringLiteral("merge.remove"), removeTip, true, widget);
        line->addWidget(row.remove);
    }
    return row;
}

}  // namespace quorvel::mergeparts
