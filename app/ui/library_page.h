#pragma once
// The library home page. For now its frame: the brand app bar with the language menu,
// and the documents of the library, newest opened first, rebuilt on every change.

#include <QPointer>
#include <QWidget>

class QLabel;
class QListWidget;

namespace quorvel {

class DocumentRepository;
class QuorvelBrandAppBar;

class LibraryPage : public QWidget {
    Q_OBJECT

public:
    // The repository must outlive the page.
    explicit LibraryPage(DocumentRepository& repository, QWidget* parent = nullptr);

    QListWidget* documentList() const { return list_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    DocumentRepository& repository_;
    QuorvelBrandAppBar* appBar_;
    QLabel* heading_;
    QLabel* summary_;
    QLabel* emptyTitle_;
    QLabel* emptyHint_;
    QListWidget* list_;
};

}  // namespace quorvel
