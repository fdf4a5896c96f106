/*
 * Renders the two pages of a PDF as JPEG faces and stamps them one above the other on a blank A4
 * sheet. Two worker steps run in sequence: the first opens the PDF from memory with Qt and refuses
 * anything but two pages, the second builds the sheet with the PDF editor. The faces pass between
 * them in a shared array and are moved into the assembly, which then owns them. Guards wipe the
 * source, the images and the encoded buffers as their scopes end, on a throw too.
 */
#include "app/pdf/id_card_print_sheet.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/pdf/pdf_worker.h"
#include "app/core/errors.h"
#include "app/pdf/a4_print_sheet.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/wiped_buffer.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_stamping.h"
#include "pdf_model/blank_document.h"
#include "pdf_model/document.h"
#include "pdf_model/image.h"

namespace quorvel {

namespace {

// An ID-1 card (85.60 by 53.98 mm) in points, and the gap between its two sides.
constexpr double kCardWidth = 242.64566929133858;
constexpr double kCardHeight = 153.01417322834646;
constexpr double kGap = 28.34645669291339;
// Must be changed together with the two values above, or the pair is no longer centred: 2 ×
// 153.014 + 28.346 = 334.375.
constexpr double kCardsHeight = 334.3748031496063;  // two cards and the gap
// The card at 300 dpi: the most pixels a face needs.
constexpr double kFaceWidthPixels = 1011.0236220472442;
// 53.98 mm / 25.4 × 300 = 637.56; the width follows in the same way from 85.60 mm.
constexpr double kFaceHeightPixels = 637.5590551181102;
constexpr int kJpegQuality = 95;

const QString kNeedsTwoPages = QStringLiteral("La impresión de tarjeta requiere un PDF de exactamente dos páginas.");
const QString kBadPageSize = QStringLiteral("La página del PDF tiene un tamaño inválido.");
const QString kCannotPrepareFace = QStringLiteral("No se pudo preparar una cara de la tarjeta.");

// One side rendered on white and encoded as a JPEG.
pdf::Bytes renderFace(QPdfDocument& document, int page) {
    const QSizeF points = document.pagePointSize(page);
    if (!std::isfinite(points.width()) || !std::isfinite(points.height()) || points.width() <= 0 || points.height() <= 0)
        throw FormatError(kBadPageSize);
    // The smaller ratio makes both sides fit. A 595 by 842 page gives min(1.699, 0.757), so 451 by
    // 638 pixels. The floor of one pixel below keeps a very thin page from rounding to an empty
    // image.
    const double scale = std::min(kFaceWidthPixels / points.width(), kFaceHeightPixels / points.height());
    // Halves round away from zero, as std::lround does.
    const QSize pixels(std::max(1L, std::lround(points.width() * scale)), std::max(1L, std::lround(points.height() * scale)));

    // As the viewer shows the page: stamps and signatures are annotations.
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    QImage rendered = document.render(page, pixels, options);
    WipeOnExit<QImage> wipeRendered(rendered);
    if (rendered.isNull()) throw FormatError(kCannotPrepareFace);
    // JPEG has no transparency, so the page is painted over an opaque white image; unpainted areas
    // then print as paper.
    QImage face(pixels, QImage::Format_RGB32);
    WipeOnExit<QImage> wipeFace(face);
    face.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is encoded.
        QPainter painter(&face);
        painter.drawImage(0, 0, rendered);
    }
    QByteArray encoded;
    WipeOnExit<QByteArray> wipeEncoded(encoded);
    {
        QBuffer buffer(&encoded);
        if (!buffer.open(QIODevice::WriteOnly) || !face.save(&buffer, "JPG", kJpegQuality))
            throw FormatError(kCannotPrepareFace);
    }
    // This copy outlives the guards here; wiping it falls to the caller.
    return pdf::Bytes(encoded.cbegin(), encoded.cend());
}

}  // namespace

