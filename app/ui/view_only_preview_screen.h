#pragma once
// A route that shows view-only previews (files handed over by the desktop, not part of
// the library) as tabs, one PDF view each, under the notice that the file is not in the
// library. It owns its previews and disposes each when its tab or the route closes.
// It stands in for the reader workspace, which will receive the previews instead.

#include <QWidget>
#include <memory>
#include <vector>

#include "app/platform/macos_document_open.h"

class QLabel;
class QTabWidget;

namespace quorvel {

class QuorvelBrandAppBar;

class ViewOnlyPreviewScreen : public QWidget {
    Q_OBJECT

public:
    explicit ViewOnlyPreviewScreen(QWidget* parent = nullptr);
    ~ViewOnlyPreviewScreen() override;

    // Adds one tab per preview (the screen takes them) and selects the last one.
    void addPreviews(std::vector<std::shared_ptr<MacOSPdfPreview>> previews);

    QTabWidget* tabs() const { return tabs_; }
    const std::vector<std::shared_ptr<MacOSPdfPreview>>& previews() const { return previews_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void closeTab(int index);
    void retranslate();

    QuorvelBrandAppBar* appBar_;
    QLabel* title_;
    QLabel* notice_;
    QTabWidget* tabs_;
    // In tab order.
    std::vector<std::shared_ptr<MacOSPdfPreview>> previews_;
};

}  // namespace quorvel
