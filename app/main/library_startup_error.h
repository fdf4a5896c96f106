#pragma once
// The start-up error screen: the brand app bar, a folder-off icon, "the library could
// not be opened", the failure in the user's language, and Retry (disabled while
// retrying).

#include <QCoroTask>
#include <QLocale>
#include <QWidget>
#include <exception>
#include <functional>

class QLabel;
class QPushButton;

namespace quorvel {

class LibraryStartupError : public QWidget {
    Q_OBJECT

public:
    // `retry` runs the start-up again; it replaces this screen when it shows another.
    LibraryStartupError(std::exception_ptr failure, std::function<QCoro::Task<void>()> retry, QLocale locale,
                        QWidget* parent = nullptr);

    bool retrying() const { return retrying_; }
    QPushButton* retryButton() const { return retryButton_; }
    QLabel* failureText() const { return failureText_; }

private:
    QCoro::Task<void> _retry();
    void refresh();

    std::exception_ptr failure_;
    std::function<QCoro::Task<void>()> retryAction_;
    bool retrying_ = false;
    QLabel* title_;
    QLabel* failureText_;
    QPushButton* retryButton_;
    QLocale locale_;
};

}  // namespace quorvel
