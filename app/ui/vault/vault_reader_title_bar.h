#pragma once
// The title bar of the Vault's in-page reader, in the title row of the page's app bar:
// the open document's name and the actions on it. It lays itself out anew whenever its
// width changes: from 920 logical pixels Edit and Share carry their labels, from 680
// they show as icons, and below 680 Move, Save as, Print and the share entries go into
// a "more" menu. A chosen menu entry is reported by its value ("move", "save-as",
// "print", "share", "mail", "whatsapp").

#include <QString>
#include <QWidget>

class QMenu;
class QToolButton;

class QLabel;

namespace quorvel {

class ElidedLabel;

class VaultReaderTitleBar : public QWidget {
    Q_OBJECT

public:
    enum class Layout { menu, icons, labels };
    static constexpr int kIconsFromWidth = 680;
    static constexpr int kLabelsFromWidth = 920;

    explicit VaultReaderTitleBar(QWidget* parent = nullptr);

    // Shows `name` and redoes the texts in the screen's language.
    void setDocumentName(const QString& name);
    // `canChange` governs rename, edit and move; `canRead` save as, print, share and the
    // menus.
    void setEnabledStates(bool canChange, bool canRead);
    // Off: there is no editor to open; Edit is not shown.
    void setEditAvailable(bool available);

    Layout currentLayout() const { return layout_; }
    static Layout layoutForWidth(int width);

    QToolButton* renameButton() const { return rename_; }
    QToolButton* editButton() const { return edit_; }
    QToolButton* moveButton() const { return move_; }
    QToolButton* saveAsButton() const { return saveAs_; }
    QToolButton* printButton() const { return print_; }
    QToolButton* shareButton() const { return share_; }
    QToolButton* moreButton() const { return more_; }
    // Opens the share or the more menu under its button (what a press does) and returns
    // it; it deletes itself once closed.
    QMenu* openShareMenu();
    QMenu* openMoreMenu();

signals:
    void renameRequested();
    void editRequested();
    void actionChosen(const QString& value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    void retranslate();
    void addShareEntries(QMenu* menu);
    QMenu* popUnder(QMenu* menu, QToolButton* button);

    ElidedLabel* name_;
    QToolButton* rename_;
    QToolButton* edit_;
    QToolButton* move_;
    QToolButton* saveAs_;
    QToolButton* print_;
    QToolButton* share_;
    // The share menu's face: icon, label and drop-down arrow, each findable by its key.
    QLabel* shareIcon_;
    QLabel* shareLabel_;
    QLabel* shareArrow_;
    QToolButton* more_;
    QString documentName_;
    Layout layout_ = Layout::labels;
    bool editAvailable_ = true;
    bool canChange_ = true;
    bool canRead_ = true;
};

}  // namespace quorvel
