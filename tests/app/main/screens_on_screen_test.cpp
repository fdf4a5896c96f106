// The home screen and the start-up error screen in a real window on an X server:
// checked by their widgets and by the pixels the server shows, and saved as PNG files
// in $QUORVEL_SCREENSHOT_DIR (scripts/screenshots/desktop.sh) for people to look at.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "app/data/byte_source.h"
#include "app/data/document_repository.h"
#include "app/ui/library/folder_browser.h"
#include "app/ui/library/library_page.h"
#include "app/ui/shell/quorvel_brand_app_bar.h"
#include "on_screen_capture.h"
#include "startup_harness.h"

namespace quorvel {
namespace {

using testing::capture;
using testing::StartupHarness;

bool brandBandShown(const QImage& image) {
    if (image.width() < 8 || image.height() < 64) return false;
    const QColor left = image.pixelColor(3, 60);
    const QColor right = image.pixelColor(image.width() - 3, 60);
    return left.lightness() > right.lightness() && right.blue() > right.red() + 80;
}

// The brand band runs from light to dark blue, left to right, below a 4-pixel margin.
void expectBrandBand(const QImage& image) {
    const QColor left = image.pixelColor(3, 60);
    const QColor right = image.pixelColor(image.width() - 3, 60);
    EXPECT_GT(left.lightness(), right.lightness());
    EXPECT_GT(right.blue(), right.red() + 80) << "the band's right end is brand blue";
}

class OnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    }
};

TEST_F(OnScreen, HomeScreenShowsTheBrandBarAndTheLibrary) {
    StartupHarness h;
    h.environment.systemLocale = QLocale(QLocale::Spanish);
    h.start();
    ASSERT_NE(h.app(), nullptr);
    // Two documents in the library, so the list is shown.
    for (const char* name : {"Contrato de alquiler.pdf", "Factura marzo.pdf"}) {
        QByteArray pdf;
        {
            QBuffer buffer(&pdf);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            QPainter painter(&writer);
            painter.drawText(QPoint(100, 100), QString::fromUtf8(name));  // different content
        }
        auto stream = ByteSource::bytes(pdf);
        testing::runTask(h.app()->repository().importStream(stream, QString::fromUtf8(name)));
    }
    testing::drainEvents();
    auto* page = h.app()->findChild<LibraryPage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(testing::waitUntil([page] { return page->folderBrowser()->view().documents.size() == 2; }));
    auto* strip = page->findChild<QuorvelBrandStrip*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->height(), QuorvelBrandStrip::kHeight);
    EXPECT_FALSE(strip->isStacked());

    const QImage shot = capture(h.window, QStringLiteral("home.png"), brandBandShown);
    ASSERT_EQ(shot.size(), QSize(1280, 720) * h.window.devicePixelRatio());
    expectBrandBand(shot);
}

TEST_F(OnScreen, StartupErrorScreenForANewerLibrary) {
    StartupHarness h;
    h.environment.systemLocale = QLocale(QLocale::Spanish);
    h.writeData(QStringLiteral("library.json"), R"({"version":5,"documents":[],"folders":[]})");
    h.start();
    ASSERT_NE(h.error(), nullptr);
    EXPECT_TRUE(h.error()->retryButton()->isVisible());
    EXPECT_TRUE(h.error()->failureText()->isVisible());
    EXPECT_EQ(h.error()->retryButton()->text(), QStringLiteral("Reintentar"));

    // The Retry button is drawn where its widget says (asked again each frame: the layout
    // may still be settling).
    const auto retryCentre = [&] {
        auto* retry = h.error()->retryButton();
        return retry->mapTo(&h.window, retry->rect().center()) * h.window.devicePixelRatio();
    };
    const auto retryDrawn = [&](const QImage& image) {
        const QPoint at = retryCentre();
        return brandBandShown(image) && image.rect().contains(at) &&
               image.pixelColor(at) != image.pixelColor(5, image.height() - 5);
    };
    const QImage shot = capture(h.window, QStringLiteral("startup-error.png"), retryDrawn);
    expectBrandBand(shot);
    EXPECT_NE(shot.pixelColor(retryCentre()), shot.pixelColor(5, shot.height() - 5));
}

}  // namespace
}  // namespace quorvel
