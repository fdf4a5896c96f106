// Passing messages: when the whole-program tests ask for it, the program keeps a record of
// each message it shows on standard error, one line each, and keeps none otherwise.
#include <gtest/gtest.h>

#include <QWidget>

#include "../test_support.h"
#include "app/ui/shell/platform_scope.h"
#include "app/ui/shell/snack_bar.h"
#include "manual_clock.h"

namespace quorvel {
namespace {

using testing::drainEvents;
using testing::ManualClock;

class SnackBarRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformServices services;
        services.clock = &clock;
        new PlatformScope(services, window);
        window.resize(600, 400);
    }
    void TearDown() override { qunsetenv("QUORVEL_LOG_SHOWN_MESSAGES"); }

    // What the program writes to standard error while `messages` are shown one after
    // the other.
    std::string recordOf(const QStringList& messages) {
        ::testing::internal::CaptureStderr();
        SnackBarHost& host = SnackBarHost::of(&window);
        for (const QString& text : messages) {
            host.show(text);
            drainEvents();
            host.hideCurrent();
        }
        drainEvents();
        return ::testing::internal::GetCapturedStderr();
    }

    // The clock outlives the window, whose message timer is armed on it.
    ManualClock clock;
    QWidget window;
};

TEST_F(SnackBarRecordTest, WritesEachShownMessageOnALineOfItsOwnWhenAsked) {
    qputenv("QUORVEL_LOG_SHOWN_MESSAGES", "1");
    const std::string record = recordOf({QStringLiteral("Guardado en la Bóveda. La sincronización quedó pendiente."),
                                         QStringLiteral("Dos líneas\ncon una \\ barra")});
    EXPECT_EQ(record,
              "quorvel-shown-message: Guardado en la Bóveda. La sincronización quedó pendiente.\n"
              "quorvel-shown-message: Dos líneas\\ncon una \\\\ barra\n");
}

TEST_F(SnackBarRecordTest, KeepsNoRecordByDefault) {
    qunsetenv("QUORVEL_LOG_SHOWN_MESSAGES");
    EXPECT_EQ(recordOf({QStringLiteral("PDF movido a la biblioteca.")}), "");
    qputenv("QUORVEL_LOG_SHOWN_MESSAGES", "0");
    EXPECT_EQ(recordOf({QStringLiteral("PDF movido a la biblioteca.")}), "");
}

}  // namespace
}  // namespace quorvel
