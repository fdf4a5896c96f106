#include "app/l10n/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "app/l10n/language_controller.h"

namespace quorvel {

namespace {

const QString kName = QStringLiteral("quorvel.toolkitTranslations");

// The controller's child, so that it is removed from the application with it.
class ToolkitTranslator final : public QObject {
public:
    explicit ToolkitTranslator(LanguageController& controller) : QObject(&controller), controller_(controller) {
        setObjectName(kName);
        install();
        connect(&controller, &LanguageController::localeChanged, this, [this] { install(); });
    }

private:
    // A fresh translator per language: the application re-reads its translators only
    // when one is installed or removed. English is Qt's own language: no file.
    void install() {
        std::unique_ptr<QTranslator> next;
        if (controller_.locale().language() != QLocale::English) {
            next = std::make_unique<QTranslator>();
            if (!next->load(controller_.locale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                next.reset();
        }
        if (current_) {
            QCoreApplication::removeTranslator(current_);
            delete current_;
            current_ = nullptr;
        }
        if (next) {
            current_ = next.release();
            current_->setParent(this);
            QCoreApplication::installTranslator(current_);
        }
    }

    LanguageController& controller_;
    QTranslator* current_ = nullptr;
};

}  // namespace

void followToolkitTranslations(LanguageController& controller) {
    if (controller.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
    new ToolkitTranslator(controller);
}

}  // namespace quorvel
