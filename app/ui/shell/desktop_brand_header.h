#pragma once
// The reader's header: the brand strip with the account button as its only action,
// 138 high with 6 of space above and below.

#include <QWidget>
#include <functional>

namespace quorvel {

class QuorvelBrandStrip;

class DesktopBrandHeader : public QWidget {
    Q_OBJECT

public:
    // The header takes `accountAction` (may be none until the account button exists).
    DesktopBrandHeader(QWidget* accountAction, std::function<void()> onHome, QWidget* parent = nullptr);

    QuorvelBrandStrip* strip() const { return strip_; }

private:
    QuorvelBrandStrip* strip_;
};

}  // namespace quorvel
