#pragma once
// What the markup subcommands share: waiting for a service's task, reading page
// numbers, points and fonts from arguments, and the page's frame of a file.
//
// Page numbers on the command line count from 1, like the other tools; the
// services count from 0.

#include <QCoroTask>
#include <QStringList>
#include <utility>

#include "app/core/run_to_end.h"
#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_page_frame.h"
#include "command.h"

namespace appprobe::markup {

// Runs a task to its end on a local event loop; its failure is rethrown.
template <typename T>
T wait(QCoro::Task<T> task) {
    return quorvel::runToEnd(std::move(task));
}

// A 1-based page number as a 0-based index.
int pageIndex(const QString& text);
double number(const QString& text, const char* what);
quorvel::PdfOverlayFont font(const QString& text);
// "x,y" as a point.
quorvel::PdfPoint point(const QString& text);
// The page's crop box and rotation, read from the file.
quorvel::PdfPageFrame pageFrame(const QString& path, int pageIndex);
// A number as the facts print it: up to 10 significant digits.
QString format(double value);

}  // namespace appprobe::markup
