/*
 * Lays out five ready-made controls, taken as children, in one row or on stacked lines. `place`
 * computes everything from a width and the measured label widths alone; `heightForWidth` and
 * `arrange` both go through it, so the height promised to the parent layout and the geometry
 * applied agree. The labels are measured from the translated texts in `labelFont`, not from the
 * controls' size hints. A resize, a language or font change and a change of the navigation label
 * each arrange the controls anew.
 */
#include "app/ui/library/library_home_toolbar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPushButton>

#include "app/l10n/app_strings.h"

namespace quorvel {

namespace {
constexpr int kGap = 8;
constexpr int kLineGap = 6;
}  // namespace

LibraryHomeToolbar::LibraryHomeToolbar(QWidget* vaultShortcut, QPushButton* favoritesButton,
                                       QPushButton* navigationButton, QWidget* searchField,
                                       QPushButton* newFolderButton, bool atLibraryRoot, QWidget* parent)
    : QWidget(parent), vault_(vaultShortcut), favorites_(favoritesButton), navigation_(navigationButton),
      search_(searchField), newFolder_(newFolderButton), atLibraryRoot_(atLibraryRoot) {
    setObjectName(QStringLiteral("home.libraryControls"));
    for (QWidget* control : {vault_, static_cast<QWidget*>(favorites_), static_cast<QWidget*>(navigation_), search_,
                             static_cast<QWidget*>(newFolder_)}) {
        // Qt hides a widget when its parent changes, so each control has to be shown again after
        // it is taken over.
        control->setParent(this);
        control->setFixedHeight(kControlHeight);
        control->show();
    }
    // Its height follows its width (one line or three): not a fixed policy, which
    // would keep the one-line height and centre the toolbar in the space given.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QFont LibraryHomeToolbar::labelFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    return font;
}

LibraryHomeToolbar::LabelWidths LibraryHomeToolbar::labelWidths() const {
    const QFontMetrics metrics(labelFont(font()));
    auto width = [this, &metrics](const char* key) {
        return metrics.horizontalAdvance(quorvel::tr(this, key));
    };
    // Filled by position, so the order must stay that of the `LabelWidths` members. The navigation
    // label is the one that depends on the folder shown.
    return {width("home.vault"), width("home.favoritesOnly"),
            width(atLibraryRoot_ ? "folder.library" : "home.backToLibrary"), width("home.newFolder")};
}

LibraryHomeToolbar::Placement LibraryHomeToolbar::place(int width, const LabelWidths& labels) {
    Placement placement;
    const int vault = labels.vault + 58;
    const int favorites = labels.favorites + 54;
    const int navigation = labels.navigation + 30;
    const int newFolder = labels.newFolder + 54;
    const int h = kControlHeight;
    // The 32 is the four gaps of 8 between five controls. With labels of 50, 70, 60 and 90 the
    // buttons take 108, 124, 90 and 144, so one row starts at 466 + 180 + 32 = 678 pixels, where
    // the search field gets exactly its minimum of 180.
    if (width >= vault + favorites + navigation + newFolder + kMinimumSearchWidth + 32) {
        placement.oneRow = true;
        int x = 0;
        placement.vault = QRect(x, 0, vault, h);
        x += vault + kGap;
        placement.favorites = QRect(x, 0, favorites, h);
        x += favorites + kGap;
        placement.navigation = QRect(x, 0, navigation, h);
        x += navigation + kGap;
        const int searchWidth = width - x - kGap - newFolder;
        placement.search = QRect(x, 0, searchWidth, h);
        placement.newFolder = QRect(width - newFolder, 0, newFolder, h);
        placement.height = h;
        return placement;
    }
    placement.oneRow = false;
    // Line one: the Vault shortcut and the favourites filter, wrapped when needed.
    int y = 0;
    placement.vault = QRect(0, y, std::min(vault, width), h);
    // With the same labels both fit on a line at 400 pixels (108 + 8 + 124 = 240) and the total
    // height is 132; at 200 the filter wraps to a line of its own and the height grows to 178.
    if (vault + kGap + favorites <= width) {
        placement.favorites = QRect(vault + kGap, y, favorites, h);
    } else {
        y += h + kLineGap;
        placement.favorites = QRect(0, y, std::min(favorites, width), h);
    }
    y += h + kLineGap;
    // Line two: navigation (at most 45 % of the width), then the search field.
    const int navigationWidth = std::min(navigation, static_cast<int>(width * 0.45));
    placement.navigation = QRect(0, y, navigationWidth, h);
    placement.search = QRect(navigationWidth + kGap, y, std::max(0, width - navigationWidth - kGap), h);
    y += h + kLineGap;
    // Line three: the new folder button at the right.
    const int newFolderWidth = std::min(newFolder, width);
    placement.newFolder = QRect(width - newFolderWidth, y, newFolderWidth, h);
    placement.height = y + h;
    return placement;
}

int LibraryHomeToolbar::heightForWidth(int width) const { return place(width, labelWidths()).height; }

QSize LibraryHomeToolbar::sizeHint() const {
    const LabelWidths labels = labelWidths();
    // Must stay the same sum as the one-row threshold in `place`, so that the preferred width is
    // the narrowest that gives one row.
    const int oneRow = labels.vault + 58 + labels.favorites + 54 + labels.navigation + 30 + labels.newFolder + 54 +
                       kMinimumSearchWidth + 32;
    return {oneRow, width() > 0 ? heightForWidth(width()) : kControlHeight};
}

// No minimum width: a parent may squeeze the toolbar below its one-row width, and `place` then
// stacks the controls.
QSize LibraryHomeToolbar::minimumSizeHint() const { return {0, kControlHeight}; }

void LibraryHomeToolbar::setAtLibraryRoot(bool atLibraryRoot) {
    if (atLibraryRoot_ == atLibraryRoot) return;
    atLibraryRoot_ = atLibraryRoot;
    updateGeometry();
    // The toolbar's size may stay the same, and then no resize event would move the controls.
    arrange();
}

void LibraryHomeToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void LibraryHomeToolbar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        updateGeometry();
        arrange();
    }
    QWidget::changeEvent(event);
}

void LibraryHomeToolbar::arrange() {
    const Placement placement = place(width(), labelWidths());
    vault_->setGeometry(placement.vault);
    favorites_->setGeometry(placement.favorites);
    navigation_->setGeometry(placement.navigation);
    search_->setGeometry(placement.search);
    newFolder_->setGeometry(placement.newFolder);
    // The height in use no longer suits this width, so the parent layout is told to ask
    // `heightForWidth` again.
    if (height() != placement.height) updateGeometry();
}

}  // namespace quorvel
