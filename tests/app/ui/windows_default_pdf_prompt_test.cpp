// The first-run offer to become the default PDF reader: asked once after the home
// screen appears, remembered when settled, never over another screen, and asked again
// at the next start when the answer was unknown or Windows' settings could not be
// opened; the desktop's texts name no Windows settings and its answer always settles.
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

    DefaultPdfAction action;
    int actionsRun = 0;

    // Never the user's own association: the desktop's action answers `actionWorks`.
    explicit PromptHarness(std::function<QCoro::Task<QString>()> query,
                           DefaultPdfAction action = platformDefaultPdfAction(), bool actionWorks = false)
        : bridge(std::make_unique<HostBridge>(std::move(query))), action(action) {
        bridge->setDefaultPdfSetter([this, actionWorks]() -> QCoro::Task<bool> {
            ++actionsRun;
            co_return actionWorks;
        });
    }

    void show(bool coverWithAnotherRoute = false) {
        prompt = new WindowsDefaultPdfPrompt(WindowsDefaultPdfPreference(dataRoot.path()),
                                             WindowsDefaultPdf(bridge.get(), clock, action),
                                             [](QWidget* parent) { return new QLabel(QStringLiteral("library"), parent); },
                                             &stack);
        QObject::connect(prompt, &WindowsDefaultPdfPrompt::offerFinished, [this] { finished = true; });
        navigator->setHome(prompt);
        stack.resize(800, 600);
        stack.show();
        // Another screen opened right away covers the home before the answer comes.
        if (coverWithAnotherRoute) navigator->push(new QLabel(QStringLiteral("reader")));
    }
    // The next start of the program over the same data root.
    void recordInto(PromptHarness& next) const {
        QFile::copy(dataRoot.filePath(QStringLiteral("windows-default-pdf-prompt.json")),
                    next.dataRoot.filePath(QStringLiteral("windows-default-pdf-prompt.json")));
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
    // This desktop's text: no Windows settings page is named.
    EXPECT_EQ(offer->findChild<QLabel*>(QStringLiteral("text"))->text(), tr(h.prompt, "defaultPdf.desktopCopy"));
    offer->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kLaterButton))->click();
    ASSERT_TRUE(waitUntil([&] { return h.finished; }));
    EXPECT_TRUE(h.recorded());
    EXPECT_EQ(h.actionsRun, 0);

    PromptHarness next(defaultIs(QStringLiteral("org.gnome.Evince.desktop")));
    h.recordInto(next);
    next.show();
    ASSERT_TRUE(waitUntil([&] { return next.finished; }));
    EXPECT_EQ(shownDialog(WindowsDefaultPdfPrompt::kOfferDialog), nullptr);
}

// "Configurar ahora" on each host: Windows opens its settings page (none here, so it
// fails), names it in its texts and asks again at the next start; the desktop sets the
// association itself, says so, and a failure is an answer like any other: the next
// start asks nothing.
TEST(WindowsDefaultPdfPromptTest, EachHostShowsItsOwnTextsAndOnlyWindowsAsksAgainAfterAFailure) {
    struct Case {
        const char* what;
        DefaultPdfAction action;
        bool actionWorks;
        const char* copyKey;
        const char* failureKey;  // none: no failure dialog
        int actionsRun;
        bool askedAgain;
    };
    const Case cases[] = {
        {"Windows, the settings page cannot open", DefaultPdfAction::openWindowsSettings, false, "defaultPdf.copy",
         "defaultPdf.settingsFailure", 0, true},
        {"desktop, the association cannot be set", DefaultPdfAction::setDesktopDefault, false,
         "defaultPdf.desktopCopy", "defaultPdf.desktopFailure", 1, false},
        {"desktop, the association set and read back", DefaultPdfAction::setDesktopDefault, true,
         "defaultPdf.desktopCopy", nullptr, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PromptHarness h(defaultIs(QString()), c.action, c.actionWorks);
        h.show();
        ASSERT_TRUE(waitUntil([] { return shownDialog(WindowsDefaultPdfPrompt::kOfferDialog) != nullptr; }));
        QDialog* offer = shownDialog(WindowsDefaultPdfPrompt::kOfferDialog);
        EXPECT_EQ(offer->findChild<QLabel*>(QStringLiteral("text"))->text(), tr(h.prompt, c.copyKey));
        offer->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kConfigureButton))->click();
        if (c.failureKey) {
            ASSERT_TRUE(waitUntil([] { return shownDialog(WindowsDefaultPdfPrompt::kFailureDialog) != nullptr; }));
            QDialog* failure = shownDialog(WindowsDefaultPdfPrompt::kFailureDialog);
            EXPECT_EQ(failure->windowTitle(), tr(h.prompt, "defaultPdf.settingsTitle"));
            EXPECT_EQ(failure->findChild<QLabel*>(QStringLiteral("text"))->text(), tr(h.prompt, c.failureKey));
            failure->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kCloseButton))->click();
        }
        ASSERT_TRUE(waitUntil([&] { return h.finished; }));
        EXPECT_EQ(shownDialog(WindowsDefaultPdfPrompt::kFailureDialog), nullptr);
        EXPECT_EQ(h.actionsRun, c.actionsRun);
        EXPECT_EQ(h.recorded(), !c.askedAgain);

        PromptHarness next(defaultIs(QString()), c.action, c.actionWorks);
        h.recordInto(next);
        next.show();
        if (c.askedAgain) {
            ASSERT_TRUE(waitUntil([] { return shownDialog(WindowsDefaultPdfPrompt::kOfferDialog) != nullptr; }));
            shownDialog(WindowsDefaultPdfPrompt::kOfferDialog)
                ->findChild<QPushButton*>(QString::fromLatin1(WindowsDefaultPdfPrompt::kLaterButton))
                ->click();
        }
        ASSERT_TRUE(waitUntil([&] { return next.finished; }));
        if (!c.askedAgain) {
            EXPECT_EQ(shownDialog(WindowsDefaultPdfPrompt::kOfferDialog), nullptr);
        }
        testing::drainEvents();
    }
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
