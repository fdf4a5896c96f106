// The first-run offer to become the default PDF reader: asked once after the home
// screen appears, remembered when settled, never over another screen, and asked again
// at the next start when the answer was unknown or the settings could not be opened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "../test_support.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/platform/host_bridge.h"
#include "app/ui/shell/navigator.h"
#include "app/ui/shell/windows_default_pdf_prompt.h"
#include "manual_clock.h"

namespace quorvel {
namespace {

using testing::waitUntil;

// The dialog with the given object name once it is shown.
QDialog* shownDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == QLatin1String(name)) {
            return dialog;
        }
    }
    return nullptr;
}

struct PromptHarness {
    QTemporaryDir dataRoot;
    testing::ManualClock clock;
    std::unique_ptr<HostBridge> bridge;
    QStackedWidget stack;
    Navigator* navigator = new Navigator(&stack);
    WindowsDefaultPdfPrompt* prompt = nullptr;
    bool finished = false;

    explicit PromptHarness(std::function<QCoro::Task<QString>()> query)
        : bridge(std::make_unique<HostBridge>(std::move(query))) {}

    void show(bool coverWithAnotherRoute = false) {
        prompt = new WindowsDefaultPdfPrompt(WindowsDefaultPdfPreference(dataRoot.path()),
                                             WindowsDefaultPdf(bridge.get(), clock),
                                             [](QWidget* parent) { return new QLabel(QStringLiteral("library"), parent); },
                                             &stack);
        QObject::connect(prompt, &WindowsDefaultPdfPrompt::offerFinished, [this] { finished = true; });
        navigator->setHome(prompt);
        stack.resize(800, 600);
        stack.show();
        // Another screen opened right away covers the home before the answer comes.
        if (coverWithAnotherRoute) navigator->push(new QLabel(QStringLiteral("reader")));
    }
    bool recorded() const {
        QFile record(dataRoot.filePath(QStringLiteral("windows-default-pdf-prompt.json")));
        return record.open(QIODevice::ReadOnly) && record.readAll() == QByteArray(R"({"handled":true})");
    }
};

std::function<QCoro::Task<QString>()> defaultIs(QString desktopFile) {
    return [desktopFile]() -> QCoro::Task<QString> { co_return desktopFile; };
}

TEST(WindowsDefaultPdfPromptTest, AlreadyTheDefaultIsRememberedWithoutAsking) {
    PromptHarness h(defaultIs(QStringLiteral("tovrin_pdf.desktop")));
    h.show();
    ASSERT_TRUE(waitUntil([&] { return h.finished; }));
    EXPECT_EQ(shownDialog(WindowsDefaultPdfPrompt::kOfferDialog), nullptr);
    EXPECT_TRUE(h.recorded());
}

TEST(WindowsDefaultPdfPromptTest, LaterIsRememberedAndTheNextStartAsksNothing) {
    PromptHarness h(defaultIs(QStringLiteral("org.gnome.Evince.desktop")));
    h.show();
    ASSERT_TRUE(waitUntil([] { return shownDialog(WindowsDefaultPdfPrompt::kOfferDialog) != nullptr; }));
    QDialog* offer = shownDialog(WindowsDefaultPdfPrompt::kOfferDialog);
    EXPECT_EQ(offer->findChild<QLabel*>(QStringLiteral("text"))->text(), tr(h.prompt, "defaultPdf.copy"));
    offer->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kLaterButton))->click();
    ASSERT_TRUE(waitUntil([&] { return h.finished; }));
    EXPECT_TRUE(h.recorded());

    PromptHarness next(defaultIs(QStringLiteral("org.gnome.Evince.desktop")));
    QFile::copy(h.dataRoot.filePath(QStringLiteral("windows-default-pdf-prompt.json")),
                next.dataRoot.filePath(QStringLiteral("windows-default-pdf-prompt.json")));
    next.show();
    ASSERT_TRUE(waitUntil([&] { return next.finished; }));
    EXPECT_EQ(shownDialog(WindowsDefaultPdfPrompt::kOfferDialog), nullptr);
}

TEST(WindowsDefaultPdfPromptTest, SettingsThatCannotOpenShowTheFailureAndAskAgainNextTime) {
    PromptHarness h(defaultIs(QString()));
    h.show();
    ASSERT_TRUE(waitUntil([] { return shownDialog(WindowsDefaultPdfPrompt::kOfferDialog) != nullptr; }));
    shownDialog(WindowsDefaultPdfPrompt::kOfferDialog)
        ->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kConfigureButton))
        ->click();
    ASSERT_TRUE(waitUntil([] { return shownDialog(WindowsDefaultPdfPrompt::kFailureDialog) != nullptr; }));
    QDialog* failure = shownDialog(WindowsDefaultPdfPrompt::kFailureDialog);
    EXPECT_EQ(failure->findChild<QLabel*>(QStringLiteral("text"))->text(), tr(h.prompt, "defaultPdf.settingsFailure"));
    failure->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kCloseButton))->click();
    ASSERT_TRUE(waitUntil([&] { return h.finished; }));
    EXPECT_FALSE(h.recorded());
}

TEST(WindowsDefaultPdfPromptTest, UnknownAnswerOrACoveredHomeAsksNothingAndRecordsNothing) {
    PromptHarness failing([]() -> QCoro::Task<QString> {
        throw StateError(QStringLiteral("xdg-mime falló"));
        co_return QString();
    });
    failing.show();
    ASSERT_TRUE(waitUntil([&] { return failing.finished; }));
    EXPECT_FALSE(failing.recorded());

    {
        PromptHarness covered(defaultIs(QStringLiteral("org.gnome.Evince.desktop")));
        covered.show(/*coverWithAnotherRoute=*/true);
        ASSERT_TRUE(waitUntil([&] { return covered.finished; }));
        EXPECT_EQ(shownDialog(WindowsDefaultPdfPrompt::kOfferDialog), nullptr);
        EXPECT_FALSE(covered.recorded());
    }
    testing::drainEvents();  // the covering route's pusher is answered when the stack goes
}

}  // namespace
}  // namespace quorvel
