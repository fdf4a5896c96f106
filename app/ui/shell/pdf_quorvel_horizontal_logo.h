#pragma once
// The product logo: a folded page on a turned sheet on a blue card, with a golden
// sparkle and the words "PDF QUORVEL". Drawn in a 340 × 96 design scaled to fit the
// space given, proportions kept, aligned left. Accessible as one image "PDF QUORVEL".

#include <QSizeF>
#include <QWidget>

class QPainter;

namespace quorvel {

class PdfQuorvelHorizontalLogo : public QWidget {
    Q_OBJECT

public:
    static constexpr QSizeF kDesignSize{340.0, 96.0};

    explicit PdfQuorvelHorizontalLogo(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {300, 85}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The rectangle the design takes inside `area`: scaled to fit, aligned left and
    // centred vertically.
    static QRectF placement(const QRectF& area);
    // Paints the whole logo (picture and words) into `area`.
    static void paintLogo(QPainter& painter, const QRectF& area);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvel
