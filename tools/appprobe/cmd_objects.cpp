// objects: the page-object tree of a page (forms indented under their form
// object) and the clip sets the objects refer to.

#include <QString>

#include "command.h"
#include "page_text_input.h"
#include "pdf_model/page_text.h"

namespace {

// Reads one page and prints its objects as an indented tree, followed by the clip sets. print
// walks the tree from the page's top-level objects; objects, children and clips are all referred
// to by index into arrays of the same PdfPageText. The clip number on an object line is the number
// that starts the matching clip lines. A last line tells when the content was not read completely.
QString matrixText(const pdf::PdfMatrix& m) {
    return appprobe::number(m.a()) + QLatin1Char(' ') + appprobe::number(m.b()) + QLatin1Char(' ') +
           appprobe::number(m.c()) + QLatin1Char(' ') + appprobe::number(m.d()) + QLatin1Char(' ') +
           appprobe::number(m.e()) + QLatin1Char(' ') + appprobe::number(m.f());
}

// Writes the object's own line before going down to its children, so a parent stands above what it
// contains. The index is used unchecked and has to be valid for text.objects.
void print(const pdf::PdfPageText& text, std::int32_t index) {
    const pdf::PdfPageObject& object = text.objects[static_cast<std::size_t>(index)];
    // Two spaces per level: an object at depth 2 is indented by four.
    QString line = QString(object.depth * 2, QLatin1Char(' ')) + QStringLiteral("object %1 %2")
                                                                      .arg(index)
                                                                      .arg(QString::fromLatin1(pdf::toString(object.kind)));
    if (!object.resourceName.empty()) line += QStringLiteral(" /") + QString::fromStdString(object.resourceName);
    line += QStringLiteral(" bounds ") + (object.bounds ? appprobe::box(*object.bounds) : QStringLiteral("none"));
    if (object.kind == pdf::PdfPageObjectKind::form) line += QStringLiteral(" matrix ") + matrixText(object.matrix);
    // Start and count are printed side by side, not added: a first character of 10 and a count of
    // 5 appear as "chars 10+5".
    if (object.kind == pdf::PdfPageObjectKind::text)
        line += QStringLiteral(" mode %1 chars %2+%3").arg(object.renderMode).arg(object.firstChar).arg(object.charCount);
    // A negative index means that the object has no clip, and the field is left out.
    if (object.clip >= 0) line += QStringLiteral(" clip %1").arg(object.clip);
    line += QStringLiteral(" operation %1").arg(object.operation);
    appprobe::out(line);
    for (std::int32_t child : object.children) print(text, child);
}

int run(const QStringList& args) {
    if (args.size() != 2) throw appprobe::UsageError("expected IN PAGE");
    // The page argument is turned into a list of pages by openPdfInput; this command reads the
    // first entry.
    appprobe::PdfInput input = appprobe::openPdfInput(args[0], args[1], false);
    pdf::PdfPageTextReader reader(*input.document);
    const pdf::PdfPageText text = reader.read(input.pages.front());
    for (std::int32_t index : text.pageObjects) print(text, index);
    for (std::size_t i = 0; i < text.clips.size(); ++i) {
        const pdf::PdfClipSet& set = text.clips[i];
        // A set that failed has its message printed in place of its paths, and the loop goes on
        // with the next set.
        if (set.failureMessage) {
            appprobe::out(QStringLiteral("clip %1 failure %2").arg(i).arg(QString::fromStdString(*set.failureMessage)));
            continue;
        }
        for (const pdf::PdfClipPath& path : set.paths) {
            // A set with several paths gives several lines with the same clip number; a set
            // without paths gives none.
            QString line = QStringLiteral("clip %1 path%2").arg(i).arg(path.evenOdd ? QStringLiteral(" even-odd") : QString());
            for (const pdf::PdfPathSegment& s : path.segments) {
                // The letters follow PDF path operators. For a curve only s.point is printed,
                // without control points.
                const char* kind = s.kind == pdf::PdfPathSegmentKind::moveTo   ? " m "
                                   : s.kind == pdf::PdfPathSegmentKind::lineTo ? " l "
                                                                               : " c ";
                line += QLatin1String(kind) + appprobe::number(s.point.x) + QLatin1Char(' ') + appprobe::number(s.point.y);
                if (s.close) line += QStringLiteral(" h");
            }
            appprobe::out(line);
        }
    }
    if (!text.contentComplete) appprobe::out(QStringLiteral("content incomplete"));
    return 0;
}

const appprobe::Registration kObjects{
    "objects", "objects IN PAGE   the page-object tree of a page (PAGE from 1) with bounds, form matrices and clips", run};

}  // namespace
