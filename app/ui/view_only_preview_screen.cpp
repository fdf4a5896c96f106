/*
 * Shows PDF files as tabs, each a QPdfView with its own QPdfDocument, and disposes of the previews
 * behind them. addPreviews appends a tab and a previews_ entry together, and closeTab takes both
 * out at one index, so the two sequences stay aligned. Disposal is asynchronous: closeTab and the
 * destructor pass previews to disposeLater, which starts a detached coroutine. Closing the last
 * tab pops the route. The visible texts come from retranslate, not from the constructor.
 */
#include "app/ui/view_only_preview_screen.h"

#include <QEvent>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/ui/navigator.h"
#include "app/ui/platform_scope.h"
#include "app/ui/quorvel_brand_app_bar.h"

namespace quorvel {

namespace {

// The folder of a preview goes when its disposal has run; the preview object lives in
// the disposal's own frame until then.
void disposeLater(std::shared_ptr<MacOSPdfPreview> preview, Clock& clock) {
    // The lambda captures nothing: preview and clock go in as parameters, which the coroutine
    // keeps in its frame, whereas captures would die with the lambda at the end of this statement.
    // The returned task is dropped and the coroutine runs on. The clock is held as a bare pointer,
    // so it must outlive the disposal.
    [](std::shared_ptr<MacOSPdfPreview> held, Clock* on) -> QCoro::Task<void> {
        auto disposing = held->dispose(*on);
        co_await disposing;
    }(std::move(preview), &clock);
}

}  // namespace

ViewOnlyPreviewScreen::ViewOnlyPreviewScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("viewOnlyPreviews"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QuorvelBrandAppBar::Options bar;
    bar.showTitleRow = true;
    title_ = QuorvelBrandAppBar::titleLabel(QString());
    title_->setObjectName(QStringLiteral("home.viewOnly"));
    bar.title = title_;
    appBar_ = new QuorvelBrandAppBar(bar, this);
    column->addWidget(appBar_);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("reader.viewOnly"));
    notice_->setContentsMargins(16, 8, 16, 8);
    notice_->setWordWrap(true);
    notice_->setStyleSheet(QStringLiteral("QLabel { background: #FFF4D6; color: #5A4300; }"));
    column->addWidget(notice_);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("viewOnlyTabs"));
    tabs_->setTabsClosable(true);
    tabs_->setDocumentMode(true);
    connect(tabs_, &QTabWidget::tabCloseRequested, this, &ViewOnlyPreviewScreen::closeTab);
    column->addWidget(tabs_, 1);
}

ViewOnlyPreviewScreen::~ViewOnlyPreviewScreen() {
    Clock& clock = *PlatformScope::of(this).clock;
    for (auto& preview : previews_) disposeLater(std::move(preview), clock);
}

void ViewOnlyPreviewScreen::addPreviews(std::vector<std::shared_ptr<MacOSPdfPreview>> previews) {
    for (auto& preview : previews) {
        auto* view = new QPdfView(tabs_);
        // Not the view's child: a document closed during the view's own destruction
        // would signal the half-destroyed view. The screen deletes its documents after
        // its tabs (created first).
        auto* document = new QPdfDocument(this);
        document->load(preview->path());
        view->setDocument(document);
        view->setPageMode(QPdfView::PageMode::MultiPage);
        view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        const int index = tabs_->addTab(view, preview->displayName());
        tabs_->setTabToolTip(index, preview->displayName());
        previews_.push_back(std::move(preview));
    }
    if (tabs_->count() > 0) tabs_->setCurrentIndex(tabs_->count() - 1);
    retranslate();
}

void ViewOnlyPreviewScreen::closeTab(int index) {
    if (index < 0 || index >= tabs_->count()) return;
    auto* view = qobject_cast<QPdfView*>(tabs_->widget(index));
    QPdfDocument* document = view ? view->document() : nullptr;
    // removeTab leaves the page widget alive, so the view is deleted by hand, and before its
    // document, so that it cannot receive the document's closing signals. For a page of another
    // type both pointers are null and the deletes do nothing.
    tabs_->removeTab(index);
    delete view;
    delete document;
    auto preview = std::move(previews_[static_cast<std::size_t>(index)]);
    // With three tabs, closing index 1 moves the third preview to index 1, just as the third tab
    // moved there.
    previews_.erase(previews_.begin() + index);
    disposeLater(std::move(preview), *PlatformScope::of(this).clock);
    if (tabs_->count() == 0) {
        // Kept last: nothing touches the members once the route is popped.
        if (Navigator* navigator = Navigator::of(this)) navigator->popRoute(this);
    }
}

void ViewOnlyPreviewScreen::retranslate() {
    // Qualified because a bare tr inside a QObject class finds QObject::tr before the namespace's
    // function.
    notice_->setText(quorvel::tr(this, "reader.viewOnly"));
    title_->setText(quorvel::tr(this, "home.viewOnly"));
}

void ViewOnlyPreviewScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void ViewOnlyPreviewScreen::showEvent(QShowEvent* event) {
    // Title and notice are empty until retranslate first runs, so a screen shown without previews
    // gets its texts here.
    retranslate();
    QWidget::showEvent(event);
}

}  // namespace quorvel
