#pragma once
// What the markup subcommands share: waiting for a service's task, reading page
// numbers, points and fonts from arguments, and the page's frame of a file.
//
// Page numbers on the command line count from 1, like the other tools; the
// services count from 0.

#include <QCoroTask>
#include <QEventLoop>
#include <QStringList>
#include <exception>
#include <optional>
#include <utility>

#include "app/pdf/pdf_overlay_editor.h"
#include "app/pdf/pdf_page_frame.h"
#include "command.h"

namespace appprobe::markup {

// Runs a task to its end on a local event loop; its failure is rethrown.
template <typename T>
T wait(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) loop.exec();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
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
