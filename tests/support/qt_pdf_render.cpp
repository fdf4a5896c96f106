// Draws one page of a file with Qt PDF onto white and writes it as a binary PPM,
// so that tests can check what the viewer the application is built on shows of
// files the PDF layers write.
//   qt_pdf_render FILE PAGE DPI OUT.ppm [annotations]     (PAGE from 0)
// With "annotations", the appearance streams of annotations are drawn too (Qt
// PDF draws none of widget annotations either way).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::string_view(argv[5]) == "annotations")) {
        std::fprintf(stderr, "usage: qt_pdf_render FILE PAGE DPI OUT.ppm [annotations]\n");
        return 2;
    }
    // No display is needed to draw into an image.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QPdfDocument document;
    const QPdfDocument::Error error = document.load(QString::fromLocal8Bit(argv[1]));
    if (error != QPdfDocument::Error::None) {
        std::printf("error %d\n", static_cast<int>(error));
        return 1;
    }
    const int page = std::atoi(argv[2]);
    const double dpi = std::atof(argv[3]);
    if (page < 0 || page >= document.pageCount() || dpi <= 0) {
        std::printf("error: no page %d or bad resolution\n", page);
        return 1;
    }
    const QSizeF points = document.pagePointSize(page);
    const QSize pixels(qRound(points.width() * dpi / 72), qRound(points.height() * dpi / 72));
    QPdfDocumentRenderOptions options;
    if (argc == 6) options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage drawn = document.render(page, pixels, options);
    QImage out(pixels, QImage::Format_RGB888);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, drawn);
    painter.end();
    if (!out.save(QString::fromLocal8Bit(argv[4]), "PPM")) {
        std::printf("error: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
