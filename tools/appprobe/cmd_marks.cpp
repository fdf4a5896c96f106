// marks: the annotations of a file as the marks dialog lists them, and the changes
// it makes, each into a new file.
//   marks IN
//   marks IN move PAGE INDEX X Y OUT [--page-space]   X Y: the new top-left corner
//   marks IN remove PAGE INDEX OUT
//   marks IN note PAGE INDEX TEXT OUT
// INDEX is the annotation's position on its page as listed (from 0).

#include "app/pdf/annotation_manager.h"
#include "command.h"
#include "markup_probe.h"

namespace {

using namespace appprobe::markup;

// Lists the annotations of a PDF or changes one of them into a new file, depending on the number
// of arguments and the action word. A lone input path gives the listing, in which describe turns
// each annotation into one line. The page and index printed there are the values that move, remove
// and note take back. The three changes share one ending, which prints the path the manager
// returned.
QString describe(const quorvel::PdfAnnotationInfo& info) {
    QStringList abilities;
    // A removable mark is reported as movable too; note editing is tested on its own, so a mark
    // can have either ability without the other.
    if (info.canRemove()) abilities << QStringLiteral("move") << QStringLiteral("remove");
    if (info.canEditNote()) abilities << QStringLiteral("edit-note");
    // Reached with an empty list only, so "locked" means a supported mark that allows none of
    // these actions.
    if (abilities.isEmpty()) abilities << (info.isSupported() ? QStringLiteral("locked") : QStringLiteral("unsupported"));
    const QString rect = QStringList{format(info.rect.left), format(info.rect.bottom), format(info.rect.right),
                                     format(info.rect.top)}.join(QLatin1Char(' '));
    // Pages are printed from 1 but annotations from 0: the first mark of the first page starts
    // with "1 0". The three strings go in through a single arg() call, so a percent sign with a
    // digit inside one of them is not taken for a place marker.
    QString line = QStringLiteral("%1 %2 %3 [%4] %5")
                       .arg(info.pageIndex + 1)
                       .arg(info.annotationIndex)
                       .arg(info.subtype.isEmpty() ? QStringLiteral("-") : info.subtype, rect, abilities.join(QLatin1Char(',')));
    if (info.contents) line += QStringLiteral(" \"%1\"").arg(*info.contents);
    return line;
}

int run(const QStringList& args) {
    if (args.isEmpty()) throw appprobe::UsageError("expected IN [move|remove|note ...]");
    const quorvel::PdfAnnotationManager manager;
    if (args.size() == 1) {
        auto listing = manager.list(args[0]);
        const QList<quorvel::PdfAnnotationInfo> marks = wait(std::move(listing));
        appprobe::fact(QStringLiteral("marks"), QString::number(marks.size()));
        for (const quorvel::PdfAnnotationInfo& info : marks) appprobe::fact(QStringLiteral("mark"), describe(info));
        return 0;
    }
    const QString& action = args[1];
    QString written;
    // The argument count is part of each test, so a known action with a missing or extra argument
    // ends in the usage error below.
    if (action == QLatin1String("move") && (args.size() == 7 || (args.size() == 8 && args[7] == QLatin1String("--page-space")))) {
        // The last value is true when --page-space is absent: seven arguments give true, eight
        // give false.
        quorvel::PdfAnnotationManager::MoveArguments arguments{
            args[0], args[6], pageIndex(args[2]), static_cast<int>(appprobe::parseInteger(args[3], 0, 1000000, "INDEX")),
            number(args[4], "X"), number(args[5], "Y"), args.size() == 7};
        auto moving = manager.move(arguments);
        written = wait(std::move(moving));
    } else if (action == QLatin1String("remove") && args.size() == 5) {
        auto removing = manager.remove(args[0], args[4], pageIndex(args[2]),
                                       static_cast<int>(appprobe::parseInteger(args[3], 0, 1000000, "INDEX")));
        written = wait(std::move(removing));
    } else if (action == QLatin1String("note") && args.size() == 6) {
        // The output path comes last on the command line but second in this call, so args[5]
        // stands before the note text in args[4].
        auto rewording = manager.updateNote(args[0], args[5], pageIndex(args[2]),
                                            static_cast<int>(appprobe::parseInteger(args[3], 0, 1000000, "INDEX")), args[4]);
        written = wait(std::move(rewording));
    } else {
        throw appprobe::UsageError("expected IN, or IN move PAGE INDEX X Y OUT, IN remove PAGE INDEX OUT, IN note PAGE INDEX TEXT OUT");
    }
    appprobe::fact(QStringLiteral("written"), written);
    return 0;
}

const appprobe::Registration kMarks{
    "marks",
    "marks IN [move PAGE INDEX X Y OUT [--page-space] | remove PAGE INDEX OUT | note PAGE INDEX TEXT OUT]   lists the "
    "annotations (page, index, subtype, rectangle, what may be done) or changes one into a new file",
    run};

}  // namespace
