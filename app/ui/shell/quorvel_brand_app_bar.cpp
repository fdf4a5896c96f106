/*
 * Builds the screen header from nested widgets: the logo button sits in the strip, and the bar
 * stacks the strip above an optional title row. The strip places its content by hand on each
 * resize and switches between side by side and stacked. Going home and going back both end at the
 * Navigator, unless the caller supplied its own home action or leading control. The navigator is
 * looked up when it is needed and not kept, since a header can be built before it is placed under
 * one.
 */
#include "app/ui/shell/quorvel_brand_app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/pdf_quorvel_horizontal_logo.h"
#include "app/ui/shell/theme.h"

namespace quorvel {

BrandLogoButton::BrandLogoButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("brand.logo"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("PDF QUORVEL"));
    setMaximumSize(300, 88);
    setMinimumSize(120, 34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The qualified name is needed because a plain tr would find QObject::tr. The text is looked
    // up through this widget, so it is read again when the button is shown, gets a new parent or
    // the language changes.
    setToolTip(quorvel::tr(this, "vault.goHome"));
}

void BrandLogoButton::showEvent(QShowEvent* event) {
    setToolTip(quorvel::tr(this, "vault.goHome"));
    QAbstractButton::showEvent(event);
}

void BrandLogoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus gets the same highlight as the mouse. It is painted before the logo, so it
    // only shows around and behind it; pressing raises its opacity from about 14% to 24%.
    if (underMouse() || hasFocus()) {
        QPainterPath hover;
        hover.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(hover, QColor(255, 255, 255, isDown() ? 60 : 36));
    }
    PdfQuorvelHorizontalLogo::paintLogo(painter, QRectF(rect()));
}

void BrandLogoButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
        setToolTip(quorvel::tr(this, "vault.goHome"));
    }
    QAbstractButton::changeEvent(event);
}

