#pragma once
// Publishes the LanguageController to a widget and everything below it. When the
// language changes, the host widget and all its descendants (dialogs included)
// receive QEvent::LanguageChange and set their texts again in changeEvent.

#include <QObject>
#include <QPointer>

class QWidget;

namespace quorvel {

class LanguageController;

class LanguageScope : public QObject {
    Q_OBJECT

public:
    // Becomes a child of the host and lives as long as it.
    LanguageScope(LanguageController& controller, QWidget& host);

    LanguageController* controller() const;

    // The controller of the nearest scope on the widget or above it; none when
    // there is no scope.
    static LanguageController* maybeOf(const QWidget* context);

private:
    QPointer<LanguageController> controller_;
};

}  // namespace quorvel
