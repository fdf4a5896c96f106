/*
 * Builds the bar above an open document: its elided name, then action buttons that give way to a
 * single menu when the bar is narrow. Each resize runs arrange, which picks a layout from the
 * width and shows either the separate buttons or the more button. Actions leave through
 * actionChosen with a short string such as "move" or "print", the same from a button as from a
 * menu entry, while rename and edit have signals of their own.
 */
#include "app/ui/vault/vault_reader_title_bar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <algorithm>

#include "app/l10n/app_strings.h"
#include "app/ui/shell/library_icons.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/tool_icons.h"

namespace quorvel {

namespace {

const QColor kInk = QColor::fromRgba(0xFF1F4E8C);

// Three sliders: editing the document's content.
void paintTune(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Each pair is a slider's y and its knob's x: {6, 15} draws the line from (3, 6) to (21, 6)
    // with a knob centred on (15, 6).
    for (const auto& [y, knob] : {std::pair{6, 15}, std::pair{12, 8}, std::pair{18, 13}}) {
        painter.drawLine(QPointF(3, y), QPointF(21, y));
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(knob, y), 2.6, 2.6);
        painter.setBrush(Qt::NoBrush);
    }
}

// A disk with a pen: a copy saved elsewhere.
void paintSaveAs(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath disk;
    disk.moveTo(4, 4);
    disk.lineTo(15, 4);
    disk.lineTo(19, 8);
    disk.lineTo(19, 12);
    // A second subpath leaves the outline open between (19, 12) and (12, 20), which makes room for
    // the pen stroke drawn last.
    disk.moveTo(12, 20);
    disk.lineTo(4, 20);
    disk.lineTo(4, 4);
    painter.drawPath(disk);
    painter.drawRect(QRectF(7.5, 4, 6, 4.5));
    painter.drawLine(QPointF(14, 21), QPointF(21, 14));
}

void paintMail(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3, 5.5, 18, 13), 1.5, 1.5);
    painter.drawPolyline(QPolygonF({QPointF(3.5, 6.5), QPointF(12, 13), QPointF(20.5, 6.5)}));
}

void paintChat(QPainter& painter, const QColor& ink) {
    painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 18, 12.5), 3, 3);
    painter.drawPath(bubble);
    // The tail starts and ends at y 16.5, the bubble's bottom edge (4 + 12.5), so it joins the
    // outline without a gap.
    painter.drawPolyline(QPolygonF({QPointF(7, 16.5), QPointF(6, 21), QPointF(11.5, 16.5)}));
}

QToolButton* titleButton(QWidget* parent, const char* name, const QIcon& icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    return button;
}

// The value travels as the action's data, which popUnder reads back when the entry is chosen; the
// key only becomes the object name and is not shown.
QAction* entry(QMenu* menu, const QIcon& icon, const QString& text, const QString& value, const char* key) {
    QAction* action = menu->addAction(icon, text);
    action->setData(value);
    action->setObjectName(QString::fromLatin1(key));
    return action;
}

}  // namespace

