#pragma once
// The narrow side panel of the reader that keeps the tab's two visual marks, a
// signature and initials, with a preview of each and the buttons to create,
// replace and place them. It holds nothing of its own: its owner hands the marks
// in and rebuilds it (`setMarks`) whenever one changes.

#include <QFrame>
#include <functional>

#include "app/ui/markup/signature_dialog.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

// Paints a kept mark in a card's preview box: a typed one centred at 34 pixels, a
// drawn one scaled to fit with 8 pixels around it.
void paintDrawingPreview(QPainter& painter, const SignatureDrawing& drawing, QSizeF box);

class SignatureToolsPanel : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 256;
    struct Callbacks {
        std::function<void()> onCreateSignature, onCreateInitials, onPlaceSignature, onPlaceInitials, onClose;
    };
    explicit SignatureToolsPanel(Callbacks callbacks, QWidget* parent = nullptr);

    void setMarks(SignatureMark signature, SignatureMark initials);

private:
    struct Slot {
        QLabel* kind = nullptr;
        QWidget* preview = nullptr;
        QPushButton* place = nullptr;
        QPushButton* create = nullptr;
        SignatureMark drawing;
    };
    QFrame* buildSlot(Slot& slot, const char* title, const char* createLabel, const char* name,
                      std::function<void()> onCreate, std::function<void()> onPlace);
    void showSlot(Slot& slot, SignatureMark drawing);

    Callbacks callbacks_;
    Slot signature_;
    Slot initials_;
};

}  // namespace quorvel
