#pragma once
// Pieces the two merge dialogs share: texts, the section line, the rows of the chosen
// list with their move (and remove) buttons.

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QString>
#include <QToolButton>

namespace quorvel::mergeparts {

QLabel* wrappedText(const QString& text, const QString& objectName, QWidget* parent);
QLabel* sectionLabel(const QString& objectName, QWidget* parent);
// The dialog's body: a white, vertically scrolling area of a fixed size.
QScrollArea* bodyScrollArea(const QString& objectName, QSize size, QWidget* parent);
// Deletes every item of the layout with its widget.
void clearLayout(QLayout* layout);

struct OrderRow {
    QWidget* widget;
    QToolButton* up;
    QToolButton* down;
    // None when `removeTip` was empty.
    QToolButton* remove;
};
// "N." and `text` on one line, then up (off on the first row), down (off on the last)
// and, with `removeTip`, remove.
OrderRow orderRow(int index, int count, const QString& text, const QString& upTip, const QString& downTip,
                  const QString& removeTip);

}  // namespace quorvel::mergeparts