pdf::Bytes IdCardPrintSheet::_assembleA4(pdf::Bytes front, pdf::Bytes back, bool landscape) {
    WipeOnExit<pdf::Bytes> wipeFront(front);
    WipeOnExit<pdf::Bytes> wipeBack(back);
    const pdf::PdfPageSize sheet = A4PrintSheet::_pageSize(landscape);
    auto document = pdf::PdfDocument::open(pdf::PdfBlankDocument::create(sheet));
    pdf::PdfEditor editor(*document);
    // On a portrait sheet of about 595 by 842 points, x0 is about 176 and y0 about 254. y grows
    // upwards, so y0 is the bottom of the lower slot and the front's slot starts at about 435.
    const double x0 = (sheet.width - kCardWidth) / 2;
    const double y0 = (sheet.height - kCardsHeight) / 2;
    // The front in the upper slot, the back in the lower one.
    const std::array<std::pair<const pdf::Bytes*, double>, 2> placements = {{{&front, y0 + kCardHeight + kGap}, {&back, y0}}};
    editor.stampPage([&](pdf::PdfStamp& stamp) {
        for (const auto& [jpeg, slotBottom] : placements) {
            const pdf::PdfEmbeddableImage image = pdf::PdfEmbeddableImage::jpeg(*jpeg);
            // Fitted again from the JPEG's own pixels: 451 by 638 becomes about 108 by 153 points,
            // which leaves some 67 points free on either side in the slot.
            const double scale = std::min(kCardWidth / static_cast<double>(image.width), kCardHeight / static_cast<double>(image.height));
            const double width = static_cast<double>(image.width) * scale;
            const double height = static_cast<double>(image.height) * scale;
            stamp.image(image, x0 + (kCardWidth - width) / 2, slotBottom + (kCardHeight - height) / 2, width, height);
        }
    });
    return editor.save();
}

QCoro::Task<pdf::Bytes> IdCardPrintSheet::build(pdf::Bytes bytes, bool landscape) const {
    // Held by a shared pointer so that copying the worker's callable does not copy the document's
    // bytes.
    auto source = std::make_shared<pdf::Bytes>(std::move(bytes));
    auto rendering = inPdfWorker([source] {
        // Declared first so that it is destroyed last: the view, the device and the document below
        // all read from these bytes.
        WipeOnExit<pdf::Bytes> wipeSource(*source);
        // Qt PDF reads the caller's copy in place: no second copy to wipe.
        const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(source->data()),
                                                        static_cast<qsizetype>(source->size()));
        QBuffer device;
        device.setData(view);
        if (!device.open(QIODevice::ReadOnly)) throw FormatError(kNeedsTwoPages);
        QPdfDocument document;
        document.load(&device);
        const bool ready = document.status() == QPdfDocument::Status::Ready;
        if (!ready || document.pageCount() != 2) {
            document.close();
            throw FormatError(kNeedsTwoPages);
        }
        std::array<pdf::Bytes, 2> faces;
        try {
            faces[0] = renderFace(document, 0);
            faces[1] = renderFace(document, 1);
        } catch (...) {
            // No guard owns the first face yet, so it is wiped by hand when the second page fails.
            wipe(faces[0]);
            document.close();
            throw;
        }
        document.close();
        return faces;
    });
    std::array<pdf::Bytes, 2> faces = co_await rendering;
    auto shared = std::make_shared<std::array<pdf::Bytes, 2>>(std::move(faces));
    auto assembling = inPdfWorker([shared, landscape] {
        // Moving the faces leaves their wiping to the guards in `_assembleA4`. This step works
        // through the PDF engine, so its errors go through `withAppFailures`; rendering throws its
        // FormatErrors directly.
        return withAppFailures([&] { return _assembleA4(std::move((*shared)[0]), std::move((*shared)[1]), landscape); });
    });
    co_return co_await assembling;
}

}  // namespace quorvel
