/*
 * Shows a scrolling page of tool cards under an app bar with an account button. ToolsHub turns the
 * functions it receives into a fixed list of specs, makes one ToolCard from each and lets the grid
 * choose the columns by width. A card with an action can be clicked and runs it; a card without
 * one is greyed and says that the tool is in development. Widgets are created with empty texts,
 * and retranslate fills them at the end of construction, on a language change and when the page is
 * shown.
 */
#include "app/ui/library/tools_hub.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/app_strings.h"
#include "app/ui/account/account_action.h"
#include "app/ui/account/global_pdf_actions.h"
#include "app/ui/shell/card_grid_layout.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "app/ui/shell/theme.h"
#include "app/ui/vault/vault_page.h"

namespace quorvel {

namespace {

const QColor kPrimary = QColor::fromRgba(0xFF2956A3);
const QColor kPrimaryContainer = QColor::fromRgba(0xFFD8E2FF);
const QColor kSurfaceHighest = QColor::fromRgba(0xFFE2E5EC);
const QColor kMuted = QColor::fromRgba(0xFF6B7280);

// Makes a label with its style but no text. The object name only identifies the widget; the caller
// sets the visible text later.
QLabel* textLabel(QWidget* parent, const QString& objectName, int pixelSize, QFont::Weight weight, QColor colour,
                  bool wrap) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(wrap);
    theme::setTextStyle(*label, pixelSize, weight, colour);
    return label;
}

}  // namespace

// The spec is moved into the card first, and the body reads spec_ from then on, because the
// parameter has been emptied by the move.
ToolCard::ToolCard(ToolSpec spec, QWidget* parent) : OutlinedCard(parent, 16), spec_(std::move(spec)) {
    setObjectName(QString::fromLatin1(spec_.titleKey));
    setMinimumHeight(kMinimumHeight);
    setClickable(hasAction());
    setEnabled(hasAction());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    // Colours and the arrow's visibility are chosen once, here. retranslate changes texts only, so
    // a card whose action could change later would need these set again.
    const bool enabled = hasAction();
    iconBox_ = new QLabel(this);
    iconBox_->setObjectName(QStringLiteral("tools.iconBox"));
    iconBox_->setFixedSize(44, 44);
    iconBox_->setAlignment(Qt::AlignCenter);
    iconBox_->setPixmap(toolIcon(spec_.icon, enabled ? kPrimary : kMuted).pixmap(24, 24));
    iconBox_->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; }")
                                .arg((enabled ? kPrimaryContainer : kSurfaceHighest).name()));
    column->addWidget(iconBox_, 0, Qt::AlignLeft);
    title_ = textLabel(this, QStringLiteral("tools.cardTitle"), 17, QFont::DemiBold, theme::kBrandText, true);
    column->addWidget(title_);
    description_ = textLabel(this, QStringLiteral("tools.cardDescription"), 13, QFont::Normal, kMuted, true);
    // The description takes the spare height, which keeps the footer at the bottom when the card
    // is taller than its contents need.
    column->addWidget(description_, 1, Qt::AlignTop);
    auto* footerRow = new QHBoxLayout;
    footerRow->setSpacing(6);
    footer_ = textLabel(this, QStringLiteral("tools.cardFooter"), 13, QFont::DemiBold, enabled ? kPrimary : kMuted,
                        false);
    footerRow->addWidget(footer_);
    arrow_ = new QLabel(this);
    arrow_->setPixmap(toolIcon(ToolGlyph::arrowForward, kPrimary).pixmap(16, 16));
    arrow_->setVisible(enabled);
    footerRow->addWidget(arrow_);
    footerRow->addStretch(1);
    column->addLayout(footerRow);
    // One button for assistive technology: the texts inside are not announced apart.
    for (QLabel* label : {iconBox_, title_, description_, footer_, arrow_})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The action is tested again before the call, since calling an empty std::function throws.
    connect(this, &OutlinedCard::clicked, this, [this] {
        if (spec_.action) spec_.action();
    });
    retranslate();
}

