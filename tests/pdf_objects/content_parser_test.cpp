/*
 * Checks reading page content into operations, each an operator with the operands before it, and
 * writing operations back to bytes. ContentStreamParser is tested on whole texts, the cursor one
 * operation at a time, and the serializer both on its exact output and by parsing that output
 * again. Tables of input and expected text cover syntax, error messages with byte offsets, and the
 * search for the end of inline image data. The last tests repeat the round trip on real PDF files
 * and on a file that Ghostscript writes during the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"
#include "tests/support/content_compare.h"
#include "tests/support/qdf_content.h"
#include "tests/tools/probe_runner.h"

using namespace pdf;

namespace {

std::vector<ContentOperation> parseText(std::string_view text) {
    return ContentStreamParser::parse(ByteView(text));
}

// The operations' text forms joined by " | ".
std::string parsedText(std::string_view text) {
    std::string out;
    for (const ContentOperation& op : parseText(text)) {
        if (!out.empty()) out += " | ";
        out += op.toString();
    }
    return out;
}

// Gives the parser's message, or a fixed text when nothing was thrown, so that a row which parses
// by mistake fails its comparison. Exceptions of other types pass through and fail the test.
std::string failure(std::string_view text) {
    try {
        parseText(text);
    } catch (const CosParseException& e) {
        return e.what();
    }
    return "no failure";
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string serializedText(const std::vector<ContentOperation>& operations) {
    return textOf(ContentStreamSerializer::serialize(operations));
}

// The data of the one inline image in text.
std::string imageData(std::string_view text) {
    std::vector<ContentOperation> ops = parseText(text);
    for (const ContentOperation& op : ops) {
        // A BI operation holds its dictionary as operand 0 and the raw data as operand 1. at()
        // throws if the data is missing.
        if (op.operatorName() == "BI") return textOf(op.operands().at(1).asString()->bytes());
    }
    return "no image";
}

}  // namespace

TEST(ContentStreamParser, ReadsOperations) {
    struct Row {
        const char* input;
        const char* expected;
        const char* about;
    };
    // The expected column is the text form of the operations, which normalizes numbers: -.5
    // becomes -0.5 and +3 becomes 3. Strings appear without escapes, so "(x)y)" is fit for
    // comparing but not for parsing again.
    const Row rows[] = {
        {"", "", "empty content"},
        {"  % only a comment\r\n \t\n", "", "white space and comments"},
        {"1 2", "", "operands without an operator are dropped"},
        {"q 1 2 foo Q", "q | 1 2 foo | Q", "any word is an operator"},
        {"/F1 12 Tf 1.5 -.5 +3 Td", "/F1 12 Tf | 1.5 -0.5 3 Td", "names, integers, reals"},
        {"true false null sh", "true false null sh", "constants as operands"},
        {"1 true /N 2.0 xx", "1 true /N 2.0 xx", "numbers before an object keep their order"},
        {"[1 2 foo 3] TJ", "[1 2 3] TJ", "junk words inside arrays are skipped"},
        {"[(a) -250 [/x true null]] TJ", "[(a) -250 [/x true null]] TJ", "nested arrays"},
        {"[1 2", "", "an open array closes at the end and is dropped with its operation"},
        {"/P << /MCID 3 /A [1] >> BDC EMC", "/P << /MCID 3 /A [1] >> BDC | EMC", "dictionary operands"},
        {"<< /A 1 /B 2 /A 3 >> x", "<< /A 3 /B 2 >> x", "a repeated key replaces the value in place"},
        {"BX 1 EX { }", "BX | 1 EX | { | }", "compatibility operators and braces"},
        {"<48656C6C6F> Tj (x\\)y) Tj", "(Hello) Tj | (x)y) Tj", "hex and literal strings"},
        {"1 0 0 1 0 0 cmfoo", "1 0 0 1 0 0 cmfoo", "a long operator"},
        {"9007199254740993 x", "9007199254740993 x", "an integer beyond 2^53"},
        {"1 2 3 4 5 6 7 8 9 10 sc", "1 2 3 4 5 6 7 8 9 10 sc", "more numbers than the inline capacity"},
    };
    for (const Row& row : rows) EXPECT_EQ(parsedText(row.input), row.expected) << row.about;
}

TEST(ContentStreamParser, RefusesBrokenStructure) {
    struct Row {
        std::string input;
        std::string expected;
        const char* about;
    };
    // One bracket more than allowed. With a limit of 512, brackets 0 to 511 are accepted and the
    // one at byte 512 is refused, which is the offset expected below.
    const std::string deep(ContentOperationCursor::kMaxNesting + 1, '[');
    // The offset names the offending token where there is one. For a dictionary left open it is
    // the end of the input, so "<< /A 1" reports 7, its length, while an open string reports its
    // first byte. Inline image data without an end reports where the data begins, byte 11 in "BI
    // /W 1 ID abcEI".
    const Row rows[] = {
        {"<< 1 2 >> x", "CosParseException at byte 3: expected name as dictionary key, found CosToken(integer 1 @3)",
         "a number as a key"},
        {"[<< /A 1 ]>> x",
         "CosParseException at byte 9: expected name as dictionary key, found CosToken(arrayClose @9)",
         "] inside a dictionary"},
        {"1 ] x", "CosParseException at byte 2: unexpected token CosToken(arrayClose @2)", "a stray ]"},
        {">> x", "CosParseException at byte 0: unexpected token CosToken(dictClose @0)", "a stray >>"},
        {"[1 >> 2] x", "CosParseException at byte 3: unexpected token CosToken(dictClose @3)", ">> inside an array"},
        {"<< /A foo >> x", "CosParseException at byte 6: unexpected keyword \"foo\"", "a word as a value"},
        {"<< /A", "CosParseException at byte 5: unexpected end of input", "a value missing at the end"},
        {"<< /A 1", "CosParseException at byte 7: unterminated dictionary", "an open dictionary"},
        {"<< /A [1 2", "CosParseException at byte 10: unterminated dictionary",
         "an array closed by the end inside a dictionary"},
        {"(abc", "CosParseException at byte 0: unterminated string", "lexer failures pass through"},
        {"1.2.3 x", "CosParseException at byte 0: malformed number \"1.2.3\"", "a malformed number"},
        {"BI /W 1", "CosParseException at byte 7: unterminated inline image", "an inline image dictionary left open"},
        {"BI 1 ID x EI", "CosParseException at byte 3: expected name in inline image dictionary, found "
                         "CosToken(integer 1 @3)",
         "a number as an inline image key"},
        {"BI /W", "CosParseException at byte 5: unexpected end of input", "an inline image key without value"},
        {"BI /W 1 ID abcEI", "CosParseException at byte 11: unterminated inline image data", "no delimited EI"},
        {deep + " x", "CosParseException at byte 512: nesting deeper than 512 levels", "deep arrays"},
    };
    for (const Row& row : rows) EXPECT_EQ(failure(row.input), row.expected) << row.about;
    // Deep dictionaries too, and without exhausting the stack.
    std::string dicts;
    // Far beyond the limit, so the parser has to stop at the nesting check and not after
    // descending through all 100000 levels.
    for (int i = 0; i < 100000; ++i) dicts += "<</A ";
    EXPECT_NE(failure(dicts).find("nesting deeper than 512 levels"), std::string::npos);
}

TEST(ContentOperationCursor, NumbersStayUnboxedUntilAsked) {
    // The view refers to a string literal, which lives as long as the program, so the cursor can
    // go on reading from it in later statements.
    auto cursor = ContentStreamParser::cursor(ByteView(std::string_view("1 -2.5 9007199254740993 cm /F1 9 Tf")));
    // nextOperator moves to the next operation and names its operator; takeOperation then hands
    // out that operation. ASSERT stops the test here, since the checks below make no sense for
    // another operation.
    ASSERT_EQ(cursor.nextOperator(), "cm");
    ContentOperation cm = cursor.takeOperation();
    ASSERT_TRUE(cm.numbers().has_value());
    const auto numbers = *cm.numbers();
    // The size must be certain before the elements are indexed.
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[0], ContentNumber::integer(1));
    EXPECT_EQ(numbers[1], ContentNumber::real(-2.5));
    // 2^53 + 1 has no double; it survives as an integer in both forms.
    EXPECT_EQ(numbers[2].integerValue(), 9007199254740993);
    const auto& operands = cm.operands();
    ASSERT_EQ(operands.size(), 3u);
    EXPECT_EQ(operands[0].asInteger(), 1);
    EXPECT_EQ(operands[1].asReal(), -2.5);
    // Going through a double would round this value to 9007199254740992, so the exact comparison
    // shows that no such detour was taken.
    EXPECT_EQ(operands[2].asInteger(), 9007199254740993);
    EXPECT_TRUE(cm.numbers().has_value()) << "reading operands keeps the numbers";

    ASSERT_EQ(cursor.nextOperator(), "Tf");
    ContentOperation tf = cursor.takeOperation();
    EXPECT_FALSE(tf.numbers().has_value()) << "an operation with a name holds objects";
    EXPECT_EQ(tf.toString(), "/F1 9 Tf");
    // Two takes give two operations with the same content.
    EXPECT_EQ(pdftest::operationsDifference({tf}, {cursor.takeOperation()}), "");

    EXPECT_FALSE(cursor.nextOperator().has_value());
    EXPECT_FALSE(cursor.nextOperator().has_value()) << "the end stays the end";
    // With no current operation left there is nothing to take, so this is an error and not an
    // empty operation.
    EXPECT_THROW(cursor.takeOperation(), std::logic_error);
}

TEST(ContentOperationCursor, InlineImageIsOneOperation) {
    // Two samples of 8 bits in one row make two data bytes. The blank after ID and the line break
    // before EI are separators and belong to neither.
    const std::string_view text = "1 2 BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02\nEI 0.5 g";
    auto cursor = ContentStreamParser::cursor(ByteView(text));
    ASSERT_EQ(cursor.nextOperator(), "BI");
    ContentOperation image = cursor.takeOperation();
    // Operands before BI are dropped; abbreviated keys stay as written.
    ASSERT_EQ(image.operands().size(), 2u);
    EXPECT_EQ(image.operands()[0].toString(), "<< /W 2 /H 1 /BPC 8 /CS /G >>");
    EXPECT_EQ(textOf(image.operands()[1].asString()->bytes()), "\x01\x02");
    // The data is a plain byte string, not one marked for writing in hex.
    EXPECT_FALSE(image.operands()[1].asString()->isHex());
    ASSERT_EQ(cursor.nextOperator(), "g") << "reading goes on after EI";
    EXPECT_EQ(cursor.takeOperation().toString(), "0.5 g");
}

TEST(ContentOperationCursor, InlineImageDataEnd) {
    struct Row {
        std::string input;
        std::string data;
        const char* about;
    };
    using namespace std::string_literals;
    // The end is found by scanning, not computed from the dictionary: /W 1 stands beside nine
    // bytes of data in the first row. EI counts when white space or the data start comes before it
    // and white space or the end of input after it. The suffix s keeps strings with a NUL whole,
    // where a plain literal would end at that byte. For DCT data the search looks for the marker
    // FF D9 first, and only white space may lie between it and EI; otherwise the ordinary search
    // decides.
    const Row rows[] = {
        {"BI /W 1 ID aEIb cEId\nEI", "aEIb cEId", "EI inside other bytes does not end the data"},
        {"BI /W 1 ID x\tEI\x01 y\nEI", "x\tEI\x01 y", "EI needs white space after it too"},
        {"BI /W 1 ID A\0 \nEI"s, "A\0 "s, "trailing 0x00 and 0x20 samples are kept"},
        {"BI /W 1 ID A\r\nEI", "A", "one CR LF before EI is dropped"},
        {"BI /W 1 ID A\n\nEI", "A\n", "only one end of line is dropped"},
        {"BI /W 1 ID A\r EI", "A\r", "one blank is dropped"},
        {"BI /W 1 ID A\0EI"s, "A\0"s, "a NUL before EI delimits it and stays data"},
        {"BI /W 0 ID EI", "", "EI right at the data start"},
        {"BI /W 1 ID\r\nxy\nEI", "xy", "CR LF after ID is one separator"},
        {"BI /W 1 ID\n\nxy\nEI", "\nxy", "one separator after ID, the next byte is data"},
        {"BI /W 1 ID x EI", "x", "EI at the very end of the data"},
        {"BI /F /DCT ID \xFF\xD8 EI \xFF\xD9\nEI", "\xFF\xD8 EI \xFF\xD9", "a DCT image ends after its end marker"},
        {"BI /Filter [/AHx /DCTDecode] ID \xFF\xD8 EI \xFF\xD9 \n EI", "\xFF\xD8 EI \xFF\xD9 \n",
         "a DCT filter inside an array"},
        {"BI /F /DCT ID \xFF\xD8 EI \xFF\xD9x EI", "\xFF\xD8", "without EI after the marker the first EI counts"},
        {"BI /W 1 ID \xFF\xD8 EI \xFF\xD9\nEI", "\xFF\xD8", "other filters do not look for the marker"},
    };
    for (const Row& row : rows) EXPECT_EQ(imageData(row.input), row.data) << row.about;
}

TEST(ContentStreamSerializer, WritesOperations) {
    // The rows cover both real formats and both string forms. 4e-7 rounds to zero at six decimals
    // and is written as 0, 1/3 becomes 0.333333, and -2.0 keeps its point. The flag true on the
    // last string asks for hex, giving <01FF>, while the literal string has its parenthesis
    // escaped.
    const std::vector<ContentOperation> built = {
        ContentOperation("Tf", {CosName("F1"), CosInteger{12}}),
        ContentOperation("q", {}),
        ContentOperation("cm", {CosReal{4e-7}, CosInteger{0}, CosInteger{0}, CosReal{1.0 / 3}, CosReal{0.5},
                                CosReal{-2.0}}),
        ContentOperation("TJ", {CosArray({CosString(bytesOf("a(b")), CosReal{-0.25}})}),
        ContentOperation("Tj", {CosString(bytesOf("\x01\xff"), true)}),
    };
    // Operations that callers build use the compact six-decimal reals.
    EXPECT_EQ(serializedText(built),
              "/F1 12 Tf\nq\n0 0 0 0.333333 0.5 -2.0 cm\n[(a\\(b) -0.25] TJ\n<01FF> Tj\n");
}

TEST(ContentStreamSerializer, UnchangedOperationsKeepTheirPrecision) {
    // Operations read from content keep every digit they had, in numbers and in objects.
    const std::string_view text = "0.0000004 0 0 0.0000004 0 0 cm\n[0.0000004 (x)] TJ\n1.000000001 0.1 rg\n";
    EXPECT_EQ(serializedText(parseText(text)), text);
}

TEST(ContentStreamSerializer, WritesInlineImages) {
    CosDictionary dictionary;
    dictionary.set("W", CosInteger{2});
    // The blank in the key and the one in the value must both come out as #20, or each name would
    // end early when read back.
    dictionary.set("A B", CosName("x y"));
    ContentOperation image("BI", {dictionary, CosString(Bytes{0x00, 0x20})});
    Bytes out;
    ContentStreamSerializer::writeOperation(image, out);
    // Keys are escaped like every other name.
    using namespace std::string_literals;
    // One line break after ID and one before EI frame the data. The reader drops exactly these, so
    // the trailing 0x20 survives. The suffix s is needed because the expected text contains a NUL.
    EXPECT_EQ(textOf(out), "BI /W 2 /A#20B /x#20y ID\n\x00\x20\nEI\n"s);

    // Data of any last byte reads back whole.
    for (std::string data : {"", "\r", "\n", " ", "\t", "x\r", "\r\n", "x\r\n", "E", "\r\r"}) {
        // Data ending in CR is the hard case: CR LF before EI is dropped as one line end, so
        // simply adding LF after such data would lose its last byte. The Q that follows shows that
        // reading resumes at the right place after the image.
        std::vector<ContentOperation> ops = {ContentOperation("BI", {CosDictionary(), CosString(bytesOf(data))}),
                                             ContentOperation("Q", {})};
        std::vector<ContentOperation> again = ContentStreamParser::parse(ContentStreamSerializer::serialize(ops));
        EXPECT_EQ(pdftest::operationsDifference(ops, again), "") << "data of " << data.size() << " bytes";
    }
}

TEST(ContentStreamSerializer, RefusesInlineImageWithoutData) {
    // No operands at all, a dictionary without data, and both parts in the wrong order.
    for (const ContentOperation& bad :
         {ContentOperation("BI", {}), ContentOperation("BI", {CosDictionary()}),
          ContentOperation("BI", {CosString(Bytes{}), CosDictionary()})}) {
        Bytes out;
        try {
            ContentStreamSerializer::writeOperation(bad, out);
            ADD_FAILURE() << "accepted " << bad.toString();
        } catch (const CosArgumentError& e) {
            // The error carries the argument's name, the message and the text form of the refused
            // operation, and each is checked on its own.
            EXPECT_EQ(e.name(), "operation");
            EXPECT_EQ(e.message(), "BI operation must contain a dictionary and raw image data");
            EXPECT_EQ(e.value(), bad.toString());
        }
    }
}

TEST(ContentStreamSerializer, SyntaxEdgesSurviveARoundTrip) {
    // Gathers spellings that are easily lost: escaped and high bytes in names, escapes in strings,
    // empty containers, a negative zero. The last integer is the lowest 64-bit value, whose
    // magnitude does not fit the signed type, so reading the digits first and negating afterwards
    // would overflow.
    const std::string_view text =
        "/N#20a#28 <00ff> (\\r\\n\\\\\\() << /K [null true -0.0 .5] /D << >> >> BDC\n"
        "[] 0 d BX /a#2Fb\xE9 1 EX 123456789012345678 -9223372036854775808 x\n";
    std::vector<ContentOperation> ops = parseText(text);
    std::vector<ContentOperation> again = ContentStreamParser::parse(ContentStreamSerializer::serialize(ops));
    // Operations are compared, not text, because the writer may spell the same value differently,
    // as with .5.
    EXPECT_EQ(pdftest::operationsDifference(ops, again), "");
}

// For every page of a few real files: parse, write, parse again, and the
// operations are the same.
TEST(ContentStreamParser, RealPagesSurviveARoundTrip) {
    const std::vector<std::string> files = {
        "/usr/share/R/doc/manual/R-FAQ.pdf",
        "/usr/share/doc/octave/refcard-a4.pdf",
        "/usr/share/R/doc/manual/R-data.pdf",
    };
    std::size_t streams = 0, operations = 0;
    for (const std::string& file : files) {
        // Skipping ends the whole test at the first missing file, so the counts at the end are
        // reached only when all three were read.
        if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is missing: run scripts/setup.sh";
        std::vector<pdftest::PageContent> contents = pdftest::qdfPageContents(file);
        ASSERT_FALSE(contents.empty()) << "qpdf gave no content for " << file;
        for (const pdftest::PageContent& content : contents) {
            std::vector<ContentOperation> ops = ContentStreamParser::parse(content.bytes);
            operations += ops.size();
            Bytes written = ContentStreamSerializer::serialize(ops);
            // Parsing the written bytes is what shows a loss; the two lists must agree in full for
            // each page.
            std::vector<ContentOperation> again = ContentStreamParser::parse(written);
            ASSERT_EQ(pdftest::operationsDifference(ops, again), "") << file << " page " << content.page;
            ++streams;
        }
    }
    // Lower bounds, so that the test cannot pass after reading next to nothing.
    EXPECT_GT(streams, 90u);
    EXPECT_GT(operations, 10000u);
}

// Inline images as another writer (Ghostscript) lays them out: samples that hold
// "EI" between other bytes and that end in 0x0D 0x20 must come back whole.
TEST(ContentStreamParser, RealInlineImagesKeepEverySample) {
    const std::string ps = tempPath("inline.ps");
    const std::string pdfFile = tempPath("inline.pdf");
    {
        // The enclosing block closes the file before gs reads it.
        std::ofstream out(ps);
        // Each image is 4 by 4 samples of 8 bits, so 16 bytes or 32 hex digits. In the first, 20
        // 45 49 ff has a blank before EI but no white space after it, and 41 45 49 00 has a NUL
        // after it but a letter before it, so neither may end the data. The second ends in 0a 00,
        // which must not be trimmed as a line end.
        out << "%!PS\n100 100 translate 50 50 scale\n"
               "4 4 8 [4 0 0 4 0 0] {<00204549ff0d0a0041454900410a0d20>} image\n"
               "0 1.5 translate\n"
               "4 4 8 [4 0 0 4 0 0] {<00112233445566778899aabbccdd0a00>} image\nshowpage\n";
    }
    const std::string command =
        "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dCompressPages=false -o '" + pdfFile + "' '" + ps + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<pdftest::PageContent> contents = pdftest::qdfPageContents(pdfFile);
    // One showpage gives one page.
    ASSERT_EQ(contents.size(), 1u);
    std::vector<ContentOperation> ops = ContentStreamParser::parse(contents[0].bytes);
    std::vector<Bytes> images;
    for (const ContentOperation& op : ops)
        if (op.operatorName() == "BI") images.push_back(op.operands().at(1).asString()->bytes());
    // Both images have to arrive as inline images; otherwise the byte comparisons below would have
    // nothing to work on.
    ASSERT_EQ(images.size(), 2u);
    // The same bytes as the hex digits in the PostScript above, including the final CR and blank
    // that come right before the writer's own separator.
    EXPECT_EQ(images[0], (Bytes{0x00, 0x20, 0x45, 0x49, 0xff, 0x0d, 0x0a, 0x00, 0x41, 0x45, 0x49, 0x00, 0x41, 0x0a,
                                0x0d, 0x20}));
    EXPECT_EQ(images[1], (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                                0x0a, 0x00}));
    std::vector<ContentOperation> again = ContentStreamParser::parse(ContentStreamSerializer::serialize(ops));
    EXPECT_EQ(pdftest::operationsDifference(ops, again), "");
}