VaultReaderTitleBar::VaultReaderTitleBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vault-reader-title-toolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    name_ = new ElidedLabel(this);
    name_->setObjectName(QStringLiteral("vault-reader-name"));
    QFont font = name_->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setWeight(QFont::DemiBold);
    name_->setFont(font);
    // The stretch of 1 gives the name all the width the buttons leave, so it is the part that
    // shrinks first.
    row->addWidget(name_, 1);

    rename_ = titleButton(this, "vault-reader-rename", toolIcon(ToolGlyph::pencil, kInk));
    edit_ = titleButton(this, "vault-reader-edit", paintedIcon(paintTune, kInk));
    move_ = titleButton(this, "vault-reader-move", libraryIcon(LibraryGlyph::move));
    move_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    saveAs_ = titleButton(this, "vault-reader-save-as", paintedIcon(paintSaveAs, kInk));
    saveAs_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    print_ = titleButton(this, "vault-reader-print", libraryIcon(LibraryGlyph::print));
    // Made without an icon, because its face is a row of labels laid out inside the button;
    // arrange can then hide the text and keep the icon and arrow.
    share_ = titleButton(this, "vault-reader-share-menu", QIcon());
    share_->setFixedHeight(40);
    auto* face = new QHBoxLayout(share_);
    face->setSpacing(4);
    shareIcon_ = new QLabel(share_);
    shareIcon_->setObjectName(QStringLiteral("vault-reader-share-icon"));
    shareIcon_->setFixedSize(24, 24);
    shareIcon_->setPixmap(libraryIcon(LibraryGlyph::share).pixmap(QSize(24, 24)));
    shareLabel_ = new QLabel(share_);
    shareLabel_->setObjectName(QStringLiteral("vault-reader-share-label"));
    shareArrow_ = new QLabel(QStringLiteral("▾"), share_);
    shareArrow_->setAlignment(Qt::AlignCenter);
    shareArrow_->setFixedSize(18, 18);
    for (QLabel* part : {shareIcon_, shareLabel_, shareArrow_}) {
        // Presses reach the button under them.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        face->addWidget(part);
    }
    more_ = titleButton(this, "vault-reader-more", libraryIcon(LibraryGlyph::more));
    // The casts give the braced list one element type, and its order is the order of the buttons
    // from left to right.
    for (QWidget* control : {static_cast<QWidget*>(rename_), static_cast<QWidget*>(edit_),
                             static_cast<QWidget*>(move_), static_cast<QWidget*>(saveAs_),
                             static_cast<QWidget*>(print_), static_cast<QWidget*>(share_),
                             static_cast<QWidget*>(more_)}) {
        row->addWidget(control);
    }

    connect(rename_, &QToolButton::clicked, this, &VaultReaderTitleBar::renameRequested);
    connect(edit_, &QToolButton::clicked, this, &VaultReaderTitleBar::editRequested);
    connect(move_, &QToolButton::clicked, this, [this] { emit actionChosen(QStringLiteral("move")); });
    connect(saveAs_, &QToolButton::clicked, this, [this] { emit actionChosen(QStringLiteral("save-as")); });
    connect(print_, &QToolButton::clicked, this, [this] { emit actionChosen(QStringLiteral("print")); });
    connect(share_, &QToolButton::clicked, this, [this] { openShareMenu(); });
    connect(more_, &QToolButton::clicked, this, [this] { openMoreMenu(); });
    retranslate();
    arrange();
}

// Both bounds are inclusive and the larger one has to be tested first: a width equal to
// kLabelsFromWidth gets the labels, and one below kIconsFromWidth gets the menu.
VaultReaderTitleBar::Layout VaultReaderTitleBar::layoutForWidth(int width) {
    if (width >= kLabelsFromWidth) return Layout::labels;
    if (width >= kIconsFromWidth) return Layout::icons;
    return Layout::menu;
}

// The name also appears in the tool tips of rename and print, so all texts are set again and not
// just the label.
void VaultReaderTitleBar::setDocumentName(const QString& name) {
    documentName_ = name;
    retranslate();
}

// Changing and reading are separate rights: a document that can be read but not changed keeps save
// as, print and share. The value of canChange_ is stored because the move entry of the more menu
// does not exist yet and takes its state when that menu is built.
void VaultReaderTitleBar::setEnabledStates(bool canChange, bool canRead) {
    canChange_ = canChange;
    canRead_ = canRead;
    rename_->setEnabled(canChange);
    edit_->setEnabled(canChange);
    move_->setEnabled(canChange);
    saveAs_->setEnabled(canRead);
    print_->setEnabled(canRead);
    share_->setEnabled(canRead);
    // The face's parts take the theme's disabled colour with the menu.
    shareIcon_->setPixmap(libraryIcon(LibraryGlyph::share).pixmap(QSize(24, 24), canRead ? QIcon::Normal : QIcon::Disabled));
    more_->setEnabled(canRead);
}

// Kept as a field so that the next resize, which sets the button's visibility again, does not
// bring a hidden edit button back.
void VaultReaderTitleBar::setEditAvailable(bool available) {
    editAvailable_ = available;
    arrange();
}

void VaultReaderTitleBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

