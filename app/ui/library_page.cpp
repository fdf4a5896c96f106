/*
 * Builds the home page's widgets once, then keeps them in step with the repository and with files
 * handed over by the desktop. The layout is made in the constructor; rebuild() alone fills in the
 * headings, the lists and what is visible, and it runs after construction, on show, on a language
 * change, on a repository change and after each handed-over file. Such a file goes through
 * openHandedOver(), a coroutine that stages it and adds the result to previews_. The page can be
 * destroyed while that staging is pending, so the code after it checks a guard before touching any
 * member.
 */
#include "app/ui/library_page.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/data/document_repository.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_selector.h"
#include "app/l10n/localized_error.h"
#include "app/core/liveness.h"
#include "app/ui/quorvel_brand_app_bar.h"
#include "app/ui/theme.h"

namespace quorvel {

LibraryPage::LibraryPage(DocumentRepository& repository, HostBridge* bridge, QWidget* parent)
    : QWidget(parent), repository_(repository) {
    setObjectName(QStringLiteral("libraryPage"));
    setAutoFillBackground(true);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    QuorvelBrandAppBar::Options bar;
    bar.actions = {new LanguageSelector};
    appBar_ = new QuorvelBrandAppBar(bar, this);
    page->addWidget(appBar_);

    auto* body = new QWidget(this);
    // The column's side margins of 24 come out of this, so content is at most 1072 - 48 = 1024
    // pixels wide.
    body->setMaximumWidth(1072);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(8);
    heading_ = new QLabel(body);
    heading_->setObjectName(QStringLiteral("home.yourLibrary"));
    QFont headingFont = heading_->font();
    headingFont.setPixelSize(24);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    QPalette headingPalette = heading_->palette();
    headingPalette.setColor(QPalette::WindowText, theme::kBrandText);
    heading_->setPalette(headingPalette);
    summary_ = new QLabel(body);
    summary_->setObjectName(QStringLiteral("home.summary"));
    list_ = new QListWidget(body);
    list_->setObjectName(QStringLiteral("home.documents"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each row is the two-line text made in rebuild(), so one measured size can serve the whole
    // list.
    list_->setUniformItemSizes(true);
    list_->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid #DCE3EF; border-radius: 12px; padding: 6px; }"
                                        "QListWidget::item { padding: 8px; }"));
    emptyTitle_ = new QLabel(body);
    emptyTitle_->setObjectName(QStringLiteral("home.libraryStarts"));
    QFont emptyFont = emptyTitle_->font();
    emptyFont.setPixelSize(18);
    emptyFont.setWeight(QFont::DemiBold);
    emptyTitle_->setFont(emptyFont);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyHint_ = new QLabel(body);
    emptyHint_->setObjectName(QStringLiteral("home.libraryStartHint"));
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    column->addWidget(heading_);
    column->addWidget(summary_);
    column->addSpacing(8);
    column->addWidget(list_, 1);
    handedOverTitle_ = new QLabel(body);
    handedOverTitle_->setObjectName(QStringLiteral("home.viewOnly"));
    handedOverTitle_->setFont(headingFont);
    handedOver_ = new QListWidget(body);
    handedOver_->setObjectName(QStringLiteral("home.previews"));
    handedOver_->setMaximumHeight(120);
    handedOverError_ = new QLabel(body);
    handedOverError_->setObjectName(QStringLiteral("home.previewError"));
    handedOverError_->setWordWrap(true);
    // Only openHandedOver() shows or hides this label; rebuild() leaves it alone, so a message
    // outlasts later rebuilds until a file is staged successfully.
    handedOverError_->hide();
    column->addWidget(handedOverTitle_);
    column->addWidget(handedOver_);
    column->addWidget(handedOverError_);
    column->addStretch(0);
    column->addWidget(emptyTitle_);
    column->addWidget(emptyHint_);
    column->addStretch(1);

    // The body has the only stretch factor and takes the width up to its maximum; the two spacers
    // share what is left over, which centres it.
    auto* centring = new QHBoxLayout;
    centring->addStretch(0);
    centring->addWidget(body, 1);
    centring->addStretch(0);
    page->addLayout(centring, 1);

    connect(&repository_, &DocumentRepository::changed, this, &LibraryPage::rebuild);
    documentOpen_ = new MacOSDocumentOpen(bridge, this);
    // Connected before start(), so a path reported from within start() is not lost.
    connect(documentOpen_, &MacOSDocumentOpen::pathReceived, this, [this](const QString& path) { openHandedOver(path); });
    documentOpen_->start();
    // Must come last: rebuild() writes to every label and list created above.
    rebuild();
}

LibraryPage::~LibraryPage() {
    documentOpen_->dispose();
    // Nothing waits for these disposals, so they may end after the page is gone. The preview is
    // passed as a parameter because a capture would live in the lambda object, which dies at the
    // end of the statement.
    for (const auto& preview : previews_) {
        // The preview object lives in the disposal's own frame until it is done.
        [](std::shared_ptr<MacOSPdfPreview> held) -> QCoro::Task<void> {
            auto disposing = held->dispose();
            co_await disposing;
        }(preview);
    }
}

// The path is taken by value: the signal's reference may be dead once the coroutine resumes after
// its first suspension.
QCoro::Task<void> LibraryPage::openHandedOver(QString path) {
    ContinuationGuard current(this);
    try {
        auto staging = stageMacOSPdfPreview(path);
        std::shared_ptr<MacOSPdfPreview> preview = co_await staging;
        // The page went away during staging, so nobody else will dispose of this preview. If the
        // disposal throws, the catch block finds the same guard unset and ends without touching
        // the page.
        if (!current) {
            auto disposing = preview->dispose();
            co_await disposing;
            co_return;
        }
        previews_.push_back(preview);
        handedOverError_->hide();
    } catch (...) {
        if (!current) co_return;
        handedOverError_->setText(localizedOperationError(AppStrings::of(this), std::current_exception()));
        handedOverError_->show();
    }
    // Reached after success and failure alike, but never once the page is gone.
    rebuild();
}

void LibraryPage::showEvent(QShowEvent* event) {
    // The texts follow the scope the page is shown in, which it may have joined after
    // it was built.
    rebuild();
    QWidget::showEvent(event);
}

void LibraryPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

// Everything is read afresh and both lists are emptied and refilled, so a selection or an item
// pointer does not survive a call.
void LibraryPage::rebuild() {
    const QList<LibraryDocument> documents = repository_.documents();
    heading_->setText(quorvel::tr(this, "home.yourLibrary"));
    if (documents.isEmpty()) {
        summary_->setText(quorvel::tr(this, "home.noSaved"));
    } else {
        summary_->setText(quorvel::trArgs(this, documents.size() == 1 ? "home.savedOne" : "home.savedMany",
                                 {{QStringLiteral("count"), QVariant(documents.size())}}));
    }
    emptyTitle_->setText(quorvel::tr(this, "home.libraryStarts"));
    emptyHint_->setText(quorvel::tr(this, "home.libraryStartHint"));
    list_->setVisible(!documents.isEmpty());
    emptyTitle_->setVisible(documents.isEmpty());
    emptyHint_->setVisible(documents.isEmpty());

    handedOverTitle_->setText(quorvel::tr(this, "home.viewOnly"));
    handedOverTitle_->setVisible(!previews_.empty());
    handedOver_->setVisible(!previews_.empty());
    handedOver_->clear();
    for (const auto& preview : previews_) handedOver_->addItem(preview->displayName());

    list_->clear();
    const QLocale locale = AppStrings::of(this).locale();
    for (const LibraryDocument& document : documents) {
        // Microseconds become milliseconds and the rest is cut off: 1,700,000,000,123,456 gives
        // 1,700,000,000,123.
        const QDateTime opened = QDateTime::fromMSecsSinceEpoch(document.lastOpenedAt().microsecondsSinceEpoch() / 1000);
        // The two-argument arg() replaces both markers in one pass, so a document name that
        // contains "%2" is shown as it is. Passing list_ appends the item and makes the list its
        // owner; clear() deletes it.
        auto* item = new QListWidgetItem(
            QStringLiteral("%1\n%2").arg(document.name(), locale.toString(opened, QLocale::ShortFormat)), list_);
        item->setData(Qt::UserRole, document.id());
        item->setToolTip(document.name());
    }
}

}  // namespace quorvel