// The strip comes to own the actions: adding them to the row's layout makes them children of
// actionsCell_. Without actions the cell stays null, which arrange() relies on. arrange() runs
// last because it places the widgets made here.
QuorvelBrandStrip::QuorvelBrandStrip(QList<QWidget*> actions, std::function<void()> onHome, QWidget* parent)
    : QWidget(parent), onHome_(std::move(onHome)) {
    setObjectName(QStringLiteral("brand.strip"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    content_ = new QWidget(this);
    logo_ = new BrandLogoButton(content_);
    connect(logo_, &QAbstractButton::clicked, this, &QuorvelBrandStrip::goHome);
    if (!actions.isEmpty()) {
        actionsCell_ = new QWidget(content_);
        actionsCell_->setObjectName(QStringLiteral("brand.actions"));
        actionsCell_->setFixedHeight(40);
        actionsCell_->setAttribute(Qt::WA_StyledBackground);
        // The dot in the object name is escaped, as a selector would otherwise read it as the
        // start of a class. Selecting by name keeps the border and background off the actions
        // inside.
        actionsCell_->setStyleSheet(QStringLiteral("#brand\\.actions { background: rgba(255,255,255,240);"
                                                   " border: 1px solid #D8F3FD; border-radius: 14px; }"));
        auto* row = new QHBoxLayout(actionsCell_);
        row->setContentsMargins(2, 0, 2, 0);
        row->setSpacing(0);
        for (QWidget* action : actions) row->addWidget(action);
    }
    contentLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    arrange();
}

void QuorvelBrandStrip::goHome() {
    // A caller's action replaces the default entirely: the navigator is then neither asked nor
    // popped.
    if (onHome_) {
        onHome_();
        return;
    }
    // Going home closes the screens under this one: one with unsaved work asks first.
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    // The pointer is passed as a parameter so that it is copied into the coroutine's frame; a
    // capture would live in the temporary lambda, which is gone after the first suspension. The
    // QPointer turns null if the navigator is destroyed while the question is open, hence the
    // second test. The task runs on by itself although its result is dropped.
    [](QPointer<Navigator> navigator) -> QCoro::Task<void> {
        auto asking = navigator->mayLeaveToFirst();
        const bool may = co_await asking;
        if (may && navigator) navigator->popUntilFirst();
    }(navigator);
}

void QuorvelBrandStrip::arrange() {
    // Keeps 24 pixels free on both sides and centres the content. A strip 1400 wide has 1352
    // available, so the content takes its maximum of 1120 and starts at 140. At 640 only 592
    // remain, below 600, so the actions move under the logo; the switch comes at a strip width of
    // 648.
    const int available = std::max(0, width() - 48);
    const int contentWidth = std::min(available, kContentMaximumWidth);
    content_->setGeometry((width() - contentWidth) / 2, 0, contentWidth, height());
    const bool stacked = actionsCell_ && contentWidth < kStackedBelowWidth;
    // Most resizes only move the content. The count test lets the first call through, when the
    // layout is still empty although stacked_ already has the matching value.
    if (stacked == stacked_ && contentLayout_->count() > 0) return;
    // Deleting the items taken from the layout frees only its wrappers; the logo and the cell stay
    // children of content_ and are added again below.
    stacked_ = stacked;
    while (contentLayout_->count() > 0) delete contentLayout_->takeAt(0);
    if (stacked_) {
        contentLayout_->setDirection(QBoxLayout::TopToBottom);
        contentLayout_->addWidget(logo_, 1, Qt::AlignLeft);
        contentLayout_->addWidget(actionsCell_, 0, Qt::AlignRight);
    } else {
        contentLayout_->setDirection(QBoxLayout::LeftToRight);
        contentLayout_->addWidget(logo_, 1, Qt::AlignLeft | Qt::AlignVCenter);
        if (actionsCell_) contentLayout_->addWidget(actionsCell_, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void QuorvelBrandStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // content_ is not in any layout of the strip, so nothing else would fit it to the new size.
    arrange();
}

void QuorvelBrandStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient band(0, 0, width(), 0);
    band.setColorAt(0, QColor::fromRgba(0xFF8CE1F7));
    band.setColorAt(0.46, QColor::fromRgba(0xFF38B8EA));
    band.setColorAt(1, QColor::fromRgba(0xFF0879C7));
    painter.fillRect(rect(), band);
}

QuorvelBrandAppBar::QuorvelBrandAppBar(Options options, QWidget* parent) : QWidget(parent), options_(options) {
    setObjectName(QStringLiteral("brand.appBar"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, theme::kScreenBackground);
    setPalette(background);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reads options_, so it has to follow the initialiser that stores them.
    setFixedHeight(preferredHeight());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);
    strip_ = new QuorvelBrandStrip(options_.actions, options_.onHome, this);
    column->addWidget(strip_);
    column->addSpacing(4);

    if (options_.showTitleRow) {
        auto* rowHolder = new QWidget(this);
        rowHolder->setObjectName(QStringLiteral("brand.titleRow"));
        rowHolder->setFixedHeight(options_.titleRowHeight);
        auto* outer = new QHBoxLayout(rowHolder);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* row = new QWidget(rowHolder);
        row->setMaximumWidth(kTitleRowMaximumWidth);
        // In a wider bar the layout centres the row at its maximum width: a bar of 1400 leaves 164
        // on either side.
        outer->addWidget(row);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // With a leading control back_ stays null, and refreshBack() then does nothing.
        if (options_.leading) {
            layout->addWidget(options_.leading);
        } else {
            back_ = new QToolButton(row);
            back_->setObjectName(QStringLiteral("brand.back"));
            back_->setAutoRaise(true);
            back_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
            back_->setIconSize(QSize(22, 22));
            back_->setFixedSize(40, 40);
            connect(back_, &QToolButton::clicked, this, [this] {
                if (Navigator* navigator = Navigator::of(this)) navigator->pop();
            });
            // Stays hidden until refreshBack() finds a navigator with something to go back to.
            back_->hide();
            layout->addWidget(back_);
        }
        layout->addSpacing(16);
        if (options_.title) layout->addWidget(options_.title, 1);
        layout->addSpacing(16);
        column->addWidget(rowHolder);
    } else if (options_.title) {
        // Without a title row the title is still taken as a hidden child, so it is deleted
        // together with the bar.
        options_.title->hide();
        options_.title->setParent(this);
    }
}

namespace {
// One line, cut with an ellipsis when it does not fit.
class ElidedTitle : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Only the drawn text is shortened, anew at each paint for the current width; text() keeps
        // the full title.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    }
};
}  // namespace

// The label has no parent yet, so it belongs to the caller until a bar or another widget takes it.
QLabel* QuorvelBrandAppBar::titleLabel(const QString& text) {
    auto* label = new ElidedTitle(text);
    label->setObjectName(QStringLiteral("brand.title"));
    QFont font = label->font();
    font.setPixelSize(22);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    // Ignoring the width hint lets the row shrink below the full text's width; otherwise a long
    // title would hold the header wide and never be cut.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

int QuorvelBrandAppBar::preferredHeight() const {
    // With the default row height of 40 this gives 178.
    return kToolbarHeight + (options_.showTitleRow ? options_.titleRowHeight : 0);
}

QSize QuorvelBrandAppBar::sizeHint() const { return {800, preferredHeight()}; }

void QuorvelBrandAppBar::refreshBack() {
    if (!back_) return;
    // An arrow alone says nothing to assistive technology.
    const QString back = quorvel::tr(this, "common.back");
    back_->setAccessibleName(back);
    back_->setToolTip(back);
    Navigator* navigator = Navigator::of(this);
    back_->setVisible(navigator && navigator->canPop());
}

void QuorvelBrandAppBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshBack();
}

void QuorvelBrandAppBar::changeEvent(QEvent* event) {
    // A new parent can bring another navigator as well as another language, so both the labels and
    // the visibility are refreshed.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LanguageChange) refreshBack();
    QWidget::changeEvent(event);
}

}  // namespace quorvel
