// appprobe words against the word boxes of two Debian peers (pdftotext -bbox-layout
// and mutool's structured text) on pages of real manuals and on generated pages.
//
// The peers cut text into words by their own rules (a kerning gap, a superscript, a
// leader dot), so a peer's word agrees when ours has the same text with its box
// centre within one point, or when a run of our words that lies inside it spells
// it, or when it lies inside one of ours that the peer's words spell together; in
// the last two cases the joined boxes' centres must be within one point too.
// Texts compare in compatibility form (a ligature reads as its letters).

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/tools/appprobe/appprobe_runner.h"
#include "tests/tools/appprobe/page_text_fixtures.h"

namespace quorvel {
namespace {

using testing::runAppProbe;
using testing::runProgram;

// A word in top-left page coordinates (y down), as the peers give them.
struct Word {
    QString text;
    double x0, y0, x1, y1;
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
};

Word makeWord(const QString& text, double x0, double y0, double x1, double y1) {
    return Word{text.normalized(QString::NormalizationForm_KC), x0, y0, x1, y1};
}

QString withoutControls(QString xml) {
    static const QRegularExpression controls(QStringLiteral("[\\x{0}-\\x{8}\\x{B}\\x{C}\\x{E}-\\x{1F}]|&#(?:[0-8]|1[1-2]|1[4-9]|2[0-9]|3[01]);"));
    return xml.remove(controls);
}

std::vector<Word> pdftotextWords(const QString& file, int page) {
    const auto run = runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                             QString::number(page), QStringLiteral("-bbox-layout"), file,
                                                             QStringLiteral("-")});
    std::vector<Word> words;
    QXmlStreamReader xml(withoutControls(run.output));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("word")) continue;
        const auto a = xml.attributes();
        const double x0 = a.value(QLatin1String("xMin")).toDouble(), y0 = a.value(QLatin1String("yMin")).toDouble();
        const double x1 = a.value(QLatin1String("xMax")).toDouble(), y1 = a.value(QLatin1String("yMax")).toDouble();
        words.push_back(makeWord(xml.readElementText(), x0, y0, x1, y1));
    }
    return words;
}

// mutool gives characters with quads; a word is a run of characters between blanks
// within one line.
std::vector<Word> mutoolWords(const QString& file, int page) {
    const auto run = runProgram(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("stext"),
                                                          QStringLiteral("-o"), QStringLiteral("-"), file, QString::number(page)});
    std::vector<Word> words;
    QString text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const auto flush = [&] {
        if (!text.isEmpty()) words.push_back(makeWord(text, x0, y0, x1, y1));
        text.clear();
    };
    QXmlStreamReader xml(withoutControls(run.output));
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("line")) flush();
        if (token != QXmlStreamReader::StartElement || xml.name() != QLatin1String("char")) continue;
        const QString c = xml.attributes().value(QLatin1String("c")).toString();
        if (c.trimmed().isEmpty()) {
            flush();
            continue;
        }
        const QStringList q = xml.attributes().value(QLatin1String("quad")).toString().split(QLatin1Char(' '));
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        for (int i = 0; i + 1 < q.size(); i += 2) {
            minX = std::min(minX, q[i].toDouble()), maxX = std::max(maxX, q[i].toDouble());
            minY = std::min(minY, q[i + 1].toDouble()), maxY = std::max(maxY, q[i + 1].toDouble());
        }
        if (text.isEmpty()) {
            x0 = minX, y0 = minY, x1 = maxX, y1 = maxY;
        } else {
            x0 = std::min(x0, minX), y0 = std::min(y0, minY), x1 = std::max(x1, maxX), y1 = std::max(y1, maxY);
        }
        text += c;
    }
    return words;
}

// Ours, turned from page space (y up) into the crop box's top-left coordinates.
std::vector<Word> ourWords(const QString& file, int page) {
    const auto run = runAppProbe({QStringLiteral("words"), file, QString::number(page)});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    std::vector<Word> words;
    double left = 0, top = 0;
    for (const QString& line : run.output.split(QLatin1Char('\n'))) {
        const QStringList p = line.split(QLatin1Char(' '));
        if (p.size() >= 7 && p[0] == QLatin1String("page")) {
            left = p[3].toDouble();
            top = p[6].toDouble();
        } else if (p.size() >= 7 && p[0] == QLatin1String("word")) {
            words.push_back(makeWord(p.mid(6).join(QLatin1Char(' ')), p[1].toDouble() - left, top - p[4].toDouble(),
                                     p[3].toDouble() - left, top - p[2].toDouble()));
        }
    }
    return words;
}

bool inside(const Word& w, const Word& box) {
    return w.cx() >= box.x0 - 0.5 && w.cx() <= box.x1 + 0.5 && w.cy() >= box.y0 - 0.5 && w.cy() <= box.y1 + 0.5;
}
bool centresNear(double cx, double cy, const Word& w) { return std::abs(cx - w.cx()) <= 1 && std::abs(cy - w.cy()) <= 1; }

// Whether the words, joined in their order, spell `text` and their joined box has
// the centre of `target`.
bool spells(const std::vector<const Word*>& words, const Word& target) {
    if (words.empty()) return false;
    QString text;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const Word* w : words) {
        text += w->text;
        x0 = std::min(x0, w->x0), y0 = std::min(y0, w->y0), x1 = std::max(x1, w->x1), y1 = std::max(y1, w->y1);
    }
    return text == target.text && centresNear((x0 + x1) / 2, (y0 + y1) / 2, target);
}

