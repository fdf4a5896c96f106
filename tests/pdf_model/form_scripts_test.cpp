/*
 * Feeds the JavaScript text of form field actions to parsePdfFieldScript together with the trigger
 * it is stored under, and checks which record class comes back and what it holds. A text that is
 * not recognised is expected to yield PdfUnsupportedFieldScript, not null, so the tables mix
 * accepted and refused inputs. One test goes a layer lower, to the raw arguments of _parseCall;
 * another goes a layer higher, wrapping parsed scripts in PdfFieldScripts and checking the
 * displayed text. Each test builds its own input, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <typeindex>

#include "pdf_model/form_scripts.h"
#include "pdf_objects/objects.h"

namespace pdf {
namespace {

using Trigger = PdfFieldScriptTrigger;

// Dereferences the script without a null check, so a caller that is not sure of its result asserts
// on it first, as the table test below does.
std::type_index kindOf(const PdfFieldScriptPtr& script) {
    // typeid must see the object, not the smart pointer, to give the class made at run time.
    // Naming it first keeps the operand of typeid a plain reference with no call inside.
    const auto& object = *script;
    return std::type_index(typeid(object));
}

// std::type_info cannot be copied, but the std::type_index around it can, so the expected class
// fits into a table row. The comparison is exact: a class derived from the expected one would not
// match, as it would with a dynamic_cast.
template <typename T>
std::type_index kind() {
    return std::type_index(typeid(T));
}

// The class depends on both the text and the trigger: the same AFNumber_Keystroke call is refused
// under format and accepted under keystroke. A new function therefore needs a row under its own
// trigger and one under a wrong trigger.
TEST(FieldScripts, RecognisesScriptsByTrigger) {
    struct Row {
        std::u16string_view script;
        Trigger trigger;
        std::type_index expected;
        const char* why;
    };
    // Many rows come in pairs on both sides of a limit. AFTime_Format(3) is accepted and 4
    // refused; three arguments of AFRange_Validate are refused and four accepted; one trailing
    // semicolon passes and two do not. A fractional index is cut before its range is checked, so
    // 2.9 counts as 2. Keep both halves of a pair when a limit moves, or the rule is tested from
    // one side alone.
    const Row rows[] = {
        {u"AFNumber_Format(2, 0, 0, 0, '$', true);", Trigger::format, kind<PdfNumberFormatScript>(), "number format"},
        {u"AFNumber_Format()", Trigger::format, kind<PdfUnsupportedFieldScript>(), "no argument"},
        {u"AFDate_Format(14)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "date index out of range"},
        {u"AFDate_Format(2.9)", Trigger::format, kind<PdfDateFormatScript>(), "index truncated"},
        {u"AFNumber_Keystroke(2, 0, 0, 0, '', true)", Trigger::format, kind<PdfUnsupportedFieldScript>(),
         "a keystroke function under the format key"},
        {u"AFNumber_Keystroke(2, 0, 0, 0, '', true)", Trigger::keystroke, kind<PdfNumberKeystrokeScript>(),
         "under its own key"},
        {u"AFNumber_Format(2,0,0,0,'',true); AFNumber_Keystroke(2,0,0,0,'',true)", Trigger::format,
         kind<PdfUnsupportedFieldScript>(), "two calls"},
        {u"AFNumber_Format(2);;", Trigger::format, kind<PdfUnsupportedFieldScript>(), "two semicolons"},
        {u"/* generated */ AFPercent_Format(2, 0) // end", Trigger::format, kind<PdfPercentFormatScript>(),
         "comments around the call"},
        {u"AFPercent_Format(\r\n  2,\n  0\n);\n", Trigger::format, kind<PdfPercentFormatScript>(),
         "a call over several lines"},
        {u"AFSimple_Calculate('sum', new Array('A', 'B'))", Trigger::calculate, kind<PdfSimpleCalculateScript>(),
         "operation compared in upper case"},
        {u"AFSimple_Calculate('SUM')", Trigger::calculate, kind<PdfUnsupportedFieldScript>(), "one argument"},
        {u"AFSimple_Calculate('TOTAL', 'A,B')", Trigger::calculate, kind<PdfUnsupportedFieldScript>(),
         "unknown operation"},
        {u"AFRange_Validate(true, 0, true)", Trigger::validate, kind<PdfUnsupportedFieldScript>(), "three arguments"},
        {u"AFRange_Validate(true, 0, true, 100)", Trigger::validate, kind<PdfRangeValidateScript>(), "four"},
        {u"var x = BVCALC A + B EVCALC", Trigger::calculate, kind<PdfSimplifiedCalculateScript>(),
         "simplified notation"},
        {u"BVCALC A + B EVCALC", Trigger::format, kind<PdfUnsupportedFieldScript>(), "notation under format"},
        {u"BVCALC A + EVCALC", Trigger::calculate, kind<PdfUnsupportedFieldScript>(), "missing term"},
        {u"BVCALC EVCALC", Trigger::calculate, kind<PdfUnsupportedFieldScript>(), "blank expression"},
        {u"BVCALC (Price\\ Each * -Qty) / 2 + +1e5 EVCALC junk", Trigger::calculate,
         kind<PdfSimplifiedCalculateScript>(), "escapes, unary signs, parentheses"},
        {u"BVCALC (A + B EVCALC", Trigger::calculate, kind<PdfUnsupportedFieldScript>(), "unclosed parenthesis"},
        {u"BVCALC A + B", Trigger::calculate, kind<PdfUnsupportedFieldScript>(), "no EVCALC: read as a call"},
        {u"AFDate_FormatEx('\\u00e9')", Trigger::format, kind<PdfDateFormatScript>(), "unicode escape"},
        {u"AFDate_FormatEx('\\uZZZZ')", Trigger::format, kind<PdfUnsupportedFieldScript>(), "bad unicode escape"},
        {u"AFDate_FormatEx('')", Trigger::format, kind<PdfUnsupportedFieldScript>(), "empty date format"},
        {u"AFDate_KeystrokeEx(\"mm/dd\")", Trigger::keystroke, kind<PdfDateKeystrokeScript>(), "date keystroke"},
        {u"AFTime_Format(3)", Trigger::format, kind<PdfDateFormatScript>(), "time format"},
        {u"AFTime_Format(4)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "time index out of range"},
        {u"AFTime_Keystroke(1)", Trigger::keystroke, kind<PdfDateKeystrokeScript>(), "time keystroke"},
        {u"AFDate_Keystroke(0)", Trigger::keystroke, kind<PdfDateKeystrokeScript>(), "date keystroke by index"},
        {u"AFSpecial_Format(2)", Trigger::format, kind<PdfSpecialFormatScript>(), "special format"},
        {u"AFSpecial_Format(-1)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "negative index"},
        {u"AFSpecial_Keystroke(0)", Trigger::keystroke, kind<PdfSpecialKeystrokeScript>(), "special keystroke"},
        {u"AFSpecial_KeystrokeEx('999')", Trigger::keystroke, kind<PdfSpecialKeystrokeScript>(), "mask keystroke"},
        {u"AFPercent_Keystroke(2, 0)", Trigger::keystroke, kind<PdfPercentKeystrokeScript>(), "percent keystroke"},
        {u"this.AFNumber_Format(2)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "qualified name"},
        {u"afnumber_format(2)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "names compare with case"},
        {u"AFNumber_Format(2,)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "trailing comma"},
        {u"AFNumber_Format([1,], 2)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "trailing comma in list"},
        {u"AFNumber_Format(x)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "a variable"},
        {u"AFNumber_Format(null, undefined, [1, [2]], Array(3))", Trigger::format, kind<PdfNumberFormatScript>(),
         "null, lists"},
        {u"AFNumber_Format('unclosed)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "unclosed string"},
        {u"AFNumber_Format(2) /* unclosed comment", Trigger::format, kind<PdfNumberFormatScript>(),
         "a block comment runs to the end"},
        {u"x = AFNumber_Format(2)", Trigger::format, kind<PdfUnsupportedFieldScript>(), "assignment"},
        {u" \t\u3000", Trigger::format, kind<PdfUnsupportedFieldScript>(), "blank"},
        {u"\u00a0AFNumber_Format(2)\u00a0", Trigger::format, kind<PdfNumberFormatScript>(), "no-break spaces"},
    };
    for (const Row& row : rows) {
        const PdfFieldScriptPtr script = parsePdfFieldScript(row.script, row.trigger);
        // Must stop the test here, since kindOf on the next line dereferences the pointer.
        ASSERT_NE(script, nullptr) << row.why;
        EXPECT_EQ(kindOf(script), row.expected) << row.why << ": " << toUtf8(row.script);
        // Holds for refused texts too: an unsupported script still remembers the trigger it was
        // read under.
        EXPECT_EQ(script->trigger(), row.trigger) << row.why;
    }
}

// Arguments are converted loosely, in the manner of JavaScript, and then brought into range, so
// odd arguments lead to a usable style and not to an unsupported script.
TEST(FieldScripts, NumberFormatArguments) {
    struct Row {
        std::u16string_view script;
        PdfNumberStyle style;
    };
    // The second row shows the limits: 25 becomes 20, 7 becomes 4, -1 becomes 0, and the two
    // missing arguments become an empty text and true. In the sixth, -2.5 is cut and then raised
    // to 0. Where a number cannot be read or is not finite the default stands: 'x' gives 2 for the
    // first argument, while 1e400 and 'Infinity' give 0 for the second and third. As a flag, 0 and
    // 'false' are false, but '2' and 'NaN' are true.
    const Row rows[] = {
        {u"AFNumber_Format(2, 0, 0, 0, '$', true);", {2, 0, 0, u"$", true}},
        {u"AFNumber_Format(25, 7, -1)", {20, 4, 0, u"", true}},
        {u"AFNumber_Format('3')", {3, 0, 0, u"", true}},
        {u"AFNumber_Format(3.9)", {3, 0, 0, u"", true}},
        {u"AFNumber_Format(true)", {1, 0, 0, u"", true}},
        {u"AFNumber_Format(-2.5, '1', 2, 0, ' kr', false)", {0, 1, 2, u" kr", false}},
        {u"AFNumber_Format(2, 0, 0, 0, 5, 'false')", {2, 0, 0, u"5", false}},
        {u"AFNumber_Format(2, 0, 0, 0, 1.5e-7, '2')", {2, 0, 0, u"1.5e-7", true}},
        {u"AFNumber_Format(2, 0, 0, 0, '\\u20ac ', 0)", {2, 0, 0, u"\u20ac ", false}},
        {u"AFNumber_Format(' 4 ', null, [3])", {4, 0, 0, u"", true}},
        {u"AFNumber_Format('x', 1e400, 'Infinity', 0, -0)", {2, 0, 0, u"0", true}},
        {u"AFNumber_Format(2, 0, 0, 0, '$', 'NaN')", {2, 0, 0, u"$", true}},
    };
    for (const Row& row : rows) {
        const auto script = parsePdfFieldScript(row.script, Trigger::format);
        // The pointer looks into the object that script owns, so script has to stay in scope until
        // the style has been compared.
        const auto* number = dynamic_cast<const PdfNumberFormatScript*>(script.get());
        ASSERT_NE(number, nullptr) << toUtf8(row.script);
        EXPECT_EQ(number->style(), row.style) << toUtf8(row.script);
    }
}

// Checks the values held by the other format records: 30 decimals are cut to 20, a separator style
// of -2 is raised to 0, and the number 1 counts as true.
TEST(FieldScripts, PercentDateAndSpecialRecords) {
    const auto percent = parsePdfFieldScript(u"AFPercent_Format(30, -2, 1)", Trigger::format);
    const auto* p = dynamic_cast<const PdfPercentFormatScript*>(percent.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->decimals(), 20);
    EXPECT_EQ(p->separatorStyle(), 0);
    EXPECT_TRUE(p->percentPrepend());

    struct DateRow {
        std::u16string_view script;
        std::u16string_view format;
    };
    // An index picks a fixed pattern, and the string '2' picks the same one as the number 2. The
    // Ex functions take the pattern itself, so AFDate_FormatEx(12) means the text "12" and not
    // pattern 12. Backslashes are unescaped twice: the C++ literal gives the script HH\\:MM, whose
    // own string is HH\:MM.
    const DateRow dates[] = {
        {u"AFDate_Format(0)", u"m/d"},           {u"AFDate_Format(1)", u"m/d/yy"},
        {u"AFDate_Format(2)", u"mm/dd/yy"},      {u"AFDate_Format(3)", u"mm/yy"},
        {u"AFDate_Format(4)", u"d-mmm"},         {u"AFDate_Format(5)", u"d-mmm-yy"},
        {u"AFDate_Format(6)", u"dd-mmm-yy"},     {u"AFDate_Format(7)", u"yy-mm-dd"},
        {u"AFDate_Format(8)", u"mmm-yy"},        {u"AFDate_Format(9)", u"mmmm-yy"},
        {u"AFDate_Format(10)", u"mmm d, yyyy"},  {u"AFDate_Format(11)", u"mmmm d, yyyy"},
        {u"AFDate_Format(12)", u"m/d/yy h:MM tt"}, {u"AFDate_Format(13)", u"m/d/yy HH:MM"},
        {u"AFTime_Format(0)", u"HH:MM"},         {u"AFTime_Format(1)", u"h:MM tt"},
        {u"AFTime_Format(2)", u"HH:MM:ss"},      {u"AFTime_Format(3)", u"h:MM:ss tt"},
        {u"AFDate_Format('2')", u"mm/dd/yy"},    {u"AFTime_FormatEx(\"HH\\\\:MM\")", u"HH\\:MM"},
        {u"AFDate_FormatEx('\\u00e9')", u"\u00e9"}, {u"AFDate_FormatEx(12)", u"12"},
    };
    for (const DateRow& row : dates) {
        const auto script = parsePdfFieldScript(row.script, Trigger::format);
        // Date and time functions share one record class, so a single cast serves the whole table.
        const auto* date = dynamic_cast<const PdfDateFormatScript*>(script.get());
        ASSERT_NE(date, nullptr) << toUtf8(row.script);
        EXPECT_EQ(date->dateFormat(), row.format) << toUtf8(row.script);
    }

    const auto special = parsePdfFieldScript(u"AFSpecial_Format(3.7)", Trigger::format);
    const auto* s = dynamic_cast<const PdfSpecialFormatScript*>(special.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->specialFormat(), 3);
}

TEST(FieldScripts, DisplayUsesTheFormatMember) {
    // A fixed clock keeps the results independent of the day and time at which the tests run.
    const PdfLocalClock clock = [] { return PdfLocalDateTime{2024, 6, 15, 10, 20, 30}; };
    // The format script is the second constructor argument. For -1234.5, two decimals and
    // separator style 0 give 1,234.50, and the third argument, 3, replaces the minus sign with
    // parentheses and adds the red colour 0xFF0000.
    const PdfFieldScripts number(nullptr, parsePdfFieldScript(u"AFNumber_Format(2, 0, 3, 0, '$', true)", Trigger::format),
                                 nullptr, nullptr);
    EXPECT_EQ(number.display(u"-1234.5", clock), PdfFieldDisplay(u"($1,234.50)", 0xFF0000));
    const PdfFieldScripts date(nullptr, parsePdfFieldScript(u"AFDate_FormatEx('mm/dd/yyyy')", Trigger::format),
                               nullptr, nullptr);
    EXPECT_EQ(date.display(u"3/5/2024", clock), PdfFieldDisplay(u"03/05/2024"));
    const PdfFieldScripts special(nullptr, parsePdfFieldScript(u"AFSpecial_Format(0)", Trigger::format), nullptr,
                                  nullptr);
    EXPECT_EQ(special.display(u"123456789"), PdfFieldDisplay(u"12345"));
    // A script that is not understood leaves the value as it is, without a colour, just like a
    // field with no scripts at all.
    const PdfFieldScripts unsupported(nullptr, parsePdfFieldScript(u"app.alert(1)", Trigger::format), nullptr, nullptr);
    EXPECT_EQ(unsupported.display(u"1234.5"), PdfFieldDisplay(u"1234.5"));
    EXPECT_EQ(PdfFieldScripts::empty()->display(u"x"), PdfFieldDisplay(u"x"));
    // Compares the pointers: repeated calls hand out one shared object, so a caller can recognise
    // a field without scripts by identity.
    EXPECT_EQ(PdfFieldScripts::empty(), PdfFieldScripts::empty());
}

TEST(FieldScripts, CallArgumentsAsRead) {
    // After C++ unescaping, the first argument reads 'a\'b\\c\q'. The escaped quote does not end
    // the string, the double backslash becomes one, and the unknown escape \q keeps its letter,
    // which gives a'b\cq.
    const auto call = _parseCall(u"F('a\\'b\\\\c\\q', \"\\n\\t\\r\", -1.5e2, [true, false], new Array())");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, u"F");
    // Asserted because the lines below index the arguments directly.
    ASSERT_EQ(call->arguments.size(), 5u);
    EXPECT_EQ(call->arguments[0].text, u"a'b\\cq");
    EXPECT_EQ(call->arguments[1].text, u"\n\t\r");
    EXPECT_EQ(call->arguments[2].number, -150);
    EXPECT_EQ(call->arguments[3].list.size(), 2u);
    EXPECT_EQ(call->arguments[4].kind, PdfScriptValue::Kind::list);
    EXPECT_TRUE(call->arguments[4].list.empty());
    // Fewer than four characters after \u: the letter u.
    const auto shortEscape = _parseCall(u"F('\\u1')");
    ASSERT_TRUE(shortEscape);
    EXPECT_EQ(shortEscape->arguments[0].text, u"u1");
}

// Separates depth from length: 200,000 nested levels must be refused without using up the stack,
// while flat texts of similar size must still be accepted.
TEST(FieldScripts, HugeAndDeeplyNestedScriptsDoNotCrash) {
    const std::u16string brackets = u"AFNumber_Format(" + std::u16string(200000, u'[') + u")";
    EXPECT_EQ(kindOf(parsePdfFieldScript(brackets, Trigger::format)), kind<PdfUnsupportedFieldScript>());

    // A row of unary minus signs is well formed, and a single one is accepted in the first test,
    // so this refusal comes from the depth alone. The bracket and parenthesis texts are also
    // unclosed and would be refused at a small depth too.
    const std::u16string minus = u"BVCALC " + std::u16string(200000, u'-') + u"A EVCALC";
    EXPECT_EQ(kindOf(parsePdfFieldScript(minus, Trigger::calculate)), kind<PdfUnsupportedFieldScript>());
    const std::u16string parens = u"BVCALC " + std::u16string(200000, u'(') + u"A EVCALC";
    EXPECT_EQ(kindOf(parsePdfFieldScript(parens, Trigger::calculate)), kind<PdfUnsupportedFieldScript>());

    // Long but flat texts are read whole.
    std::u16string sum = u"BVCALC A";
    // Each round adds four characters, so 40,000 rounds and the two ends make 160,015. The terms
    // stand side by side, and their number must not count as nesting.
    for (int i = 0; i < 40000; ++i) sum += u" + A";
    sum += u" EVCALC";
    EXPECT_GT(sum.size(), 160000u);
    EXPECT_EQ(kindOf(parsePdfFieldScript(sum, Trigger::calculate)), kind<PdfSimplifiedCalculateScript>());
    const std::u16string longString = u"AFDate_FormatEx('" + std::u16string(200000, u'm') + u"')";
    EXPECT_EQ(kindOf(parsePdfFieldScript(longString, Trigger::format)), kind<PdfDateFormatScript>());
    const std::u16string comment = u"AFSpecial_Format(1) //" + std::u16string(200000, u'/');
    EXPECT_EQ(kindOf(parsePdfFieldScript(comment, Trigger::format)), kind<PdfSpecialFormatScript>());
}

// These are the keys under which a field's additional actions dictionary stores its scripts; a
// changed letter would make the reader look up the wrong entry.
TEST(FieldScripts, TriggerKeys) {
    EXPECT_EQ(pdfFieldScriptTriggerKey(Trigger::keystroke), "K");
    EXPECT_EQ(pdfFieldScriptTriggerKey(Trigger::format), "F");
    EXPECT_EQ(pdfFieldScriptTriggerKey(Trigger::validate), "V");
    EXPECT_EQ(pdfFieldScriptTriggerKey(Trigger::calculate), "C");
    EXPECT_EQ(toString(Trigger::validate), "PdfFieldScriptTrigger.validate");
}

}  // namespace
}  // namespace pdf
