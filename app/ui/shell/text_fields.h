#pragma once
// The multi-line text fields every screen uses: Qt's own, except that a paste of
// nothing leaves them as they are. On X11 the clipboard hands out data with no formats
// at all when nobody owns it (nothing copied yet, or the program that copied has
// exited), and Qt 6.4's text controls read that data's first format unchecked and
// crash. Line fields (QLineEdit) are not affected.

#include <QPlainTextEdit>
#include <QTextEdit>

class QMimeData;

namespace quorvel {

// True when `source` holds nothing a text field could take: null, or without formats.
bool offersNothingToPaste(const QMimeData* source);

class TextField : public QTextEdit {
public:
    using QTextEdit::QTextEdit;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

class PlainTextField : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

}  // namespace quorvel
