/*
 * Guards pasting and dropping in the two multi-line fields: both the question whether data can be
 * inserted and the insertion itself pass through offersNothingToPaste() before Qt's own code sees
 * the data.
 */
#include "app/ui/shell/text_fields.h"

#include <QMimeData>

namespace quorvel {

bool offersNothingToPaste(const QMimeData* source) {
    return !source || source->formats().isEmpty();
}

bool TextField::canInsertFromMimeData(const QMimeData* source) const {
    return !offersNothingToPaste(source) && QTextEdit::canInsertFromMimeData(source);
}

void TextField::insertFromMimeData(const QMimeData* source) {
    // Checked here too, since an insertion need not be preceded by canInsertFromMimeData().
    if (offersNothingToPaste(source)) return;
    QTextEdit::insertFromMimeData(source);
}

bool PlainTextField::canInsertFromMimeData(const QMimeData* source) const {
    return !offersNothingToPaste(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void PlainTextField::insertFromMimeData(const QMimeData* source) {
    if (offersNothingToPaste(source)) return;
    QPlainTextEdit::insertFromMimeData(source);
}

}  // namespace quorvel
