// The name order of the library, the middle-ellipsis compaction of long file names
// and the folder trees of the two destination dialogs: pure functions, checked by tables.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <algorithm>

#include "../test_support.h"
#include "app/ui/library/document_row.h"
#include "app/ui/library/folder_browser.h"
#include "app/ui/shell/alphabetical_order.h"
#include "app/ui/shell/document_move_destination_dialog.h"
#include "app/ui/shell/folder_picker_dialog.h"

namespace quorvel {
namespace {

// The ellipsis is one character, U+2026, not three dots, so it takes up a single place when
// characters are counted.
const QString kEllipsis = QString(QChar(0x2026));

// Each row feeds raw text to alphabeticalKey and compares the whole key, so it pins what must
// change and what must not. "Cafe" plus a combining accent has to give the same "cafe" that a
// precomposed é would, while æ and ß survive because only their case may change.
TEST(AlphabeticalOrderTest, KeysFoldTheTableAndCombiningMarksOnly) {
    struct Row {
        const char* text;
        const char* key;
        const char* why;
    };
    const Row rows[] = {
        {"Presentación.pdf", "presentacion.pdf", "precomposed accent folded"},
        {"ÉXITO", "exito", "upper case, then folded"},
        {"Ąńżł ŞŤŘ", "anzl str", "letters from the wider table"},
        {"Cafe\xcc\x81", "cafe", "a combining accent is dropped"},
        {"Æther Straße", "æther straße", "letters outside the table stay"},
        {"10 años", "10 anos", "digits stay"},
    };
    // The reason text is streamed into the failure message, since the loop would otherwise not
    // show which row broke.
    for (const Row& row : rows)
        EXPECT_EQ(alphabeticalKey(QString::fromUtf8(row.text)), QString::fromUtf8(row.key)) << row.why;
}

// Two levels are checked: the folded key decides first, and the lower-cased text settles equal
// keys. "Á" and "a" share the key "a", and "á" (U+00E1) is above "a" (U+0061), so "a" comes first.
// Digits compare as characters, not as numbers: '1' is below '9', which puts "Informe 10" ahead of
// "Informe 9".
TEST(AlphabeticalOrderTest, OrdersByKeyThenLowerCasedTextByCodeUnits) {
    // "Á" is listed before "a" on purpose: the sort is stable, so if the two compared equal they
    // would keep this order and the expectation below would fail.
    QStringList names{QStringLiteral("b"), QString::fromUtf8("Á"), QStringLiteral("a"), QStringLiteral("Informe 9"),
                      QStringLiteral("Informe 10")};
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& x, const QString& y) { return compareAlphabetically(x, y) < 0; });
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QString::fromUtf8("Á"), QStringLiteral("b"),
                                  QStringLiteral("Informe 10"), QStringLiteral("Informe 9")}));
    // Text differing only in case is a full tie here, so a caller needing a fixed order must add
    // its own tie-break, as the document list does with ids.
    EXPECT_EQ(compareAlphabetically(QStringLiteral("A"), QStringLiteral("a")), 0);
}

// Each character is 10 units wide, "…" too: what fits is a matter of counting.
std::function<bool(const QString&)> fitsCharacters(int characters) {
    // Counting in UCS-4 makes an emoji one character although it takes two UTF-16 units;
    // QString::size() would count it twice.
    return [characters](const QString& text) { return text.toUcs4().size() <= characters; };
}

TEST(CompactFilenameTest, KeepsTheTailAndAsMuchOfTheHeadAsFits) {
    struct Row {
        const char* name;
        int room;  // characters that fit
        const char* shown;
        const char* why;
    };
    // In the second row the tail "ado 2024.pdf" takes 12 places and the ellipsis 1, leaving 20 -
    // 13 = 7 for "Contrat". With 13 places nothing is left for the head, and below that the tail
    // itself gives way: 6 places hold the ellipsis and "4.pdf".
    const Row rows[] = {
        {"Factura.pdf", 11, "Factura.pdf", "fits: unchanged, no ellipsis"},
        {"Contrato de alquiler firmado 2024.pdf", 20, "Contrat…ado 2024.pdf", "12-character tail, 7 of the head"},
        {"Contrato de alquiler firmado 2024.pdf", 13, "…ado 2024.pdf", "room for the tail alone"},
        {"Contrato de alquiler firmado 2024.pdf", 6, "…4.pdf", "the tail shrinks to what fits"},
        {"abcde", 4, "…cde", "five characters keep at most four"},
        {"abcdefghijklmnopqrst", 15, "ab…ijklmnopqrst", "the head fills the room beside a full tail"},
        {"abcde", 1, "…", "not even one character of tail"},
        {"abcdefghijklmnopq", 16, "abc…fghijklmnopq", "at least one character is left out"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(compactFilename(QString::fromUtf8(row.name), fitsCharacters(row.room)), QString::fromUtf8(row.shown))
            << row.why;
    }
}

TEST(CompactFilenameTest, NeverSplitsASurrogatePair) {
    // Ten emoji (two code units each) and ".pdf".
    QString name;
    for (int i = 0; i < 10; ++i) name += QString::fromUcs4(U"\U0001F600");
    name += QStringLiteral(".pdf");
    // The name has 14 characters, so every room from 1 to 13 forces a cut, and the cut moves
    // through the emoji one place at a time.
    for (int room = 1; room < 14; ++room) {
        const QString shown = compactFilename(name, fitsCharacters(room));
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // A high half must be followed at once by its low half. The pair is then skipped
            // together, so any low half the loop meets by itself is a stray one.
            if (shown[i].isHighSurrogate()) {
                ASSERT_TRUE(i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) << room;
                ++i;
            } else {
                ASSERT_FALSE(shown[i].isLowSurrogate()) << room;
            }
        }
        EXPECT_LE(shown.toUcs4().size(), std::max(room, 1));
    }
}

