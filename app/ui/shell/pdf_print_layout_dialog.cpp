/*
 * Builds a dialog that asks for orientation and page layout before printing, and returns the
 * choice as the result of a coroutine. Each question has its own exclusive QButtonGroup, and the
 * button ids carry the meaning: 0 and 1 for portrait and landscape, the enum value for the layout.
 * The groups are read once, after the dialog is accepted. A cancelled dialog, or one destroyed
 * during the wait, gives an empty optional.
 */
#include "app/ui/shell/pdf_print_layout_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/shell/theme.h"

namespace quorvel {

namespace {

// Used both to fix the dialog's width and to work out its height; with two different values the
// wrapped lines would be counted for the wrong width.
constexpr int kDialogWidth = 390;

// One layout to choose: a title, a line that explains it, and a check mark while it
// is the chosen one. A button, so it takes the focus and Space selects it.
class LayoutOption final : public QAbstractButton {
public:
    LayoutOption(const QString& title, const QString& hint, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // paintEvent does not draw this text, the labels do; it gives the button a name for
        // accessibility tools.
        setText(title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* titleLabel = new QLabel(title, this);
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
        titleLabel->setWordWrap(true);
        auto* hintLabel = new QLabel(hint, this);
        hintLabel->setWordWrap(true);
        hintLabel->setObjectName(QStringLiteral("hint"));
        texts->addWidget(titleLabel);
        texts->addWidget(hintLabel);
        row->addLayout(texts, 1);
        check_ = new QLabel(QStringLiteral("\u2713"), this);
        check_->setObjectName(QStringLiteral("check"));
        QFont checkFont = check_->font();
        checkFont.setBold(true);
        checkFont.setPixelSize(18);
        check_->setFont(checkFont);
        check_->setMinimumWidth(20);
        check_->setAlignment(Qt::AlignCenter);
        QPalette checkPalette = check_->palette();
        checkPalette.setColor(QPalette::WindowText, theme::kSeed);
        check_->setPalette(checkPalette);
        row->addWidget(check_);
        // Lets clicks on the labels land on the button underneath.
        for (QLabel* label : {titleLabel, hintLabel, check_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A hidden label takes no room in the row, so checking an option narrows its texts. In an
        // option 350 wide they have 322 after the margins, and at most 292 once the mark (20 or
        // more) and the spacing of 10 come in.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) { check_->setVisible(on); });
        // A new button is unchecked without emitting toggled, so the mark has to be hidden by
        // hand.
        check_->setVisible(false);
        // With Minimum the height hint is also the least height, so a column short of room does
        // not squash the option.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }

    // The labels are the whole content, so the size questions go to their layout. Height depends
    // on width because title and hint both wrap.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by 1 so that the 2 wide border of a checked option, centred on this edge, ends at
        // the widget's edge instead of being cut off.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath shape;
        shape.addRoundedRect(box, 10, 10);
        painter.fillPath(shape, isChecked() ? QColor::fromRgba(0xFFE8EEF8) : QColor(Qt::white));
        painter.setPen(QPen(isChecked() ? theme::kSeed : QColor::fromRgba(0xFFC9D3E3), isChecked() ? 2 : 1));
        painter.drawPath(shape);
        // Drawn 3 inside the border, so focus stays visible on checked and unchecked options
        // alike.
        if (hasFocus()) {
            painter.setPen(QPen(theme::kSeed, 1, Qt::DotLine));
            painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), 8, 8);
        }
    }

private:
    QLabel* check_;
};

// The two-part switch: portrait, landscape.
// `context` gives the language: `parent` is not yet inside the dialog.
QWidget* makeOrientationSwitch(const QWidget* context, QWidget* parent, QButtonGroup* group) {
    auto* orientation = new QWidget(parent);
    orientation->setObjectName(QString::fromLatin1(kPrintOrientation));
    auto* row = new QHBoxLayout(orientation);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The order sets the ids: portrait becomes 0 and landscape 1, and choosePdfPrintLayout reads 1
    // as landscape. Swapping the entries would swap the result.
    const std::pair<const char*, const char*> parts[] = {{kPrintPortrait, "reader.printVertical"},
                                                         {kPrintLandscape, "reader.printHorizontal"}};
    int id = 0;
    for (const auto& [name, key] : parts) {
        auto* part = new QPushButton(tr(context, key), orientation);
        part->setObjectName(QString::fromLatin1(name));
        part->setCheckable(true);
        // Push buttons in a dialog are auto-default, so a focused half of the switch would
        // otherwise take Enter away from the continue button.
        part->setAutoDefault(false);
        part->setMinimumHeight(34);
        // %1 stands last in the rule so that its `border-left: none` overrides the full border
        // before it; the two halves then share a single line, and each rounds its outer corners
        // alone.
        part->setStyleSheet(QStringLiteral(
            "QPushButton { border: 1px solid #8FA3C4; background: white; padding: 4px 12px; %1 }"
            "QPushButton:checked { background: #D6E2F5; color: #073A70; font-weight: bold; }")
                                .arg(id == 0 ? QStringLiteral("border-top-left-radius: 8px; border-bottom-left-radius: 8px;")
                                             : QStringLiteral("border-left: none; border-top-right-radius: 8px; "
                                                              "border-bottom-right-radius: 8px;")));
        group->addButton(part, id++);
        row->addWidget(part, 1);
    }
    // An exclusive group starts with nothing checked. From here on a click can move the choice but
    // not clear it.
    group->button(0)->setChecked(true);
    return orientation;
}

}  // namespace

QString pdfPrintLayoutName(PdfPrintLayout layout) {
    // There is no default case, so a compiler can warn when a new layout has no name here. A value
    // outside the enum gives a null string.
    switch (layout) {
    case PdfPrintLayout::original: return QStringLiteral("PdfPrintLayout.original");
    case PdfPrintLayout::idCardA4: return QStringLiteral("PdfPrintLayout.idCardA4");
    }
    return {};
}

// `context` is read before the wait and not after it, so it may be destroyed while the dialog is
// open. As its child the dialog goes with it, which the QPointer shows.
QCoro::Task<std::optional<PdfPrintOptions>> choosePdfPrintLayout(QWidget* context, int pageCount) {
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(QString::fromLatin1(kPrintLayoutDialog));
    dialog->setWindowTitle(tr(context, "reader.printLayoutTitle"));
    dialog->setFixedWidth(kDialogWidth);
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setStyleSheet(QStringLiteral("QDialog#print-layout { background: white; }"));

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 12);
    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent until setWidget takes it over, which is why texts are looked up through
    // `context`.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    // Limited by object name, as a bare background rule would pass down to the labels and buttons
    // inside.
    content->setStyleSheet(QStringLiteral("QWidget#content { background: white; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 8);
    column->setSpacing(10);

    auto* title = new QLabel(tr(context, "reader.printLayoutTitle"), content);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* prompt = new QLabel(tr(context, "reader.printLayoutPrompt"), content);
    prompt->setWordWrap(true);
    column->addWidget(prompt);
    auto* orientationLabel = new QLabel(tr(context, "reader.printOrientation"), content);
    QFont labelFont = orientationLabel->font();
    labelFont.setBold(true);
    orientationLabel->setFont(labelFont);
    column->addSpacing(4);
    column->addWidget(orientationLabel);
    auto* orientations = new QButtonGroup(dialog);
    column->addWidget(makeOrientationSwitch(context, content, orientations));
    column->addSpacing(6);

    auto* layouts = new QButtonGroup(dialog);
    auto* original = new LayoutOption(tr(context, "reader.printLayoutOriginal"),
                                      tr(context, "reader.printLayoutOriginalHint"), content);
    original->setObjectName(QString::fromLatin1(kPrintLayoutOriginal));
    layouts->addButton(original, static_cast<int>(PdfPrintLayout::original));
    column->addWidget(original);
    // Offered for exactly two pages; with 1 or 3 the original layout is the one option.
    if (pageCount == 2) {
        auto* card = new LayoutOption(tr(context, "reader.printLayoutIdCard"), tr(context, "reader.printLayoutIdCardHint"),
                                      content);
        card->setObjectName(QString::fromLatin1(kPrintLayoutIdCard));
        layouts->addButton(card, static_cast<int>(PdfPrintLayout::idCardA4));
        column->addWidget(card);
    }
    // Fires toggled, which shows the check mark, and ensures that checkedId() names a layout even
    // if nothing is clicked.
    original->setChecked(true);
    // Takes up spare height, so the options are not stretched.
    column->addStretch(1);
    // Set once the content has its layout and children, so the scroll area can size it from them.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(dialog);
    auto* cancel = buttons->addButton(tr(context, "reader.cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QString::fromLatin1(kPrintLayoutCancel));
    auto* proceed = buttons->addButton(tr(context, "reader.printContinue"), QDialogButtonBox::AcceptRole);
    proceed->setObjectName(QString::fromLatin1(kPrintLayoutContinue));
    proceed->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(20, 0, 20, 0);
    buttonRow->addWidget(buttons);
    outer->addLayout(buttonRow);

    // As tall as the content wants at the dialog's width (wrapped lines included),
    // at most 560 pixels; the rest scrolls.
    // The scroll area never makes the content shorter than its minimum, which the
    // wrapped lines may make taller than their height at this width.
    const int contentHeight = std::max(column->totalHeightForWidth(kDialogWidth), column->totalMinimumSize().height());
    // What the dialog needs besides the scroll area. With a spacing of 6 and a button row of 32 it
    // is 0 + 12 + 6 + 32 = 50, so content of 400 gives a height of 452, while content of 600 would
    // give 652 and is held at 560.
    const int chrome = outer->contentsMargins().top() + outer->contentsMargins().bottom() + outer->spacing() +
                       buttonRow->sizeHint().height();
    dialog->resize(kDialogWidth, std::min(contentHeight + chrome + 2, 560));
    // Enter or Space then accepts the preselected choices straight away.
    proceed->setFocus();

    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<PdfPrintOptions> chosen;
    // The button groups are children of the dialog, so their pointers may be used just while it
    // exists.
    if (dialog) {
        if (answer == QDialog::Accepted) {
            // The ids turn back into values: the second layout with landscape gives {idCardA4,
            // true}.
            chosen = PdfPrintOptions{static_cast<PdfPrintLayout>(layouts->checkedId()), orientations->checkedId() == 1};
        }
        // Accepting or rejecting hides a dialog but does not delete it, so it is released here,
        // from the event loop, after the groups were read.
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace quorvel
