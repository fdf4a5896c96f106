#pragma once
// The language menu of the screen headers: a 44 x 44 button showing the current
// language code ("ES", "EN", "PT") whose menu switches between the three
// languages. Without a LanguageScope above it, it stays hidden and takes no space.

#include <QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QToolButton>

class QAction;
class QActionGroup;

namespace quorvel {

class LanguageController;

class LanguageSelector : public QToolButton {
    Q_OBJECT

public:
    explicit LanguageSelector(QWidget* parent = nullptr);

signals:
    // A choice could not be saved (it is still in effect for this run); the text is
    // "language.saveError" for the screen to show in its passing message. Only
    // sent while the selector is shown.
    void saveFailed(const QString& message);

protected:
    bool event(QEvent* event) override;

private:
    void attach();
    void refresh();
    QCoro::Task<> choose(QLocale locale);

    QPointer<LanguageController> controller_;
    QMetaObject::Connection changed_;
    QActionGroup* group_;
    QAction* spanish_;
    QAction* english_;
    QAction* portuguese_;
};

}  // namespace quorvel