// Translation is looked up from the card itself, so the result can depend on where the card sits
// among its parents. The call names the namespace because a plain tr would find QObject's own
// function. It needs the labels to exist, so the constructor calls it last.
void ToolCard::retranslate() {
    const QString title = quorvel::tr(this, spec_.titleKey);
    const QString description = quorvel::tr(this, spec_.descriptionKey);
    title_->setText(title);
    description_->setText(description);
    footer_->setText(quorvel::tr(this, hasAction() ? "tools.open" : "tools.inDevelopment"));
    setAccessibleName(title);
    // A card without an action announces its development state in place of the description, as the
    // footer that says so is not read apart.
    setAccessibleDescription(hasAction() ? description : quorvel::tr(this, "tools.inDevelopment"));
}

// A new parent is handled like a new language, because the lookup starts from this widget and may
// give other texts under another parent. The event still goes on to the base class, which does its
// own work with it.
bool ToolCard::event(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
    return OutlinedCard::event(event);
}

// Builds the page from the top down: the bar, then the scroll area with the centred body, the
// headings and the grid. The actions are read only while the cards are made; each card then holds
// its own function.
ToolsHub::ToolsHub(DocumentRepository& repository, ToolsHubActions actions, QWidget* parent)
    : QWidget(parent), repository_(repository) {
    setObjectName(QStringLiteral("toolsHub"));
    setAutoFillBackground(true);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    QuorvelBrandAppBar::Options bar;
    bar.showTitleRow = true;
    // Created empty and kept in title_, so that retranslate can set the text after the label has
    // been handed to the bar.
    title_ = QuorvelBrandAppBar::titleLabel(QString());
    title_->setObjectName(QStringLiteral("tools.title"));
    bar.title = title_;
    // The account button is the bar's only action.
    AccountAction::Options accountOptions;
    // The button receives the address of repository_, so the repository has to stay alive for as
    // long as the button can use it.
    accountOptions.repository = &repository_;
    // This call and the next one extend the options, so both must come before the options are
    // moved into the button.
    addComputerPdfActions(accountOptions);
    offerVaultPinChange(accountOptions);
    bar.actions = {new AccountAction(std::move(accountOptions))};
    appBar_ = new QuorvelBrandAppBar(bar, this);
    page->addWidget(appBar_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tools.scroll"));
    // The content follows the width of the scroll area. With the horizontal bar off, a narrow
    // window leads to fewer columns instead of sideways scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* viewport = new QWidget;
    auto* centring = new QHBoxLayout(viewport);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(viewport);
    body->setObjectName(QStringLiteral("tools.body"));
    // In a window wider than this limit the body stops growing, and the layout around it shares
    // the remaining space between both sides.
    body->setMaximumWidth(kBodyMaximumWidth);
    centring->addWidget(body, 1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kSideMargin, 20, kSideMargin, 32);
    column->setSpacing(8);
    heading_ = textLabel(body, QStringLiteral("home.whatDo"), 22, QFont::DemiBold, theme::kBrandText, true);
    column->addWidget(heading_);
    pickOne_ = textLabel(body, QStringLiteral("tools.pickOne"), 15, QFont::Normal, QColor::fromRgba(0xFF3C4A5C), true);
    column->addWidget(pickOne_);
    column->addSpacing(12);
    auto* cards = new QWidget(body);
    cards->setObjectName(QStringLiteral("tools.grid"));
    grid_ = new CardGridLayout(cards, kCardSpacing, &ToolsHub::columnsFor);
    // The list is a temporary that lives until the loop ends and belongs to nobody else, so each
    // spec can be moved into its card. Cards appear in the order of the list.
    for (ToolSpec& spec : toolSpecs(actions)) {
        auto* card = new ToolCard(std::move(spec), cards);
        grid_->addWidget(card);
        cards_.push_back(card);
    }
    column->addWidget(cards);
    column->addStretch(1);
    scroll->setWidget(viewport);
    page->addWidget(scroll, 1);
    // Has to come last, since it writes to the title, both headings and each card.
    retranslate();
}

// The limits are tested from the widest down, so 739 gives 2 columns and 740 gives 3. The width is
// that of the grid, which is smaller than the window's by at least the side margins.
int ToolsHub::columnsFor(int width) {
    if (width >= 1000) return 4;
    if (width >= 740) return 3;
    if (width >= 480) return 2;
    return 1;
}

int ToolsHub::columnCount() const { return grid_->columnCount(); }

// The order here is the order on the page. Each entry holds the title key, the description key,
// the icon and the action; the title key also becomes the card's object name. An entry with {} as
// its action gives a card that is shown but cannot be clicked, and the same happens when the
// caller leaves one of the functions empty.
std::vector<ToolSpec> ToolsHub::toolSpecs(const ToolsHubActions& a) {
    return {
        {"tools.pdfToWord", "tools.pdfToWordDescription", ToolGlyph::document, a.pdfToWord},
        {"tools.wordToPdf", "tools.wordToPdfDescription", ToolGlyph::pdfFile, a.wordToPdf},
        {"tools.pdfToExcel", "tools.pdfToExcelDescription", ToolGlyph::table, a.pdfToExcel},
        {"tools.pdfToJpg", "tools.pdfToJpgDescription", ToolGlyph::image, a.pdfToJpg},
        {"tools.jpgToPdf", "tools.jpgToPdfDescription", ToolGlyph::addPhoto, a.jpgToPdf},
        {"tools.pdfToPng", "tools.pdfToPngDescription", ToolGlyph::photo, a.pdfToPng},
        {"tools.pngToPdf", "tools.pngToPdfDescription", ToolGlyph::collection, a.pngToPdf},
        {"tools.tiffToPdf", "tools.tiffToPdfDescription", ToolGlyph::layers, a.tiffToPdf},
        {"tools.powerPointToPdf", "tools.powerPointToPdfDescription", ToolGlyph::slideShow, {}},
        {"tools.excelToPdf", "tools.excelToPdfDescription", ToolGlyph::tableChart, {}},
        {"tools.splitPdf", "tools.splitPdfDescription", ToolGlyph::split, a.splitPdf},
        {"tools.mergePdf", "tools.mergePdfDescription", ToolGlyph::merge, a.mergePdf},
        {"tools.compressPdf", "tools.compressPdfDescription", ToolGlyph::compress, a.compressPdf},
        {"tools.editPdf", "tools.editPdfDescription", ToolGlyph::pencil, a.editPdf},
        {"tools.watermarkPdf", "tools.watermarkPdfDescription", ToolGlyph::waterDrop, a.watermarkPdf},
        {"tools.rotatePdf", "tools.rotatePdfDescription", ToolGlyph::rotateRight, a.rotatePdf},
        {"tools.signPdf", "tools.signPdfDescription", ToolGlyph::drawingPen, a.signPdf},
    };
}

// Sets the page's own texts and then those of the cards. It can run any number of times, as it
// replaces texts and creates nothing.
void ToolsHub::retranslate() {
    title_->setText(quorvel::tr(this, "tools.title"));
    heading_->setText(quorvel::tr(this, "home.whatDo"));
    pickOne_->setText(quorvel::tr(this, "tools.pickOne"));
    for (ToolCard* card : cards_) card->retranslate();
}

// The texts were set as plain strings, so a language change does not reach them until they are
// looked up again here.
void ToolsHub::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void ToolsHub::showEvent(QShowEvent* event) {
    // The texts follow the scope the screen was pushed into.
    retranslate();
    QWidget::showEvent(event);
}

}  // namespace quorvel
