/*
 * Shows the result of a conversion inside the Vault, either as page images with a pager, as plain
 * text, or as a PDF in a viewer. The first widget reads its input once in the constructor and then
 * picks one of three layouts: a failure sign, the pager or a text box. In the pager, showPage()
 * chooses the page and fit() scales it, also after a resize. The PDF widget lends its own buffer
 * to the viewer, so the document has to be closed before that buffer is wiped, both on a lock and
 * on destruction.
 */
#include "app/ui/vault/vault_conversion_previews.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/conversion/zip_package.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/ui/shell/tool_icons.h"
#include "app/vault/vault_repository.h"
#include "app/viewer/pdf_viewer_widget.h"

namespace quorvel {

// ---- the export preview ------------------------------------------------------------------

VaultConversionPreview::VaultConversionPreview(QByteArrayView bytes, VaultConversionFormat format, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // This constructor makes a deep copy, so erasing it below leaves the caller's buffer
    // untouched.
    QByteArray copy(bytes.data(), bytes.size());
    // A reader that throws turns into failed_ instead of leaving the constructor. That way the
    // erase below still runs and the user gets the failure sign.
    try {
        if (format == VaultConversionFormat::pdfToExcel)
            text_ = vaultWorkbookPreviewText(copy);
        else
            images_ = vaultPreviewImages(copy, format);
    } catch (...) {
        failed_ = true;
    }
    eraseBytes(copy);
    if (failed_) {
        auto* failure = new QLabel(QStringLiteral("⚠"), this);
        failure->setObjectName(QStringLiteral("vault-conversion-preview-failed"));
        failure->setAlignment(Qt::AlignCenter);
        failure->setStyleSheet(QStringLiteral("font-size: 40px; color: #B3261E;"));
        column->addWidget(failure, 1);
        return;
    }
    if (!images_.isEmpty()) {
        picture_ = new QLabel(this);
        picture_->setObjectName(QStringLiteral("vault-conversion-preview-images"));
        picture_->setAlignment(Qt::AlignCenter);
        picture_->setMinimumSize(120, 120);
        // Ignored keeps the label's size independent of its pixmap. Otherwise a scaled page would
        // raise the size hint and the layout could no longer shrink the preview freely.
        picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        picture_->setStyleSheet(QStringLiteral("background: #E9EDF4; border-radius: 10px;"));
        column->addWidget(picture_, 1);
        auto* controls = new QHBoxLayout;
        controls->addStretch(1);
        const QColor blue = QColor::fromRgba(0xFF1F4E8C);
        previous_ = new QToolButton(this);
        previous_->setObjectName(QStringLiteral("vault-conversion-preview-previous"));
        previous_->setIcon(toolIcon(ToolGlyph::chevronLeft, blue));
        previous_->setAutoRaise(true);
        counter_ = new QLabel(this);
        counter_->setObjectName(QStringLiteral("vault-conversion-preview-counter"));
        next_ = new QToolButton(this);
        next_->setObjectName(QStringLiteral("vault-conversion-preview-next"));
        next_->setIcon(toolIcon(ToolGlyph::chevronRight, blue));
        next_->setAutoRaise(true);
        controls->addWidget(previous_);
        controls->addWidget(counter_);
        controls->addWidget(next_);
        controls->addStretch(1);
        column->addLayout(controls);
        connect(previous_, &QToolButton::clicked, this, [this] { showPage(page_ - 1); });
        connect(next_, &QToolButton::clicked, this, [this] { showPage(page_ + 1); });
        // Comes after the pager widgets exist, because showPage() writes to the counter and both
        // buttons without testing them for null.
        showPage(0);
        return;
    }
    // Reached for a workbook, and also for an image export that gave no pages; an empty text_ is
    // then replaced by a notice.
    auto* box = new QScrollArea(this);
    box->setObjectName(QStringLiteral("vault-conversion-preview-text"));
    box->setWidgetResizable(true);
    box->setStyleSheet(QStringLiteral("#vault-conversion-preview-text { background: #F1F3F8; border-radius: 10px;"
                                      " border: none; }"));
    auto* label = new QLabel(text_.isEmpty() ? quorvel::tr(this, "vault.conversionPreviewNoText") : text_);
    label->setObjectName(QStringLiteral("vault-conversion-preview-text-label"));
    // Cell text that looks like markup is shown as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(20, 20, 20, 20);
    label->setStyleSheet(QStringLiteral("background: #F1F3F8;"));
    box->setWidget(label);
    column->addWidget(box, 1);
}

VaultConversionPreview::~VaultConversionPreview() {
    if (picture_) picture_->clear();
    for (QByteArray& image : images_) eraseBytes(image);
    text_.fill(QLatin1Char(' '));
}

// An index out of range is clamped: with three images, 5 becomes page 2 and the counter reads "3 /
// 3". The empty case returns first, since the upper bound would be -1 and the pager widgets were
// not made.
void VaultConversionPreview::showPage(int index) {
    if (images_.isEmpty()) return;
    page_ = std::clamp(index, 0, int(images_.size()) - 1);
    counter_->setText(QStringLiteral("%1 / %2").arg(page_ + 1).arg(images_.size()));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ < images_.size() - 1);
    fit();
}

void VaultConversionPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void VaultConversionPreview::fit() {
    if (!picture_ || images_.isEmpty()) return;
    QImage image = QImage::fromData(images_[page_]);
    if (image.isNull()) {
        picture_->setText(QStringLiteral("⚠"));
        return;
    }
    // Before the first layout the label can be smaller than its minimum, so 120 by 120 is the
    // least room used. A page of 800 by 600 in a room of 400 by 400 becomes 400 by 300.
    const QSize room = picture_->size().expandedTo(QSize(120, 120));
    picture_->setPixmap(QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Paints over the decoded page, which has to wait until the pixmap has been made from it.
    image.fill(Qt::white);
}

// ---- the PDF preview --------------------------------------------------------------------------

VaultConvertedPdfPreview::VaultConvertedPdfPreview(QByteArrayView bytes, std::shared_ptr<VaultRepository> vault,
                                                   QString sourceName, QWidget* parent)
    : QWidget(parent), bytes_(SecretBytes::copyOf(bytes)), vault_(std::move(vault)) {
    // The listener holds a guarded pointer, so a notice that comes after the widget has gone does
    // nothing.
    QPointer<VaultConvertedPdfPreview> self(this);
    listener_ = vault_->addListener([self] {
        if (self) self->onVaultChanged();
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PdfViewerParams params;
    params.margin = 8;
    params.textSelection = false;
    params.lastPageToTop = false;
    // 100 shifted left by 20 bits is 104,857,600 bytes, or 100 MiB.
    params.renderCacheBytes = std::size_t{100} << 20;
    auto* viewer = new PdfViewerWidget(
        PdfDocumentSource::borrowedBytes(reinterpret_cast<const char*>(bytes_.data()),
                                         static_cast<qsizetype>(bytes_.size()), sourceName),
        params, this);
    viewer_ = viewer;
    column->addWidget(viewer);
}

VaultConvertedPdfPreview::~VaultConvertedPdfPreview() {
    // The listener goes first, so that no lock notice runs onVaultChanged() during teardown; then
    // the viewer closes, and the bytes it borrowed are wiped last.
    vault_->removeListener(listener_);
    if (auto* viewer = qobject_cast<PdfViewerWidget*>(viewer_)) viewer->closeDocument();
    bytes_.wipe();
}

void VaultConvertedPdfPreview::onVaultChanged() {
    if (vault_->isUnlocked() || bytes_.empty()) return;
    // The viewer lets go of the bytes before they are wiped.
    if (auto* viewer = qobject_cast<PdfViewerWidget*>(viewer_)) viewer->closeDocument();
    bytes_.wipe();
}

}  // namespace quorvel
