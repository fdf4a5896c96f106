#pragma once
// A small zoom control: zoom out, the zoom in percent, zoom in, in a row on a
// rounded box. Used by the Vault reader and the Vault PDF editor; the reader's own
// zoom buttons sit in its tool rail and call the same adapter operations.

#include <QFrame>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace quorvel {

class ZoomControls : public QFrame {
    Q_OBJECT

public:
    explicit ZoomControls(QWidget* parent = nullptr);

    // Finite and above 0 shows the rounded percent; anything else shows "— %".
    void setZoomPercent(std::optional<double> percent);
    // An absent action leaves its button disabled.
    void setOnZoomOut(std::function<void()> action);
    void setOnZoomIn(std::function<void()> action);

    // The percent shown, rounded; none when unavailable.
    std::optional<int> shownPercent() const { return percent_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::optional<int> percent_;
    std::function<void()> onZoomOut_;
    std::function<void()> onZoomIn_;
    QToolButton* zoomOut_;
    QLabel* label_;
    QToolButton* zoomIn_;
};

}  // namespace quorvel
