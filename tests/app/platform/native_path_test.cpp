// File names as bytes: every byte of a name that is not UTF-8 survives the trip through
// QString and back, and valid names convert as QFile converts them.
#include "app/platform/native_path.h"

#include <QFile>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(NativePathTest, KeepsEveryByteOfANameAndConvertsValidNamesAsQFileDoes) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool valid;
    };
    const Case cases[] = {
        {"ASCII", "/home/ana/informe.pdf", true},
        {"UTF-8 letters", "/home/ana/a\xc3\xb1o/caf\xc3\xa9.pdf", true},
        {"a character beyond the basic plane", "/tmp/\xf0\x9f\x93\x84.pdf", true},
        {"Latin-1", "/tmp/caf\xe9.pdf", false},
        {"a cut sequence at the end", "/tmp/x\xc3", false},
        {"an overlong slash", "/tmp/a\xc0\xaf" "b.pdf", false},
        {"an encoded surrogate", "/tmp/\xed\xa0\x80.pdf", false},
        {"past U+10FFFF", "/tmp/\xf4\x90\x80\x80.pdf", false},
        {"a lone continuation byte", "/tmp/\x80\xff.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = decodeNativePath(c.bytes);
        EXPECT_EQ(encodeNativePath(text), c.bytes);
        if (c.valid) {
            EXPECT_EQ(text, QFile::decodeName(c.bytes));
            EXPECT_EQ(displayableNativeName(text), text);
        } else {
            EXPECT_NE(encodeNativePath(QFile::decodeName(c.bytes)), c.bytes) << "what Qt's own conversion loses";
            EXPECT_TRUE(displayableNativeName(text).contains(QChar(0xFFFD)));
            EXPECT_FALSE(encodeNativePath(displayableNativeName(text)).isEmpty());
        }
    }
}

}  // namespace
}  // namespace quorvel
