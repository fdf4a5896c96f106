// Prints the page count that Qt PDF finds in a file, or "error N" (QPdfDocument's
// error code) with a non-zero exit. Tests use it to check that files written by
// the object layer open in the viewer the application is built on.
//   qt_pdf_pages FILE
#include <QCoreApplication>
#include <QPdfDocument>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qt_pdf_pages FILE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QPdfDocument document;
    // Loading tries the empty password, which is what encrypted files here use.
    const QPdfDocument::Error error = document.load(QString::fromLocal8Bit(argv[1]));
    if (error != QPdfDocument::Error::None) {
        std::printf("error %d\n", static_cast<int>(error));
        return 1;
    }
    std::printf("%d\n", document.pageCount());
    return 0;
}
