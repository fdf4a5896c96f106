#pragma once
// Writes markup annotations (highlights, notes, drawn signatures as ink) into a
// new copy of a PDF file: every mark is checked and added through one editor, and
// the copy is written only when all of them went in (never over an existing
// file). Signed documents are annotated like any other: annotations leave the
// signed bytes as they are. The work runs in a worker over paths.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <variant>

#include "app/pdf/pdf_page_frame.h"

namespace quorvel {

// One highlight: a rectangle per highlighted piece of text, and the text itself
// stored as the annotation's contents.
struct PdfHighlightMark {
    int pageIndex = 0;
    QList<PdfRect> quads;
    QString contents;
};

// A note: its icon's top-left corner as the page is displayed, and its text.
struct PdfNoteMark {
    int pageIndex = 0;
    double x = 0;
    double y = 0;
    QString text;
};

// A drawn signature: strokes of points in drawing order.
struct PdfVisualSignatureMark {
    int pageIndex = 0;
    QList<QList<PdfPoint>> strokes;
};

using PdfAnnotationMark = std::variant<PdfHighlightMark, PdfNoteMark, PdfVisualSignatureMark>;

class PdfAnnotationWriter {
public:
    struct CreateCopyArguments {
        QString sourcePath;
        QString outputPath;
        QList<PdfAnnotationMark> marks;
        // Set: mark coordinates are in the viewer's page frame (from the crop box's
        // lower-left corner) and the crop box's corner is added; clear: they are
        // page space as they are.
        bool offsetByCropBox = false;
    };
    // Refused: no marks ("marks": "must not be empty"), a source that is no regular
    // file ("PDF source not found"), an existing output ("Output already exists;
    // choose a new path"), a mark's page outside the document ("pageIndex"), empty
    // or degenerate highlight rectangles ("quads"), a note without a finite position
    // or with a blank text ("note"), no strokes, an empty stroke or a non-finite
    // point ("signature"). The first refusal stops the copy; nothing is written.
    // Returns the output path.
    QCoro::Task<QString> createCopy(CreateCopyArguments arguments) const;

    // One highlight, its rectangles in page space (as the viewer's search and
    // selection give them).
    QCoro::Task<QString> addHighlight(QString sourcePath, QString outputPath, int pageIndex, QList<PdfRect> quads,
                                      QString contents) const;
    // One note at a point of the viewer's page frame.
    QCoro::Task<QString> addNote(QString sourcePath, QString outputPath, int pageIndex, QString text, double x,
                                 double y) const;
    // One ink annotation of strokes in the viewer's page frame.
    QCoro::Task<QString> addInk(QString sourcePath, QString outputPath, int pageIndex,
                                QList<QList<PdfPoint>> strokes) const;
};

}  // namespace quorvel
