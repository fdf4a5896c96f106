/*
 * Checks what the exception types expose to callers: the fixed message alone, the typed details,
 * and the what() text that joins both behind the type name. Each test builds an error directly, so
 * no failing operation is needed.
 */
#include "app/core/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvel {
namespace {

TEST(Errors, MessageIsTheFixedTextAndWhatAddsTheDetails) {
    const FileSystemError error(QStringLiteral("No se pudo escribir"), QStringLiteral("/x/library.json"), ENOSPC);
    EXPECT_EQ(error.message(), QStringLiteral("No se pudo escribir"));
    EXPECT_EQ(error.osError(), ENOSPC);
    // ENOSPC is 28 on Linux, which is where the number in the expected text comes from.
    EXPECT_STREQ(error.what(), "FileSystemError: No se pudo escribir (path /x/library.json, OS error 28)");
}

TEST(Errors, RangeErrorIsAnArgumentErrorWithNameAndValue) {
    try {
        // Thrown rather than just constructed, so that the catch by base reference proves the
        // inheritance and what() must still name the derived type.
        throw RangeError(QStringLiteral("index"), QStringLiteral("Fuera de rango"), QStringLiteral("7"));
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), QStringLiteral("index"));
        EXPECT_EQ(error.value(), QStringLiteral("7"));
        EXPECT_EQ(error.message(), QStringLiteral("Fuera de rango"));
        EXPECT_STREQ(error.what(), "RangeError: Fuera de rango (argument index, value 7)");
        return;
    }
    FAIL() << "RangeError was not caught as ArgumentError";
}

TEST(Errors, PlatformCallErrorKeepsAMissingMessageApart) {
    const PlatformCallError withoutMessage(QStringLiteral("scan_failed"));
    EXPECT_EQ(withoutMessage.code(), QStringLiteral("scan_failed"));
    // An absent platform message stays distinguishable from an empty one, even though message() is
    // empty in both cases.
    EXPECT_FALSE(withoutMessage.platformMessage().has_value());
    EXPECT_TRUE(withoutMessage.message().isEmpty());

    const PlatformCallError withMessage(QStringLiteral("open_failed"), QStringLiteral("no está"));
    EXPECT_EQ(withMessage.platformMessage(), QStringLiteral("no está"));
    EXPECT_EQ(withMessage.message(), QStringLiteral("no está"));
}

TEST(Errors, UnicodeMessagesSurviveInWhat) {
    const UnsupportedError error(QStringLiteral("Versión de biblioteca desconocida"));
    EXPECT_STREQ(error.what(), "UnsupportedError: Versión de biblioteca desconocida");
}

}  // namespace
}  // namespace quorvel
