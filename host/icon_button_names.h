#pragma once
// Buttons that show only an icon say what it stands for to assistive technology: the
// tooltip that explains the icon on hover becomes the button's accessible name, unless
// the button shows words (a glyph drawn as text, such as "✎", counts as an icon) or was
// given a name of its own. Screen readers and the tests
// of the whole program find such buttons by that name.

#include <QObject>

namespace quorvel::host {

class IconButtonNames : public QObject {
public:
    explicit IconButtonNames(QObject* parent = nullptr) : QObject(parent) {}

    // Watches every widget of the application from now on.
    void install();

    // Names `widget` from its tooltip when it is an icon or glyph button; a name taken from
    // an earlier tooltip follows the new one.
    static void nameFromToolTip(QObject* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quorvel::host
