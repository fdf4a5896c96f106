#pragma once
// What the Vault editor shows before a converted file leaves the Vault or a
// converted PDF enters it: the page images of an image export (a pager), the cell
// text of a workbook export, or a PDF in the viewer. Each preview keeps its own copy
// of the plaintext and zero-fills it when it closes; the PDF preview also as soon as
// the Vault locks. Reading the archives is synchronous and bounded.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/core/secret_bytes.h"
#include "app/vault/pdf/vault_conversion_preview_reader.h"
#include "app/vault/pdf/vault_pdf_conversion_service.h"

class QLabel;
class QToolButton;

namespace quorvel {

class VaultRepository;

// An image export's pages, or a workbook's text.
class VaultConversionPreview : public QWidget {
    Q_OBJECT

public:
    // `bytes` is copied; the caller wipes its own.
    VaultConversionPreview(QByteArrayView bytes, VaultConversionFormat format, QWidget* parent = nullptr);
    ~VaultConversionPreview() override;

    int imageCount() const { return static_cast<int>(images_.size()); }
    int page() const { return page_; }
    void showPage(int index);
    const QString& text() const { return text_; }
    bool failed() const { return failed_; }
    QLabel* counter() const { return counter_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QList<QByteArray> images_;
    QString text_;
    int page_ = 0;
    bool failed_ = false;
    QLabel* picture_ = nullptr;
    QLabel* counter_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
};

// A PDF in the viewer, over its own copy of the bytes.
class VaultConvertedPdfPreview : public QWidget {
    Q_OBJECT

public:
    VaultConvertedPdfPreview(QByteArrayView bytes, std::shared_ptr<VaultRepository> vault, QString sourceName,
                             QWidget* parent = nullptr);
    ~VaultConvertedPdfPreview() override;

    const SecretBytes& viewerBytes() const { return bytes_; }
    QWidget* viewer() const { return viewer_; }

private:
    void onVaultChanged();

    SecretBytes bytes_;
    std::shared_ptr<VaultRepository> vault_;
    int listener_ = 0;
    QWidget* viewer_ = nullptr;
};

}  // namespace quorvel