// Rename is visible in every layout, and edit whenever it is available, so neither has an entry in
// the more menu. Only edit and share change their look between labels and icons; the other buttons
// keep the style set in the constructor.
void VaultReaderTitleBar::arrange() {
    layout_ = layoutForWidth(width());
    const bool wide = layout_ != Layout::menu;
    const bool labels = layout_ == Layout::labels;
    edit_->setVisible(editAvailable_);
    edit_->setToolButtonStyle(labels ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    move_->setVisible(wide);
    saveAs_->setVisible(wide);
    print_->setVisible(wide);
    share_->setVisible(wide);
    // The drop-down arrow beside the face says a menu opens; the label only when wide.
    shareLabel_->setVisible(labels);
    const int margin = labels ? 10 : 4;
    share_->layout()->setContentsMargins(margin, 0, margin, 0);
    // A tool button's own size hint counts its icon and text but not a layout placed inside it, so
    // the width is taken from that layout. This has to follow the label's visibility and the
    // margins, since both enter the hint.
    share_->setFixedWidth(share_->layout()->sizeHint().width());
    more_->setVisible(!wide);
}

void VaultReaderTitleBar::retranslate() {
    const StringArgs named{{QStringLiteral("name"), documentName_}};
    name_->setFullText(documentName_);
    rename_->setToolTip(trArgs(this, "vault.renamePdfNamed", named));
    edit_->setText(quorvel::tr(this, "reader.edit"));
    edit_->setToolTip(quorvel::tr(this, "reader.edit"));
    move_->setText(quorvel::tr(this, "reader.moveTo"));
    saveAs_->setText(quorvel::tr(this, "reader.saveAs"));
    print_->setToolTip(trArgs(this, "vault.printNamed", named));
    share_->setToolTip(quorvel::tr(this, "reader.share"));
    shareLabel_->setText(quorvel::tr(this, "reader.share"));
    more_->setToolTip(quorvel::tr(this, "home.moreActions"));
    // A new label text changes the width the share button needs, so the bar is arranged again
    // after the texts are set.
    arrange();
}

// Both menus call this, so a share entry has the same value and object name whichever menu it was
// opened from.
void VaultReaderTitleBar::addShareEntries(QMenu* menu) {
    entry(menu, paintedIcon(paintMail, kInk), quorvel::tr(this, "reader.emailViaApps"), QStringLiteral("mail"),
          "vault-reader-email");
    entry(menu, paintedIcon(paintChat, kInk), quorvel::tr(this, "reader.sendWhatsApp"), QStringLiteral("whatsapp"),
          "vault-reader-whatsapp");
    entry(menu, libraryIcon(LibraryGlyph::share), quorvel::tr(this, "reader.shareWithApps"), QStringLiteral("share"),
          "vault-reader-share-apps");
}

// Returns while the menu is still open, because popup does not wait; the choice arrives later
// through the triggered signal. An action without data emits nothing.
QMenu* VaultReaderTitleBar::popUnder(QMenu* menu, QToolButton* button) {
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        const QString value = action->data().toString();
        if (!value.isEmpty()) emit actionChosen(value);
    });
    // Under the button, its right edge on the button's: the buttons sit at the bar's
    // right end and a menu opening rightwards would leave the window.
    const int left = std::max(button->width() - menu->sizeHint().width(), -button->mapTo(button->window(), QPoint()).x());
    // For a button 40 wide and a menu 200 wide, left is -160 when the button starts 500 from the
    // window's left edge. When it starts only 100 from it, -100 is larger and wins, so the menu
    // begins at the window's edge.
    menu->popup(button->mapToGlobal(QPoint(left, button->height())));
    return menu;
}

QMenu* VaultReaderTitleBar::openShareMenu() {
    // A disabled button sends no clicks, so this test is for direct callers, who must expect a
    // null result.
    if (!share_->isEnabled()) return nullptr;
    QMenu* menu = makeEntryMenu(this, QStringLiteral("vault-reader-share-entries"));
    addShareEntries(menu);
    return popUnder(menu, share_);
}

// Built anew at each opening, so the entries take the current document name, language and change
// right. Only move needs a state of its own: the rest depend on reading, and setEnabledStates
// already disables the whole button without that.
QMenu* VaultReaderTitleBar::openMoreMenu() {
    if (!more_->isEnabled()) return nullptr;
    QMenu* menu = makeEntryMenu(this, QStringLiteral("vault-reader-more-entries"));
    entry(menu, libraryIcon(LibraryGlyph::move), quorvel::tr(this, "reader.moveTo"), QStringLiteral("move"), "vault-reader-more-move")
        ->setEnabled(canChange_);
    entry(menu, paintedIcon(paintSaveAs, kInk), quorvel::tr(this, "reader.saveAs"), QStringLiteral("save-as"),
          "vault-reader-more-save-as");
    entry(menu, libraryIcon(LibraryGlyph::print),
          trArgs(this, "vault.printNamed", {{QStringLiteral("name"), documentName_}}), QStringLiteral("print"),
          "vault-reader-more-print");
    menu->addSeparator();
    addShareEntries(menu);
    return popUnder(menu, more_);
}

}  // namespace quorvel