TEST(CompactFilenameTest, AskWithinTheTrialBudgetWithARealFont) {
    // The name is 8 + 280 + 10 = 298 characters long, and its last 12 are "xx final.pdf", the full
    // tail expected below.
    const QString name = QStringLiteral("Informe ") + QString(280, QLatin1Char('x')) + QStringLiteral(" final.pdf");
    QFont font;
    font.setPixelSize(15);
    const QFontMetricsF metrics(font);
    int trials = 0;
    // The predicate counts its own calls, because measuring text is the cost that the budget
    // limits.
    const QString shown = compactFilename(name, [&](const QString& text) {
        ++trials;
        return metrics.horizontalAdvance(text) <= 300;
    });
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Informe x")));
    EXPECT_TRUE(shown.endsWith(kEllipsis + QStringLiteral("xx final.pdf"))) << shown.toStdString();
    // The result must fit as a whole, ellipsis included, not just its head and tail measured
    // apart.
    EXPECT_LE(metrics.horizontalAdvance(shown), 300);
    // One whole-name trial, one tail trial, then a binary search over ~290 head lengths.
    EXPECT_LE(trials, 1 + 12 + 10);
    // The overload taking a font and a width must agree with the predicate form given the same
    // metrics and limit.
    EXPECT_EQ(compactFilename(name, font, 300), shown);
}

// Leaving out the parent gives nullopt, which marks a top-level folder; names are read as UTF-8 so
// that they can carry accents.
LibraryFolder folder(const char* id, const char* name, const char* parent = nullptr) {
    return LibraryFolder(QString::fromLatin1(id), QString::fromUtf8(name),
                         parent ? std::optional<QString>(QString::fromLatin1(parent)) : std::nullopt);
}

// Depth is written as two spaces per level in front of the name, so one list comparison checks
// both order and nesting.
QStringList pickerNames(const QList<LibraryFolder>& folders) {
    QStringList names;
    for (const FolderPickerRow& row : folderPickerRows(folders))
        names << QString(row.depth * 2, QLatin1Char(' ')) + row.folder.name();
    return names;
}

// The move dialog takes its own folder type, so id, name and parent are copied over first; the
// output has the same form as pickerNames, which lets the two trees be compared directly.
QStringList moveDialogNames(const QList<LibraryFolder>& folders) {
    QList<MoveDialogFolder> neutral;
    for (const LibraryFolder& f : folders) neutral.append({f.id(), f.name(), f.parentId()});
    QStringList names;
    for (const MoveDialogRow& row : orderedFolderTree(neutral))
        names << QString(row.depth * 2, QLatin1Char(' ')) + row.folder.name;
    return names;
}

// The same six folders go through both functions. Folding turns "Ábaco" into "abaco", which
// precedes "abeja", whereas unfolded "ábaco" follows it. In the loop "ciclo dos" sorts before
// "ciclo uno", so it becomes the root and the other its child; both come after "huérfano" although
// c precedes h.
TEST(FolderTreesTest, PickerAndMoveDialogOrderDifferently) {
    const QList<LibraryFolder> folders{
        folder("1", "abeja"), folder("2", "Ábaco"), folder("3", "hijo", "2"),
        folder("4", "huérfano", "missing"),            // parent not offered
        folder("5", "ciclo uno", "6"), folder("6", "ciclo dos", "5"),  // each other's parent
    };
    // The picker: lower-cased text, no folding ("á" sorts after "b"); no orphan, no loop.
    EXPECT_EQ(pickerNames(folders), (QStringList{QStringLiteral("abeja"), QString::fromUtf8("Ábaco"),
                                                 QStringLiteral("  hijo")}));
    // The move dialog: folded keys; the orphan as a root; the loop last, at depth 0.
    EXPECT_EQ(moveDialogNames(folders),
              (QStringList{QString::fromUtf8("Ábaco"), QStringLiteral("  hijo"), QStringLiteral("abeja"),
                           QString::fromUtf8("huérfano"), QStringLiteral("ciclo dos"), QStringLiteral("  ciclo uno")}));
}

