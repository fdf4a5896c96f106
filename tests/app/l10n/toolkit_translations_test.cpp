#include "app/l10n/toolkit_translations.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "app/l10n/language_controller.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

QString saveButtonText(const QDialogButtonBox& box) { return box.button(QDialogButtonBox::Save)->text(); }

// Qt's own dialogs speak the program's language, and change with it: a button box and
// a file dialog that are already open follow the switch.
TEST(ToolkitTranslations, QtsDialogsFollowTheLanguageChoice) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    LanguageController controller(root.path(), QLocale(QLocale::Spanish));
    followToolkitTranslations(controller);
    followToolkitTranslations(controller);  // once is enough; a second call adds nothing

    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto fileNameLabel = [&dialog] {
        return dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
    };
    EXPECT_EQ(saveButtonText(box), QStringLiteral("Guardar"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));

    struct Step {
        QLocale locale;
        QString save;
    };
    const Step steps[] = {{QLocale(QLocale::English), QStringLiteral("Save")},
                          {QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("Salvar")},
                          {QLocale(QLocale::Spanish), QStringLiteral("Guardar")}};
    QString englishLabel;
    for (const Step& step : steps) {
        testing::runTask(controller.setLocale(step.locale));
        QCoreApplication::processEvents();
        EXPECT_EQ(saveButtonText(box), step.save) << step.locale.name().toStdString();
        if (step.locale.language() == QLocale::English) englishLabel = fileNameLabel();
        else EXPECT_NE(fileNameLabel(), englishLabel) << step.locale.name().toStdString();
    }
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Guardar"));
}

// Without a follower Qt stays in English; with one, destroying the controller takes
// the translation out of the application.
TEST(ToolkitTranslations, EndWithTheirController) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Save"));
    {
        LanguageController controller(root.path(), QLocale(QLocale::Portuguese));
        followToolkitTranslations(controller);
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Salvar"));
    }
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Save"));
}

}  // namespace
}  // namespace quorvel
