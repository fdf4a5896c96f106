#pragma once
// The marks of a document as the reader manages them: every annotation listed,
// and highlights, notes and ink moved, removed or re-worded into a NEW file (the
// source followed by one incremental update; never over an existing file). Like
// the writer, the manager does not refuse signed documents. The work runs in a
// worker over paths.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "app/pdf/pdf_page_frame.h"

namespace quorvel {

// One annotation of a file, found again by (pageIndex, annotationIndex); a list is
// valid only for the file it was read from.
struct PdfAnnotationInfo {
    static constexpr int kReadOnly = 0x40;
    static constexpr int kLocked = 0x80;
    static constexpr int kLockedContents = 0x200;

    int pageIndex = 0;
    // Position among the page's /Annots entries that are dictionaries.
    int annotationIndex = 0;
    // The /Subtype name, "" when missing.
    QString subtype;
    // /Contents, when it is a string.
    std::optional<QString> contents;
    // /Rect in page space, 0 0 0 0 when missing or invalid.
    PdfRect rect;
    bool readOnly = false;
    bool locked = false;
    bool lockedContents = false;

    // Highlights, notes and ink: the kinds the markup tools make.
    bool isSupported() const;
    bool canRemove() const { return isSupported() && !readOnly && !locked; }
    bool canEditNote() const { return subtype == QLatin1String("Text") && !readOnly && !lockedContents; }

    friend bool operator==(const PdfAnnotationInfo&, const PdfAnnotationInfo&) = default;
};

class PdfAnnotationManager {
public:
    // Every annotation, pages in order, each page's in /Annots order.
    QCoro::Task<QList<PdfAnnotationInfo>> list(QString sourcePath) const;

    struct MoveArguments {
        QString sourcePath;
        QString outputPath;
        int pageIndex = 0;
        int annotationIndex = 0;
        // The new top-left corner of the annotation's rectangle.
        double x = 0;
        double y = 0;
        // Set: (x, y) is in the viewer's page frame (a tap), and the crop box's
        // lower-left corner is added; clear: page space.
        bool offsetByCropBox = true;
    };
    // The rectangle must stay inside the crop box ("Annotation must stay inside
    // the page crop box"); its point arrays move with it.
    QCoro::Task<QString> move(MoveArguments arguments) const;

    QCoro::Task<QString> remove(QString sourcePath, QString outputPath, int pageIndex, int annotationIndex) const;

    // A note's new contents (not blank).
    QCoro::Task<QString> updateNote(QString sourcePath, QString outputPath, int pageIndex, int annotationIndex,
                                    QString text) const;
};

}  // namespace quorvel
