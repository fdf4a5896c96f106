// The viewer's rendering path over real files: page geometry of turned and
// cropped pages agrees with what the library draws, text and search rectangles
// land on the drawn text, form fields show their values, permissions are read,
// and borrowed bytes are released before their owner wipes them.
#include "app/viewer/pdf_render_session.h"

#include <QPdfDocument>
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/viewer/pdf_render_engine.h"
#include "tests/app/viewer/viewer_test_support.h"

namespace quorvel {
namespace {

using testing::inkBox;
using testing::viewerFixture;
using testing::waitUntil;

// Where the fixture draws its square and its text, in the file's user space.
constexpr PdfPointRect kSquare{400, 100, 420, 120};

void expectNear(const QRectF& actual, const QRectF& expected, double tolerance) {
    EXPECT_NEAR(actual.left(), expected.left(), tolerance);
    EXPECT_NEAR(actual.top(), expected.top(), tolerance);
    EXPECT_NEAR(actual.right(), expected.right(), tolerance);
    EXPECT_NEAR(actual.bottom(), expected.bottom(), tolerance);
}

TEST(PdfRenderSession, TurnedAndCroppedPagesAreDrawnWhereTheirGeometrySays) {
    PdfRenderSession session(PdfDocumentSource::file(viewerFixture("turned.pdf")));
    ASSERT_EQ(session.pageCount(), 4);
    const std::vector<PdfPageGeometry> expected = {
        {0, 0, 595, 842, 0}, {0, 0, 595, 842, 90}, {36, 36, 464, 764, 0}, {36, 36, 464, 764, 270}};
    EXPECT_EQ(session.pages(), expected);

    constexpr double kScale = 2;
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const QImage image = session.render(index, kScale);
        const PdfViewerPage page = session.viewerPage(index);
        ASSERT_EQ(image.size(), PdfRenderSession::pagePixelSize(page.geometry(), kScale));
        const QSizeF area(image.size());

        // The square is drawn exactly where page space maps to.
        const QRectF square = page.areaRectOfPageSpace(kSquare, area);
        const QRect drawn = inkBox(image, square.toAlignedRect().adjusted(-12, -12, 12, 12));
        expectNear(QRectF(drawn).adjusted(0, 0, 1, 1), square, 1.5);

        // The text's box from the text engine covers the drawn text.
        const QList<PdfPointRect> boxes = session.textBoxes(index);
        ASSERT_EQ(boxes.size(), 1);
        const QRectF text = page.areaRectOfPageSpace(boxes[0], area);
        const QRect ink = inkBox(image, text.toAlignedRect().adjusted(-30, -30, 30, 30));
        ASSERT_FALSE(ink.isNull());
        EXPECT_TRUE(text.adjusted(-2, -2, 2, 2).contains(QRectF(ink))) << ink.x() << "," << ink.y();
        // Page space is the file's own: the same text has the same box on every page.
        EXPECT_NEAR(boxes[0].left, 101.8, 0.5);
        EXPECT_NEAR(boxes[0].top, 717.2, 0.5);
    }
}

TEST(PdfRenderSession, SelectsAndFindsTextInPageSpace) {
    PdfRenderSession session(PdfDocumentSource::file(viewerFixture("turned.pdf")));
    session.setSearchText(QStringLiteral("world"));
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const PdfTextRange selected = session.selection(index, QPointF(102, 708), QPointF(160, 708));
        EXPECT_EQ(selected.text, QStringLiteral("Hello "));
        ASSERT_EQ(selected.rects.size(), 1);
        EXPECT_NEAR(selected.rects[0].left, 101.8, 0.5);
        EXPECT_NEAR(selected.rects[0].bottom, 699.7, 0.5);

        const QList<QList<PdfPointRect>> matches = session.searchPage(index);
        ASSERT_EQ(matches.size(), 1);
        ASSERT_EQ(matches[0].size(), 1);
        EXPECT_NEAR(matches[0][0].left, 161.7, 0.5);
        EXPECT_NEAR(matches[0][0].right, 222.6, 0.5);
        EXPECT_GT(matches[0][0].top, matches[0][0].bottom);
        EXPECT_EQ(session.allText(index).text, QStringLiteral("Hello World"));
    }
    // Far from any character: nothing.
    EXPECT_TRUE(session.selection(0, QPointF(500, 400), QPointF(520, 380)).rects.isEmpty());
}

TEST(PdfRenderSession, FilledFormFieldsShowTheirValues) {
    const QString path = viewerFixture("forms.pdf");
    PdfRenderSession session(PdfDocumentSource::file(path));
    EXPECT_TRUE(session.showsDisplayCopy());
    const QString text = session.allText(0).text;
    for (const char* value : {"Hello", "Main St 1", "Springfield", "Apple"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(value))) << value << " in " << text.toStdString();
    }
    // The library alone draws none of it.
    const QImage shown = session.render(0, 1);
    QPdfDocument plain;
    ASSERT_EQ(plain.load(path), QPdfDocument::Error::None);
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage bare = plain.render(0, shown.size(), options);
    const auto inkCount = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 128 && testing::isInk(image.pixel(x, y));
        }
        return count;
    };
    EXPECT_GT(inkCount(shown), inkCount(bare) + 500);
    // The file itself is untouched.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), testing::readFixture("forms.pdf"));
}

TEST(PdfRenderSession, ReadsWhetherTheAuthorAllowsCopying) {
    EXPECT_TRUE(PdfRenderSession(PdfDocumentSource::file(viewerFixture("turned.pdf"))).allowsCopy());
    PdfRenderSession locked(PdfDocumentSource::file(viewerFixture("locked.pdf")));
    EXPECT_FALSE(locked.allowsCopy());
    // Still shown: the empty user password opens it.
    EXPECT_EQ(locked.pageCount(), 4);
    EXPECT_FALSE(locked.render(0, 0.5).isNull());
}

TEST(PdfRenderSession, RefusesWhatIsNoDocument) {
    struct Row {
        const char* what;
        QByteArray bytes;
    };
    const QByteArray turned = testing::readFixture("turned.pdf");
    const Row rows[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("just some text, no PDF here")},
        {"header only", QByteArray("%PDF-1.7\n%%EOF\n")},
        {"cut in half", turned.left(turned.size() / 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            PdfRenderSession session(PdfDocumentSource::borrowedBytes(row.bytes.constData(), row.bytes.size(),
                                                                      QStringLiteral("x")));
            // A repairable file may open; then it draws without failing.
            EXPECT_GT(session.pageCount(), 0);
            session.render(0, 0.25);
        } catch (const FormatError&) {
        }
    }
    EXPECT_THROW(PdfRenderSession(PdfDocumentSource::file(testing::viewerFixtures())), FileSystemError);
    EXPECT_THROW(PdfRenderSession(PdfDocumentSource::file(viewerFixture("missing.pdf"))), FileSystemError);
}

TEST(PdfRenderEngine, ClosingReleasesBorrowedBytesBeforeTheOwnerWipesThem) {
    // The owner's buffer lives on the heap so that any read after it is freed is caught.
    const QByteArray source = testing::readFixture("column.pdf");
    for (int round = 0; round < 3; ++round) {
        auto* owned = new char[static_cast<std::size_t>(source.size())];
        std::memcpy(owned, source.constData(), static_cast<std::size_t>(source.size()));
        PdfRenderEngine engine;
        bool opened = false;
        int rendered = 0;
        QObject::connect(&engine, &PdfRenderEngine::opened, [&](const PdfOpenedDocument& document) {
            opened = true;
            EXPECT_EQ(document.pages.size(), 30u);
        });
        QObject::connect(&engine, &PdfRenderEngine::rendered, [&](const PdfRenderRequest&, const QImage&) { ++rendered; });
        engine.open(PdfDocumentSource::borrowedBytes(owned, source.size(), QStringLiteral("vault-doc")));
        ASSERT_TRUE(waitUntil([&] { return opened; }));
        std::vector<PdfRenderRequest> requests;
        for (int page = 0; page < 30; ++page) requests.push_back({page, 3.0, QRect()});
        engine.setRenderRequests(requests);
        // Close at once (round 0), after the first image (1), or while images arrive (2).
        if (round > 0) {
            ASSERT_TRUE(waitUntil([&] { return rendered >= round; }));
        }
        engine.close();
        std::memset(owned, 0, static_cast<std::size_t>(source.size()));
        delete[] owned;
        const int before = rendered;
        QTest::qWait(50);
        EXPECT_EQ(rendered, before) << "an image of a closed document arrived";
    }
}

}  // namespace
}  // namespace quorvel
