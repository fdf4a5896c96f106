/*
 * Checks how the page list a user types, counted from 1, becomes zero-based page indices, and
 * which failure each bad input raises. Valid text is compared as a list in typed order, while
 * refused text is compared by the exact Spanish message the user would see.
 */
#include "app/pdf/page_range_parser.h"

#include <gtest/gtest.h>

#include <variant>

#include "app/core/errors.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

const QString kEmpty = QStringLiteral("Escribe al menos un número de página.");
const QString kSyntax = QStringLiteral("Usa números separados por comas, por ejemplo 1,3-5.");
// The page count is part of this message, so it matches only calls that pass 5 pages.
const QString kRange5 = QStringLiteral("Elige páginas entre 1 y 5, en orden ascendente dentro de cada rango.");

TEST(PageRangeParser, ReadsPagesAndRangesOrRefusesWithTheUsersMessage) {
    struct Case {
        const char* text;
        // The alternative held picks the check: a list means the parse must succeed, a string
        // means it must throw FormatError with that message.
        std::variant<QList<int>, QString> expected;  // indices, or the format error's message
    };
    const Case cases[] = {
        {"3 - 5, 1", QList<int>{2, 3, 4, 0}},                 // spaces around the dash; input order kept
        {"3,1", QList<int>{2, 0}},
        {" 2 ", QList<int>{1}},
        {"1-1", QList<int>{0}},
        {"5", QList<int>{4}},
        {"0", kRange5},                                      // pages count from 1
        {"6", kRange5},
        {"4-2", kRange5},                                    // a range runs upwards
        {"2,1-3", QStringLiteral("La página 2 aparece más de una vez.")},
        {"1;2", kSyntax},
        {"1,,2", kSyntax},
        {"1,", kSyntax},
        {"1 2", kSyntax},                                    // white space only around the dash
        {"1-", kSyntax},
        {"-1", kSyntax},
        {"a", kSyntax},
        {"\xd9\xa1", kSyntax},                               // Arabic-Indic one: ASCII digits only
        {"   ", kEmpty},
        {"", kEmpty},
        {"2,9", kRange5},                                    // the first failure ends the parse
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The table holds raw UTF-8 bytes, which matters for the two-byte Arabic-Indic digit.
        const QString text = QString::fromUtf8(c.text);
        if (const auto* indices = std::get_if<QList<int>>(&c.expected)) {
            EXPECT_EQ(parsePageNumbers(text, 5), *indices);
            continue;
        }
        try {
            parsePageNumbers(text, 5);
            ADD_FAILURE() << "no failure";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), std::get<QString>(c.expected));
        }
    }
}

TEST(PageRangeParser, RefusesANonPositivePageCountAndNumbersPast64Bits) {
    try {
        // A bad page count is the caller's mistake, not the user's, so it raises ArgumentError
        // even though the text is valid.
        parsePageNumbers(QStringLiteral("1"), 0);
        ADD_FAILURE() << "no failure";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("pageCount"));
        EXPECT_EQ(e.message(), QStringLiteral("must be positive"));
    }
    try {
        // Twenty nines exceed even an unsigned 64-bit integer. The failure is still a FormatError,
        // but its message must differ from the usual three.
        parsePageNumbers(QStringLiteral("99999999999999999999"), 5);
        ADD_FAILURE() << "no failure";
    } catch (const FormatError& e) {
        for (const QString& known : {kEmpty, kSyntax, kRange5}) EXPECT_NE(e.message(), known);
    }
    // This end is the largest signed 64-bit value, so it fits the type but not the 5 pages. It has
    // to be refused before the range is expanded, since listing that many indices could not
    // finish.
    EXPECT_THROW(parsePageNumbers(QStringLiteral("1-9223372036854775807"), 5), FormatError);
}

}  // namespace
}  // namespace quorvel
