// annotate: highlights, notes and drawn signatures written into a new copy, all or
// nothing.
//   highlight PAGE CONTENTS L,B,R,T [L,B,R,T ...]   rectangles in page space
//   note PAGE X,Y TEXT                               the icon's top-left corner
//   ink PAGE X,Y[;X,Y ...] [X,Y[;X,Y ...] ...]        one word per stroke
// One mark is written as the reader writes it (a highlight in page space, a note or
// ink from the crop box's corner); several marks take their points from the crop
// box's corner, or in page space with --page-space.

#include "app/pdf/annotation_writer.h"
#include "command.h"
#include "markup_probe.h"

namespace {

using namespace appprobe::markup;

bool isKind(const QString& word) {
    return word == QLatin1String("highlight") || word == QLatin1String("note") || word == QLatin1String("ink");
}

quorvel::PdfAnnotationMark parseMark(const QStringList& words) {
    const QString& kind = words[0];
    if (words.size() < 2) throw appprobe::UsageError("a mark needs a page");
    const int page = pageIndex(words[1]);
    if (kind == QLatin1String("highlight")) {
        if (words.size() < 4) throw appprobe::UsageError("highlight PAGE CONTENTS L,B,R,T ...");
        quorvel::PdfHighlightMark mark{page, {}, words[2]};
        for (qsizetype i = 3; i < words.size(); ++i) {
            const QStringList v = words[i].split(QLatin1Char(','));
            if (v.size() != 4) throw appprobe::UsageError("a rectangle is written L,B,R,T");
            mark.quads.append({number(v[0], "L"), number(v[1], "B"), number(v[2], "R"), number(v[3], "T")});
        }
        return mark;
    }
    if (kind == QLatin1String("note")) {
        if (words.size() != 4) throw appprobe::UsageError("note PAGE X,Y TEXT");
        const quorvel::PdfPoint at = point(words[2]);
        return quorvel::PdfNoteMark{page, at.x, at.y, words[3]};
    }
    if (words.size() < 3) throw appprobe::UsageError("ink PAGE X,Y;X,Y ...");
    quorvel::PdfVisualSignatureMark mark{page, {}};
    for (qsizetype i = 2; i < words.size(); ++i) {
        QList<quorvel::PdfPoint> stroke;
        for (const QString& p : words[i].split(QLatin1Char(';'), Qt::SkipEmptyParts)) stroke.append(point(p));
        mark.strokes.append(stroke);
    }
    return mark;
}

int run(const QStringList& args) {
    QStringList rest = args;
    const bool pageSpace = rest.removeAll(QStringLiteral("--page-space")) > 0;
    if (rest.size() < 4 || !isKind(rest[2])) throw appprobe::UsageError("expected IN OUT MARK...");
    quorvel::PdfAnnotationWriter::CreateCopyArguments arguments;
    arguments.sourcePath = rest[0];
    arguments.outputPath = rest[1];
    QStringList words;
    for (qsizetype i = 2; i <= rest.size(); ++i) {
        if (i == rest.size() || (isKind(rest[i]) && !words.isEmpty())) {
            arguments.marks.append(parseMark(words));
            words.clear();
        }
        if (i < rest.size()) words.append(rest[i]);
    }
    const bool single = arguments.marks.size() == 1;
    arguments.offsetByCropBox =
        single ? !std::holds_alternative<quorvel::PdfHighlightMark>(arguments.marks[0]) && !pageSpace : !pageSpace;
    auto writing = quorvel::PdfAnnotationWriter().createCopy(arguments);
    const QString written = wait(std::move(writing));
    appprobe::fact(QStringLiteral("marks"), QString::number(arguments.marks.size()));
    appprobe::fact(QStringLiteral("written"), written);
    return 0;
}

const appprobe::Registration kAnnotate{
    "annotate",
    "annotate IN OUT MARK... [--page-space]   MARK: highlight PAGE CONTENTS L,B,R,T... | note PAGE X,Y TEXT | ink PAGE "
    "X,Y;X,Y... (a word per stroke); all marks go into one new copy",
    run};

}  // namespace
