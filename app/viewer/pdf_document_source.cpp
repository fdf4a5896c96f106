#include "app/viewer/pdf_document_source.h"

namespace quorvel {

PdfDocumentSource PdfDocumentSource::file(QString path) {
    PdfDocumentSource source;
    source.path_ = std::move(path);
    return source;
}

PdfDocumentSource PdfDocumentSource::borrowedBytes(const char* data, qsizetype size, QString name) {
    PdfDocumentSource source;
    source.path_ = std::move(name);
    // An empty buffer still counts as bytes (it fails to load, as it should).
    static const char kEmpty = 0;
    source.data_ = data ? data : &kEmpty;
    source.size_ = data ? size : 0;
    return source;
}

}  // namespace quorvel
