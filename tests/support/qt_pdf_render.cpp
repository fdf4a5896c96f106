// Renders one page (counting from 1) with Qt PDF, the viewer the application is
// built on, with its annotations, as a binary PPM. Needs a platform plug-in;
// tests run it with QT_QPA_PLATFORM=offscreen.
//   qt_pdf_render FILE PAGE DPI OUT.ppm

#include <QGuiApplication>
#include <QImage>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: qt_pdf_render FILE PAGE DPI OUT.ppm\n");
        return 2;
    }
    QPdfDocument document;
    if (document.load(QString::fromLocal8Bit(argv[1])) != QPdfDocument::Error::None) {
        std::fprintf(stderr, "error: cannot load %s\n", argv[1]);
        return 1;
    }
    const int page = std::atoi(argv[2]) - 1;
    const double dpi = std::atof(argv[3]);
    if (page < 0 || page >= document.pageCount() || !(dpi > 0)) {
        std::fprintf(stderr, "error: no page %s or bad resolution %s\n", argv[2], argv[3]);
        return 1;
    }
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QSize size = (document.pagePointSize(page) * dpi / 72.0).toSize();
    const QImage image = document.render(page, size, options).convertToFormat(QImage::Format_RGB888);
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[4]), "PPM")) {
        std::fprintf(stderr, "error: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
