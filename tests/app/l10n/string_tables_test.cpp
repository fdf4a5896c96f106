// The three string tables agree with each other, and every key that the
// application's code looks up exists in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/l10n/string_tables.h"

namespace quorvel::l10n {
namespace {

using Table = std::map<std::string, std::string>;

// Keeps the first text of a repeated key and appends each repeat to duplicates, which the caller
// passes on from table to table, so one list gathers the repeats of all three.
Table collect(std::span<const StringEntry> entries, std::vector<std::string>& duplicates) {
    Table table;
    for (const auto& entry : entries)
        if (!table.emplace(entry.key, entry.text).second) duplicates.emplace_back(entry.key);
    return table;
}

struct NamedTable {
    const char* language;
    Table table;
};

// The order matters: the tests take the first table as the Spanish reference and index 2 as
// English.
std::vector<NamedTable> allTables() {
    std::vector<std::string> duplicates;
    std::vector<NamedTable> tables{{"es", collect(spanishStrings(), duplicates)},
                                   {"pt", collect(portugueseStrings(), duplicates)},
                                   {"en", collect(englishStrings(), duplicates)}};
    // GoogleTest evaluates the streamed message only on failure, so front() is not reached while
    // the list is empty.
    EXPECT_TRUE(duplicates.empty()) << "repeated key " << duplicates.front();
    return tables;
}

// The names of the "{name}" placeholders of a text.
std::set<std::string> placeholders(const std::string& text) {
    // A set drops repeats and order, so a translation may move a placeholder or use it twice and
    // still compare equal.
    std::set<std::string> names;
    // The search goes on right after the opening brace, not after the closing one, so a stray
    // brace hides nothing: in "{a{b}" the first try gives "a{b", which is no word, and the second
    // gives "b".
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        const bool word = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
        if (word) names.insert(name);
    }
    return names;
}

bool isLowerCamel(std::string_view part, bool allowDigits) {
    // The empty test comes first because part[0] needs a character. A digit cannot open the part
    // even when allowDigits is set: "page2" passes then, "2page" does not.
    if (part.empty() || part[0] < 'a' || part[0] > 'z') return false;
    for (char c : part) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(allowDigits && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// A prefix naming the area, a point and a lower-camel-case name.
bool isKey(std::string_view text) {
    // Splits at the first point, so a second one lands in the name and is refused there: "a.b.c"
    // leaves "b.c". The shape alone can't tell a key from a file name, since "language.json" fits
    // it too; keyUses therefore looks at the call around the text.
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    return isLowerCamel(text.substr(0, dot), false) && isLowerCamel(text.substr(dot + 1), true);
}

// ---- A small C++ scanner: finds the keys passed to tr, trArgs, t and format.

struct Token {
    // Numbers come out as identifier, because digits belong to the characters isIdent accepts;
    // character literals and comments give no token.
    enum Kind { identifier, literal, punctuation } kind;
    std::string text;
    int line;
};

std::vector<Token> tokenize(const std::string& source) {
    std::vector<Token> tokens;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = source.size();
    const auto isIdent = [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // Each branch moves i forward and counts the newlines it passes, which keeps the line numbers
    // in failure messages right.
    while (i < n) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            while (i < n && source[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            const std::size_t end = source.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            for (; i < stop; ++i)
                if (source[i] == '\n') ++line;
        } else if (c == '"' || c == '\'') {
            const int startLine = line;
            std::string value;
            ++i;
            while (i < n && source[i] != c) {
                // The backslash is dropped and the next character taken as it stands, so an
                // escaped quote does not end the literal: the source text a\"b is stored as a"b.
                if (source[i] == '\\' && i + 1 < n) ++i;
                if (source[i] == '\n') ++line;
                value += source[i++];
            }
            ++i;
            // A character literal is passed over whole but not stored, so '(' or ',' written as a
            // character never reaches the bracket and comma counting in keyUses.
            if (c == '"') tokens.push_back({Token::literal, value, startLine});
        } else if (isIdent(c)) {
            std::string word;
            while (i < n && isIdent(source[i])) word += source[i++];
            // String prefixes (u"", u8"", L"") belong to the literal; a raw string
            // R"d(...)d" is skipped whole.
            if (i < n && source[i] == '"' && (word == "R" || word == "uR" || word == "u8R" || word == "LR")) {
                const std::size_t open = source.find('(', i);
                // i stands on the quote, so the delimiter lies between i + 1 and the parenthesis:
                // for R"x( the end to look for is )x".
                const std::string close = ")" + source.substr(i + 1, open - i - 1) + "\"";
                const std::size_t end = source.find(close, open);
                const std::size_t stop = end == std::string::npos ? n : end + close.size();
                for (; i < stop; ++i)
                    if (source[i] == '\n') ++line;
                // The token carries no text but still takes its place in the argument, and code
                // quoted inside a raw string is not scanned for calls.
                tokens.push_back({Token::literal, std::string(), line});
            } else if (i < n && source[i] == '"' && (word == "u" || word == "u8" || word == "U" || word == "L")) {
                // The prefix is dropped; i now stands on the quote and the next turn reads the
                // literal as usual.
                continue;
            } else {
                tokens.push_back({Token::identifier, word, line});
            }
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else {
            tokens.push_back({Token::punctuation, std::string(1, c), line});
            ++i;
        }
    }
    return tokens;
}

struct KeyUse {
    std::string key;
    int line;
};

// Keys written as a whole argument (first or second) of a call of tr, trArgs, t
// or format.
std::vector<KeyUse> keyUses(const std::string& source) {
    // Only the last name before the parenthesis is compared, so quorvel::tr, strings.t and a bare
    // t all match.
    static const std::set<std::string> lookups{"tr", "trArgs", "t", "format"};
    const std::vector<Token> tokens = tokenize(source);
    std::vector<KeyUse> uses;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].kind != Token::identifier || !lookups.count(tokens[i].text)) continue;
        if (tokens[i + 1].kind != Token::punctuation || tokens[i + 1].text != "(") continue;
        int depth = 0;
        int argument = 0;
        std::vector<const Token*> current;
        // An argument counts only when it is one literal and nothing else. In tr(this,
        // "home.remove") the second argument qualifies, while QStringLiteral("x") is four tokens
        // and does not.
        const auto finishArgument = [&] {
            if (argument < 2 && current.size() == 1 && current[0]->kind == Token::literal && isKey(current[0]->text))
                uses.push_back({current[0]->text, current[0]->line});
            current.clear();
            ++argument;
        };
        // Only the inner index runs to the end of the call. The outer loop goes on from the next
        // token, so a lookup nested in the arguments is examined as a call of its own.
        for (std::size_t j = i + 1; j < tokens.size(); ++j) {
            const Token& token = tokens[j];
            const bool open = token.kind == Token::punctuation && (token.text == "(" || token.text == "{" || token.text == "[");
            const bool close = token.kind == Token::punctuation && (token.text == ")" || token.text == "}" || token.text == "]");
            // The call's own parenthesis brings depth to 1 and is left out of the argument; deeper
            // brackets are kept as part of it.
            if (open && ++depth == 1) continue;
            if (close && --depth == 0) {
                finishArgument();
                break;
            }
            // Commas inside nested brackets do not part arguments: {{"max", max}} stays one.
            if (depth == 1 && token.kind == Token::punctuation && token.text == ",") {
                finishArgument();
                continue;
            }
            current.push_back(&token);
        }
    }
    return uses;
}

std::vector<std::string> keysOf(const std::string& source) {
    std::vector<std::string> keys;
    for (const auto& use : keyUses(source)) keys.push_back(use.key);
    return keys;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(StringTables, HoldTheSameKeysWithTheSamePlaceholders) {
    const auto tables = allTables();
    const Table& spanish = tables[0].table;
    ASSERT_FALSE(spanish.empty());
    for (const auto& [language, table] : tables) {
        for (const auto& [key, text] : spanish) {
            const auto it = table.find(key);
            if (it == table.end()) {
                ADD_FAILURE() << language << " has no " << key;
                continue;
            }
            EXPECT_FALSE(it->second.empty()) << language << " " << key;
            EXPECT_EQ(placeholders(it->second), placeholders(text)) << language << " " << key;
        }
        for (const auto& [key, text] : table) {
            EXPECT_TRUE(spanish.count(key)) << language << " has the extra key " << key;
            EXPECT_TRUE(isKey(key)) << language << " key " << key << " is not an area, a point and a name";
        }
    }
}

TEST(StringTables, KeepTheTextsOtherCodeMatchesOn) {
    // localizedRecoveryNotice and the screens compare against these beginnings.
    const auto tables = allTables();
    const Table& spanish = tables[0].table;
    EXPECT_EQ(spanish.at("feedback.recoveryAfterCrash"),
              "Se recuperó la biblioteca tras un cierre inesperado. Revisá los documentos y sus nombres.");
    EXPECT_EQ(spanish.at("common.error"), "No se pudo completar la acción: {message}");
    EXPECT_EQ(tables[2].table.at("home.savedMany"), "{count} PDFs in your Library.");
}

TEST(KeyScanner, FindsKeysInLookupCallsOnly) {
    const std::string source = R"cpp(
        // tr(this, "comment.key") is not code
        /* trArgs(this, "block.comment") */
        setText(quorvel::tr(this, "home.remove"));
        label = trArgs(this, "home.savedMany", {{QStringLiteral("count"), 3}});
        strings.t("feedback.network"); strings.format("feedback.pageRange", {{"max", max}});
        write("language.json"); t(u"feedback.actionFailed"); tr(this, "Not a key", 1);
        const char* raw = R"x(tr(this, "raw.key"))x";
        format(QStringLiteral("x"), "vault.printNamed");
    )cpp";
    // "Not a key" is dropped for its shape, "language.json" because write is no lookup, and
    // "vault.printNamed" is found as a second argument.
    EXPECT_EQ(keysOf(source), (std::vector<std::string>{"home.remove", "home.savedMany", "feedback.network",
                                                         "feedback.pageRange", "feedback.actionFailed",
                                                         "vault.printNamed"}));
}

TEST(StringTables, HoldEveryKeyTheApplicationLooksUp) {
    const auto tables = allTables();
    const Table& spanish = tables[0].table;
    const std::filesystem::path source(QUORVEL_SOURCE_DIR);
    // Collected so that the end of the test can demand keys known to be in use; a scan that found
    // nothing would otherwise pass.
    std::set<std::string> used;
    // The application and the host program, which says why a start ends or leaves files out.
    for (const char* folder : {"app", "host"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(source / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            for (const auto& use : keyUses(readFile(entry.path()))) {
                used.insert(use.key);
                // The Spanish table is enough here, since HoldTheSameKeysWithTheSamePlaceholders
                // holds the others to the same keys.
                EXPECT_TRUE(spanish.count(use.key))
                    << entry.path().lexically_relative(source).string() << ":" << use.line << " looks up " << use.key
                    << ", which no table holds";
            }
        }
    }
    // The scan reaches the code: the localized errors alone look up many keys.
    EXPECT_TRUE(used.count("feedback.wordNeedsOcr"));
    EXPECT_TRUE(used.count("language.saveError"));
    EXPECT_TRUE(used.count("startup.instanceFailed"));
}

}  // namespace
}  // namespace quorvel::l10n
