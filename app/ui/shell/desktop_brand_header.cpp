/*
 * Stacks a single brand strip in a fixed-height column: the 138 less the two margins leaves it
 * 126, and without an account button it gets an empty action list.
 */
#include "app/ui/shell/desktop_brand_header.h"

#include <QVBoxLayout>

#include "app/ui/shell/quorvel_brand_app_bar.h"

namespace quorvel {

DesktopBrandHeader::DesktopBrandHeader(QWidget* accountAction, std::function<void()> onHome, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("brand.readerHeader"));
    setFixedHeight(138);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    QList<QWidget*> actions;
    if (accountAction) actions << accountAction;
    strip_ = new QuorvelBrandStrip(actions, std::move(onHome), this);
    column->addWidget(strip_);
}

}  // namespace quorvel
