/*
 * Runs three string functions of PerformanceMonitor against tables: one cleans parameter keys, one
 * shapes trace names and one turns an error message into a fixed code. Each table feeds a
 * value-parameterised GoogleTest suite, so a TEST_P body runs once per row and compares the result
 * with the exact expected text. Rows share no state and may run in any order.
 */
#include "telemetry/PerformanceMonitor.h"

#include <gtest/gtest.h>

namespace {

// A row for both string-to-string suites. GoogleTest builds the test's name from what, so it must
// be non-empty, unique within its suite and made of ASCII letters, digits or underscores.
struct TextCase {
    const char *what;
    QString input;
    QString expected;
};

std::string caseName(const ::testing::TestParamInfo<TextCase> &info)
{
    return info.param.what;
}

QString repeated(const QString &unit, int times)
{
    return unit.repeated(times);
}

// Sanitising works per code point: a surrogate pair is one code point, so one "_".
class SanitizedKey : public ::testing::TestWithParam<TextCase> { };

TEST_P(SanitizedKey, ReplacesEveryCodePointOutsideLettersDigitsAndUnderscore)
{
    EXPECT_EQ(PerformanceMonitor::sanitizedKey(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, SanitizedKey,
    ::testing::Values(TextCase { "allowed", "Server_id9", "Server_id9" },
        TextCase { "blank", "server id", "server_id" },
        TextCase { "punctuation", "a-b.c/d:e", "a_b_c_d_e" }, TextCase { "empty", "", "" },
        TextCase { "latin1", QStringLiteral("caf\u00e9"), "caf_" },
        TextCase { "bmpSymbol", QStringLiteral("\u65e0key"), "_key" },
        TextCase { "surrogatePairEmoji", QStringLiteral("a\U0001F600b"), "a_b" },
        // Thumbs up with a skin tone: two code points, both outside the BMP.
        TextCase { "emojiWithModifier", QStringLiteral("\U0001F44D\U0001F3FD"), "__" },
        TextCase { "combiningMark", QStringLiteral("e\u0301"), "e_" },
        TextCase { "unpairedHighSurrogate", QString(QChar(0xD83D)) + "x", "_x" },
        TextCase { "unpairedLowSurrogate", QString(QChar(0xDE00)), "_" },
        TextCase { "fullwidthLetter", QStringLiteral("\uFF21"), "_" }),
    caseName);

class SafeTraceName : public ::testing::TestWithParam<TextCase> { };

// Replacement comes before the cut, and the word trace stands in only for an empty input: three
// disallowed characters give three underscores, not the fallback. Cutting 300 code units to 100
// first would leave only 50 emoji and so 50 underscores, which the last row rules out.
TEST_P(SafeTraceName, IsSanitisedCutTo100AndNeverEmpty)
{
    EXPECT_EQ(PerformanceMonitor::safeTraceName(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, SafeTraceName,
    ::testing::Values(
        TextCase { "wordsWithBlankAndSlash", "vpn startup/retry", "vpn_startup_retry" },
        TextCase { "empty", "", "trace" },
        TextCase { "exactly100", repeated("a", 100), repeated("a", 100) },
        TextCase { "longName", repeated("a", 60) + repeated("b", 90),
            repeated("a", 60) + repeated("b", 40) },
        TextCase { "onlyDisallowed", QStringLiteral("\U0001F600\u00e9 "), "___" },
        // 150 emoji are 300 code units but 150 code points: 100 "_" remain.
        TextCase { "manyEmoji", repeated(QStringLiteral("\U0001F600"), 150), repeated("_", 100) }),
    caseName);

// The message is optional so that a table can tell an absent message from an empty one; both are
// expected to give none, while a single blank already counts as a message and gives unknown.
struct CodeCase {
    const char *what;
    std::optional<QString> message;
    const char *code;
};

class NormalizedErrorCode : public ::testing::TestWithParam<CodeCase> { };

// Matching ignores case and looks for words in a fixed order of precedence. A message with xray,
// network, permission and timeout in it gives timeout, and one with network and permission gives
// permission_denied, so reordering the rows of the classification changes results.
TEST_P(NormalizedErrorCode, TheFirstMatchingRowDecides)
{
    EXPECT_EQ(PerformanceMonitor::normalizedErrorCode(GetParam().message),
        QString::fromLatin1(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(Messages, NormalizedErrorCode,
    ::testing::Values(CodeCase { "absent", std::nullopt, "none" },
        CodeCase { "empty", QString(), "none" },
        CodeCase { "timeout", "Request Timeout after 30 s", "timeout" },
        CodeCase { "timedOutWithoutTheWord", "The request timed out.", "unknown" },
        CodeCase { "permission", "Permission denied", "permission_denied" },
        CodeCase { "networkInCapitals", "NETWORK unreachable", "network_error" },
        CodeCase { "fetch", "could not fetch the configuration", "network_error" },
        CodeCase { "xray", "Xray core refused the document", "xray_error" },
        CodeCase { "permissionBeforeNetwork", "network permission missing", "permission_denied" },
        CodeCase { "timeoutBeforeEverything", "xray network permission timeout", "timeout" },
        CodeCase { "other", "The operation couldn't be completed.", "unknown" },
        CodeCase { "blankOnly", " ", "unknown" }),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace
