#include "app/main/library_startup_error.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <sys/stat.h>

#include "app/core/errors.h"
#include "app/core/liveness.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/language_scope.h"
#include "app/l10n/toolkit_translations.h"
#include "app/l10n/localized_error.h"
#include "app/platform/native_path.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/theme.h"

namespace quorvel {

namespace {

// A folder crossed out, 48 logical pixels.
QPixmap folderOffIcon(const QColor& colour, qreal ratio) {
    QPixmap pixmap(QSize(48, 48) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath folder;
    folder.moveTo(6, 13);
    folder.lineTo(19, 13);
    folder.lineTo(23, 17);
    folder.lineTo(42, 17);
    folder.lineTo(42, 38);
    folder.lineTo(6, 38);
    folder.closeSubpath();
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(folder);
    painter.drawLine(QPointF(5, 6), QPointF(43, 44));
    return pixmap;
}

// The file in the way of `path`: the path itself, or the nearest of its folders that
// is something else (a start-up that opens "<root>/.lock" fails there when <root> is a
// file). The path as given when none is.
QString blockingPath(const QString& path) {
    for (QString candidate = path; !candidate.isEmpty() && candidate != QLatin1String("/");) {
        struct stat info {};
        if (::lstat(encodeNativePath(candidate).constData(), &info) == 0 && !S_ISDIR(info.st_mode)) return candidate;
        const qsizetype slash = candidate.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) break;
        candidate.truncate(slash);
    }
    return path;
}

// The start-up makes and opens only the program's own folders: a file standing where
// one of them belongs is in the way, not a name the person chose (as the general texts
// of those error numbers would say).
QString startupFailureText(const AppStrings& strings, const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const FileSystemError& error) {
        const int number = error.osError().value_or(0);
        if ((number == EEXIST || number == ENOTDIR) && !error.path().isEmpty())
            return strings.format("startup.folderIsFile", {{QStringLiteral("path"), displayableNativeName(blockingPath(error.path()))}});
    } catch (...) {
    }
    return localizedOperationError(strings, failure);
}

}  // namespace

LibraryStartupError::LibraryStartupError(std::exception_ptr failure, std::function<QCoro::Task<void>()> retry,
                                         QLocale locale, QWidget* parent)
    : QWidget(parent), failure_(std::move(failure)), retryAction_(std::move(retry)), locale_(locale) {
    setObjectName(QStringLiteral("startupError"));
    theme::applyTo(*this);
    // The saved language is not read here: the system's, reduced to a supported one.
    auto* language = new LanguageController(QString(), LanguageController::normalize(locale), localFileSystem(), this);
    new LanguageScope(*language, *this);
    followToolkitTranslations(*language);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    QuorvelBrandAppBar::Options bar;
    bar.title = QuorvelBrandAppBar::titleLabel(QStringLiteral("PDF QUORVEL"));
    page->addWidget(new QuorvelBrandAppBar(bar, this));

    auto* body = new QWidget(this);
    body->setMaximumWidth(540);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(16);
    auto* icon = new QLabel(body);
    icon->setObjectName(QStringLiteral("startupError.icon"));
    icon->setPixmap(folderOffIcon(palette().color(QPalette::WindowText), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(body);
    title_->setObjectName(QStringLiteral("startup.libraryError"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    failureText_ = new QLabel(body);
    failureText_->setObjectName(QStringLiteral("startupError.failure"));
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setWordWrap(true);
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retryButton_ = new QPushButton(body);
    retryButton_->setObjectName(QStringLiteral("common.retry"));
    retryButton_->setMinimumHeight(40);
    retryButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #2956A3; color: white; border: none; border-radius: 20px; padding: 0 28px; }"
        "QPushButton:disabled { background: #B9C4D8; color: #F4F6FA; }"));
    connect(retryButton_, &QPushButton::clicked, this, [this] { _retry(); });
    column->addWidget(icon);
    column->addWidget(title_);
    column->addWidget(failureText_);
    column->addWidget(retryButton_, 0, Qt::AlignCenter);

    auto* centring = new QHBoxLayout;
    centring->addStretch(1);
    centring->addWidget(body, 100);
    centring->addStretch(1);
    page->addStretch(1);
    page->addLayout(centring);
    page->addStretch(2);
    refresh();
}

void LibraryStartupError::refresh() {
    title_->setText(quorvel::tr(this, "startup.libraryError"));
    failureText_->setText(startupFailureText(AppStrings::of(this), failure_));
    retryButton_->setText(quorvel::tr(this, retrying_ ? "common.retrying" : "common.retry"));
    retryButton_->setEnabled(!retrying_);
}

QCoro::Task<void> LibraryStartupError::_retry() {
    if (retrying_) co_return;
    ContinuationGuard current(this);
    retrying_ = true;
    refresh();
    auto opening = retryAction_();
    co_await opening;
    // A successful retry (or a new failure) replaced this screen.
    if (!current) co_return;
    retrying_ = false;
    refresh();
}

}  // namespace quorvel
