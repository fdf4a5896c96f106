#pragma once
// Where the viewer reads a document from: a file, or bytes the caller owns (a
// Vault document decrypted in memory). Borrowed bytes are read in place, never
// copied to disk; they must stay unchanged until the viewer that reads them was
// closed (PdfViewerWidget::closeDocument), after which nothing reads them.

#include <QByteArray>
#include <QString>

namespace quorvel {

class PdfDocumentSource {
public:
    PdfDocumentSource() = default;

    static PdfDocumentSource file(QString path);
    // `name` identifies the document (a different name is a different document).
    static PdfDocumentSource borrowedBytes(const char* data, qsizetype size, QString name);

    bool isFile() const { return data_ == nullptr && !path_.isEmpty(); }
    bool isBytes() const { return data_ != nullptr; }
    bool isEmpty() const { return !isFile() && !isBytes(); }
    const QString& path() const { return path_; }
    const char* data() const { return data_; }
    qsizetype size() const { return size_; }
    // The path, or the name given with the bytes.
    const QString& identity() const { return path_; }

private:
    QString path_;
    const char* data_ = nullptr;
    qsizetype size_ = 0;
};

}  // namespace quorvel
