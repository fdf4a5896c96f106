#pragma once
// The library home page. For now its frame: the brand app bar with the language menu,
// the documents of the library, newest opened first, rebuilt on every change, and the
// PDF files the desktop handed over, each staged as a view-only preview.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/platform/macos_document_open.h"

class QLabel;
class QListWidget;

namespace quorvel {

class DocumentRepository;
class HostBridge;
class QuorvelBrandAppBar;

class LibraryPage : public QWidget {
    Q_OBJECT

public:
    // The repository must outlive the page; `bridge` (may be none) is the host's.
    LibraryPage(DocumentRepository& repository, HostBridge* bridge, QWidget* parent = nullptr);
    ~LibraryPage() override;

    QListWidget* documentList() const { return list_; }
    // The view-only previews of files handed over by the desktop, oldest first.
    const std::vector<std::shared_ptr<MacOSPdfPreview>>& previews() const { return previews_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QCoro::Task<void> openHandedOver(QString path);

    DocumentRepository& repository_;
    QuorvelBrandAppBar* appBar_;
    QLabel* heading_;
    QLabel* summary_;
    QLabel* emptyTitle_;
    QLabel* emptyHint_;
    QListWidget* list_;
    QLabel* handedOverTitle_;
    QListWidget* handedOver_;
    QLabel* handedOverError_;
    MacOSDocumentOpen* documentOpen_;
    std::vector<std::shared_ptr<MacOSPdfPreview>> previews_;
};

}  // namespace quorvel