// Each folder is the only child of the one before it, so the last of 3000 sits at depth 2999. A
// walk that used a call per level would risk the stack at such depths.
TEST(FolderTreesTest, DeepChainsAreWalkedWithoutRecursionLimits) {
    QList<LibraryFolder> chain{folder("0", "n0")};
    for (int i = 1; i < 3000; ++i)
        chain.append(LibraryFolder(QString::number(i), QStringLiteral("n%1").arg(i), QString::number(i - 1)));
    EXPECT_EQ(folderPickerRows(chain).size(), 3000);
    EXPECT_EQ(folderPickerRows(chain).back().depth, 2999);
    QList<MoveDialogFolder> neutral;
    for (const LibraryFolder& f : chain) neutral.append({f.id(), f.name(), f.parentId()});
    EXPECT_EQ(orderedFolderTree(neutral).back().depth, 2999);
}

// Every document gets the same instant for both times, so no expected order can come from dates.
LibraryDocument document(const char* id, const char* name, const char* folderId, bool favorite) {
    const DateTime when = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    return LibraryDocument(QString::fromLatin1(id), QString::fromLatin1(id), QString::fromUtf8(name), when, when, favorite,
                           folderId ? std::optional<QString>(QString::fromLatin1(folderId)) : std::nullopt);
}

QStringList names(const QList<LibraryDocument>& documents) {
    QStringList out;
    for (const LibraryDocument& d : documents) out << d.name();
    return out;
}

TEST(FolderBrowserViewTest, DerivesPathsFiltersAndOrder) {
    // The tree is A > B > C, with D beside A at the top.
    const QList<LibraryFolder> folders{folder("A", "Archivo"), folder("B", "Banco", "A"), folder("C", "Cuentas", "B"),
                                       folder("D", "Deportes")};
    // "a.pdf" (d6) stands before "A.pdf" (d5) so that the tie-break by id has to swap them; in
    // input order the check on the first id would fail.
    const QList<LibraryDocument> documents{
        document("d1", "Presentación.pdf", "C", false), document("d2", "exito.pdf", nullptr, false),
        document("d3", "Favorito suelto.pdf", nullptr, true), document("d4", "Banco favorito.pdf", "B", true),
        document("d6", "a.pdf", nullptr, false), document("d5", "A.pdf", nullptr, false)};

    // Inside C (child of B, child of A): A is not listed at the top, the path is A, B, C.
    FolderBrowserView inC = deriveFolderBrowserView(folders, documents, QStringLiteral("C"), QString(), false);
    ASSERT_TRUE(inC.current);
    EXPECT_EQ(inC.hiddenTopLevel, QStringLiteral("A"));
    // This must stop the test on a wrong size, because the next line indexes the path.
    ASSERT_EQ(inC.path.size(), 3);
    EXPECT_EQ(inC.path[0].id(), QStringLiteral("A"));
    // Only D remains, since A is the hidden one.
    EXPECT_EQ(inC.topLevel.size(), 1);
    EXPECT_EQ(names(inC.documents), QStringList{QString::fromUtf8("Presentación.pdf")});
    // A holds no document itself: the two are d1 in C and d4 in B, so the count goes down through
    // every level and includes favourites.
    EXPECT_EQ(inC.counts.value(QStringLiteral("A")), 2) << "subfolders count too";

    // The root without filter hides favourites without folder; equal names go by id.
    FolderBrowserView root = deriveFolderBrowserView(folders, documents, std::nullopt, QString(), false);
    EXPECT_EQ(names(root.documents), (QStringList{QStringLiteral("A.pdf"), QStringLiteral("a.pdf"),
                                                  QStringLiteral("exito.pdf")}));
    EXPECT_EQ(root.documents[0].id(), QStringLiteral("d5"));

    // The favourites filter lists favourites of every folder.
    FolderBrowserView favourites = deriveFolderBrowserView(folders, documents, QStringLiteral("C"), QString(), true);
    EXPECT_TRUE(favourites.filtering);
    // The filter keeps the path to C but lists no subfolders and hides no top-level folder.
    EXPECT_TRUE(favourites.path.size() == 3 && !favourites.hiddenTopLevel && favourites.subfolders.isEmpty());
    EXPECT_EQ(names(favourites.documents),
              (QStringList{QStringLiteral("Banco favorito.pdf"), QStringLiteral("Favorito suelto.pdf")}));

    // Search: folded, every folder, document names only.
    EXPECT_EQ(names(deriveFolderBrowserView(folders, documents, std::nullopt, QStringLiteral(" acion "), false).documents),
              QStringList{QString::fromUtf8("Presentación.pdf")});
    EXPECT_EQ(names(deriveFolderBrowserView(folders, documents, std::nullopt, QStringLiteral("ÉXITO"), false).documents),
              QStringList{QStringLiteral("exito.pdf")});
    // "Deportes" is the name of folder D and of no document, so the result is empty.
    EXPECT_TRUE(deriveFolderBrowserView(folders, documents, std::nullopt, QStringLiteral("Deportes"), false)
                    .documents.isEmpty());

    // A folder that went away leaves the view at the root.
    FolderBrowserView gone = deriveFolderBrowserView(folders, documents, QStringLiteral("Z"), QString(), false);
    EXPECT_TRUE(gone.folderGone);
    EXPECT_FALSE(gone.current);
}

}  // namespace
}  // namespace quorvel
