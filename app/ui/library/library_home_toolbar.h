#pragma once
// The row of library controls above the folder browser: the Vault shortcut, the
// favourites filter, the navigation button, the search field and the new-folder
// button. One row when every label fits at its natural width beside a search field of
// at least 180 pixels; otherwise three lines.

#include <QFont>
#include <QRect>
#include <QWidget>

class QPushButton;

namespace quorvel {

class LibraryHomeToolbar : public QWidget {
    Q_OBJECT

public:
    // The label widths the layout is computed from (V, F, N and C).
    struct LabelWidths {
        int vault = 0;
        int favorites = 0;
        int navigation = 0;
        int newFolder = 0;
    };
    struct Placement {
        bool oneRow = true;
        QRect vault;
        QRect favorites;
        QRect navigation;
        QRect search;
        QRect newFolder;
        int height = 0;
    };

    static constexpr int kControlHeight = 40;
    static constexpr int kMinimumSearchWidth = 180;

    // The toolbar takes the five controls. `atLibraryRoot` decides which navigation
    // label is measured.
    LibraryHomeToolbar(QWidget* vaultShortcut, QPushButton* favoritesButton, QPushButton* navigationButton,
                       QWidget* searchField, QPushButton* newFolderButton, bool atLibraryRoot,
                       QWidget* parent = nullptr);

    void setAtLibraryRoot(bool atLibraryRoot);
    bool atLibraryRoot() const { return atLibraryRoot_; }
    // The labels' widths in the large label style of the current language.
    LabelWidths labelWidths() const;
    // Where each control goes in `width` pixels.
    static Placement place(int width, const LabelWidths& labels);
    // The label style: 14 pixels, medium weight.
    static QFont labelFont(const QFont& base);

    bool isOneRow() const { return place(width(), labelWidths()).oneRow; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void arrange();

    QWidget* vault_;
    QPushButton* favorites_;
    QPushButton* navigation_;
    QWidget* search_;
    QPushButton* newFolder_;
    bool atLibraryRoot_;
};

}  // namespace quorvel