struct Agreement {
    int agreed = 0;
    int total = 0;
    QStringList missed;
};

Agreement agreement(const std::vector<Word>& peer, const std::vector<Word>& ours) {
    Agreement result;
    for (const Word& r : peer) {
        ++result.total;
        bool ok = false;
        for (const Word& o : ours)
            if (o.text == r.text && centresNear(o.cx(), o.cy(), r)) ok = true;
        if (!ok) {
            std::vector<const Word*> pieces;
            for (const Word& o : ours)
                if (inside(o, r)) pieces.push_back(&o);
            ok = spells(pieces, r);
        }
        for (std::size_t i = 0; !ok && i < ours.size(); ++i) {
            if (!inside(r, ours[i])) continue;
            std::vector<const Word*> pieces;
            for (const Word& q : peer)
                if (inside(q, ours[i])) pieces.push_back(&q);
            ok = spells(pieces, ours[i]);
        }
        if (ok) {
            ++result.agreed;
        } else if (result.missed.size() < 12) {
            result.missed << QStringLiteral("%1@%2,%3").arg(r.text).arg(r.cx(), 0, 'f', 1).arg(r.cy(), 0, 'f', 1);
        }
    }
    return result;
}

struct Totals {
    Agreement pdftotext;
    Agreement mutool;
    void add(const QString& file, int page) {
        const std::vector<Word> ours = ourWords(file, page);
        for (auto [peer, into] : {std::pair{pdftotextWords(file, page), &pdftotext}, std::pair{mutoolWords(file, page), &mutool}}) {
            const Agreement a = agreement(peer, ours);
            into->agreed += a.agreed;
            into->total += a.total;
            for (const QString& m : a.missed) into->missed << QStringLiteral("%1 p%2 %3").arg(QFileInfo(file).fileName()).arg(page).arg(m);
        }
    }
};

void expectAgreement(const Agreement& a, const char* peer, int atLeastWords) {
    EXPECT_GE(a.total, atLeastWords) << peer;
    EXPECT_GE(a.agreed, std::ceil(0.99 * a.total)) << peer << ": " << a.agreed << " of " << a.total
                                                   << " words agree; missed " << a.missed.join(QStringLiteral(", ")).toStdString();
}

QStringList sortedTexts(const std::vector<Word>& words) {
    QStringList texts;
    for (const Word& w : words) texts << w.text;
    texts.sort();
    return texts;
}

// One test over everything: the figure that counts is the share of all words, and
// the peers run once per page.
TEST(PageWordsAgreement, RealManualsAndGeneratedPages) {
    const std::vector<std::pair<QString, std::vector<int>>> manuals = {
        {QStringLiteral("/usr/share/R/doc/manual/R-intro.pdf"), {1, 5, 20}},
        {QStringLiteral("/usr/share/R/doc/manual/R-exts.pdf"), {5, 40}},
        {QStringLiteral("/usr/share/R/doc/manual/fullrefman.pdf"), {1, 20}},
        {QStringLiteral("/usr/share/R/doc/manual/R-lang.pdf"), {5}},
        {QStringLiteral("/usr/share/doc/octave/octave.pdf"), {10, 50, 100, 900}},
    };
    Totals totals;
    for (const auto& [file, pages] : manuals) {
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        for (int page : pages) totals.add(file, page);
    }

    QTemporaryDir folder;
    const std::vector<std::pair<const char*, pdf::Bytes>> generated = {
        {"simple.pdf", testing::simpleFontsPage()}, {"type0.pdf", testing::compositeFontPage(false)},
        {"turned.pdf", testing::turnedTextPage()},  {"forms.pdf", testing::formsPage()},
        {"clipped.pdf", testing::clippedTextPage()},
    };
    for (const auto& [name, bytes] : generated) {
        SCOPED_TRACE(name);
        const QString file = folder.filePath(QString::fromLatin1(name));
        testing::writeBytes(bytes, file);
        Totals page;
        page.add(file, 1);
        // On these pages the fonts' descriptors and programs give the same vertical
        // extent, which each peer reads from one of the two: every word agrees.
        EXPECT_EQ(page.pdftotext.agreed, page.pdftotext.total) << page.pdftotext.missed.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(page.mutool.agreed, page.mutool.total) << page.mutool.missed.join(QStringLiteral(", ")).toStdString();
        EXPECT_GE(page.pdftotext.total, 5);
        totals.add(file, 1);
    }

    // Vertical writing: the two peers place the boxes of vertical glyphs by rules of
    // their own, apart from each other by more than a point; the words themselves
    // must agree, and their boxes count in the share like every other word.
    const QString vertical = folder.filePath(QStringLiteral("vertical.pdf"));
    testing::writeBytes(testing::compositeFontPage(true), vertical);
    const QStringList ours = sortedTexts(ourWords(vertical, 1));
    EXPECT_EQ(ours, (QStringList{QStringLiteral("COLUMN"), QStringLiteral("VERTICAL")}));
    EXPECT_EQ(ours, sortedTexts(pdftotextWords(vertical, 1)));
    EXPECT_EQ(ours, sortedTexts(mutoolWords(vertical, 1)));
    totals.add(vertical, 1);

    expectAgreement(totals.pdftotext, "pdftotext", 8000);
    expectAgreement(totals.mutool, "mutool", 8000);
}

}  // namespace
}  // namespace quorvel
