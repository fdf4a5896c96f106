#pragma once
// Cases of the forwarding rules as plain data, run by the desktop build's GoogleTest
// suite and by the Windows host's test runner under Wine, so both builds are held to
// the same table.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/forwarding/forward_protocol.h"

namespace quorvel::host::forwarding::cases {

using Texts = std::vector<std::u16string>;

// Published FNV-1a 64-bit vectors (for text below U+0100 one unit hashes like one byte)
// and the instance path of a Windows install in two letter cases.
struct HashCase {
    std::u16string path;
    std::uint64_t hash;
};
inline std::vector<HashCase> hashCases() {
    return {
        {u"", 0xcbf29ce484222325ull},
        {u"a", 0xaf63dc4c8601ec8cull},
        {u"foobar", 0x85944171f73967e8ull},
        {u"C:\\Apps\\Reader\\reader.exe", 4676148416211418888ull},
        {u"c:\\apps\\reader\\READER.EXE", 4676148416211418888ull},
        {u"FOOBAR", 0x85944171f73967e8ull},
    };
}

inline std::vector<std::uint8_t> bytesOf(const std::u16string& units) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

inline std::u16string withNul(std::u16string text) {
    text.push_back(u'\0');
    return text;
}

struct SplitCase {
    const char* what;
    std::vector<std::uint8_t> payload;
    std::optional<Texts> texts;
};
inline std::vector<SplitCase> splitCases() {
    const std::u16string a = u"C:\\a.pdf";
    const std::u16string b = u"D:\\b.pdf";
    const std::u16string nul(1, u'\0');
    std::vector<SplitCase> cases = {
        {"an empty list is one NUL", bytesOf(nul), Texts{}},
        {"two paths", bytesOf(withNul(a) + withNul(b) + nul), Texts{a, b}},
        {"a text of one unit", bytesOf(withNul(u"x") + nul), Texts{u"x"}},
        {"no final NUL", bytesOf(withNul(a)), std::nullopt},
        {"two NULs before the end", bytesOf(withNul(a) + nul + withNul(b) + nul), std::nullopt},
        {"only two NULs", bytesOf(nul + nul), std::nullopt},
        {"units after the final NUL", bytesOf(withNul(a) + nul + u"x"), std::nullopt},
        {"a text after the final NUL", bytesOf(withNul(a) + nul + withNul(b)), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    std::vector<std::uint8_t> odd = bytesOf(withNul(a) + nul);
    odd.push_back(0);
    cases.push_back({"an odd length", odd, std::nullopt});

    // 65,536 bytes: one text of 32,766 units, its NUL and the final NUL.
    const std::u16string longest(32766, u'p');
    cases.push_back({"exactly 65,536 bytes", bytesOf(withNul(longest) + nul), Texts{longest}});
    cases.push_back({"65,538 bytes", bytesOf(withNul(longest + u"p") + nul), std::nullopt});
    cases.push_back({"65,538 NUL bytes", std::vector<std::uint8_t>(65538, 0), std::nullopt});

    Texts thirtyTwo;
    std::u16string units;
    for (int i = 0; i < 32; ++i) {
        std::u16string name(1, static_cast<char16_t>(u'A' + i));
        name.append(u".pdf");
        thirtyTwo.push_back(name);
        units += withNul(thirtyTwo.back());
    }
    cases.push_back({"32 texts", bytesOf(units + nul), thirtyTwo});
    cases.push_back({"33 texts", bytesOf(units + withNul(u"last.pdf") + nul), std::nullopt});
    return cases;
}

// A file system of three PDF files for the rules that normalise: each argument that
// names one (in any of its spellings) gives its full path, anything else "".
inline Normalize fakeFileSystem() {
    static const std::map<std::u16string, std::u16string> files = {
        {u"a.pdf", u"C:\\docs\\a.pdf"},        {u"C:\\docs\\a.pdf", u"C:\\docs\\a.pdf"},
        {u"C:\\DOCS\\A.PDF", u"C:\\DOCS\\A.PDF"}, {u"b.pdf", u"C:\\docs\\b.pdf"},
        {u"c.PDF", u"C:\\docs\\c.PDF"},
    };
    return [](std::u16string_view argument) {
        const auto found = files.find(std::u16string(argument));
        return found == files.end() ? std::u16string() : found->second;
    };
}

struct AcceptCase {
    const char* what;
    Texts texts;
    std::optional<Texts> paths;
};
inline std::vector<AcceptCase> acceptCases() {
    return {
        {"nothing forwarded", {}, Texts{}},
        {"every text is a file", {u"a.pdf", u"c.PDF", u"b.pdf"},
         Texts{u"C:\\docs\\a.pdf", u"C:\\docs\\c.PDF", u"C:\\docs\\b.pdf"}},
        {"one of three is gone", {u"a.pdf", u"gone.pdf", u"b.pdf"}, std::nullopt},
        {"a duplicate in another letter case", {u"a.pdf", u"C:\\DOCS\\A.PDF"}, std::nullopt},
        {"the same file twice", {u"a.pdf", u"C:\\docs\\a.pdf"}, std::nullopt},
        {"not a PDF name", {u"a.pdf", u"notes.txt"}, std::nullopt},
    };
}

// Takes every argument that passes the checks without a file system, as it is.
inline Normalize everyPdfName() {
    return [](std::u16string_view argument) {
        return isPdfPathArgument(argument) ? std::u16string(argument) : std::u16string();
    };
}

inline std::u16string numberedName(int number, std::size_t length = 12) {
    std::u16string name = u"C:\\" + std::u16string(1, static_cast<char16_t>(u'A' + number % 26)) +
                          std::u16string(1, static_cast<char16_t>(u'A' + number / 26));
    name.resize(length - 4, u'x');
    return name + u".pdf";
}

struct CollectCase {
    const char* what;
    Normalize normalize;
    Texts arguments;
    Texts paths;
};
inline std::vector<CollectCase> collectCases() {
    std::vector<CollectCase> cases = {
        {"files kept in order, others dropped", fakeFileSystem(),
         {u"b.pdf", u"notes.txt", u"", u"a.pdf", u"gone.pdf"}, {u"C:\\docs\\b.pdf", u"C:\\docs\\a.pdf"}},
        {"a duplicate in another letter case is kept once", fakeFileSystem(),
         {u"a.pdf", u"C:\\DOCS\\A.PDF", u"c.PDF"}, {u"C:\\docs\\a.pdf", u"C:\\docs\\c.PDF"}},
    };
    Texts thirtyThree;
    for (int i = 0; i < 33; ++i) thirtyThree.push_back(numberedName(i));
    cases.push_back({"the 33rd path is ignored", everyPdfName(), thirtyThree, Texts(thirtyThree.begin(), thirtyThree.end() - 1)});
    // Three paths of 10,000 units fill 60,008 bytes; a fourth would pass 65,536, and the
    // list ends there, so the short one after it is not taken either.
    Texts large;
    for (int i = 0; i < 4; ++i) large.push_back(numberedName(i, 10000));
    Texts kept(large.begin(), large.begin() + 3);
    large.push_back(numberedName(5));
    cases.push_back({"the list ends at the first path past 65,536 bytes", everyPdfName(), large, kept});
    return cases;
}

// The waiting queue: `queued` paths of `queuedLength` units, then `added` of `addedLength`.
struct QueueCase {
    const char* what;
    std::size_t queued, queuedLength, added, addedLength;
    bool accepted;
};
inline std::vector<QueueCase> queueCases() {
    return {
        {"120 queued and 8 more make 128", 120, 10, 8, 10, true},
        {"120 queued and 9 more pass 128", 120, 10, 9, 10, false},
        {"an empty list is always taken", 128, 10, 0, 0, true},
        // 2 × (1 + 131,069 + 2) = 262,144 bytes exactly.
        {"exactly 262,144 bytes", 1, 131068, 1, 1, true},
        {"one unit past 262,144 bytes", 1, 131068, 1, 2, false},
    };
}

inline Texts pathsOf(std::size_t count, std::size_t length) { return Texts(count, std::u16string(length, u'q')); }

}  // namespace quorvel::host::forwarding::cases
