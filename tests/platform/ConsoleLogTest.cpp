/*
 * Writes text with a control or separator in its middle through ConsoleLog, captures the output
 * and compares it with the expected line, then checks that oneLine() leaves ordinary text alone.
 * Each case in the table pairs an input with its replacement.
 */
#include "platform/ConsoleLog.h"

#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

namespace {

struct ControlCase {
    // Becomes the end of the test's name, where googletest accepts only letters, digits and
    // underscores.
    const char *name;
    QString inside;
    QString shown;
};

class ConsoleLine : public ::testing::TestWithParam<ControlCase> { };

// Text from the backend ends up in console lines (error descriptions, server names): whatever it
// holds, one call writes one line, and nothing in it reaches the terminal as a control.
TEST_P(ConsoleLine, IsOneLineWithTheControlReplaced)
{
    const QString text = QStringLiteral("VPN failed. description=before") + GetParam().inside
        + QStringLiteral("after");
    QByteArray written;
    {
        ConsoleCapture console;
        ConsoleLog::line(text);
        written = console.lines().join(QLatin1Char('\n')).toUtf8();
        EXPECT_EQ(console.lines().size(), 1);
    }
    EXPECT_EQ(QString::fromUtf8(written),
        QStringLiteral("VPN failed. description=before") + GetParam().shown
            + QStringLiteral("after"));
    // Bytes of multi-byte UTF-8 characters are negative where char is signed, hence the c >= 0.
    // Controls such as 0x85 are encoded in two such bytes and pass this loop; the comparison above
    // catches them.
    for (const char c : written) {
        EXPECT_FALSE((c >= 0 && c < 0x20) || c == 0x7f) << "control byte " << int(c);
    }
}

// Each character becomes one space, so "\r\n" gives two. Only the escape character itself is
// replaced: "[2J" stays as visible text.
INSTANTIATE_TEST_SUITE_P(Controls, ConsoleLine,
    ::testing::Values(ControlCase { "LineFeed", QStringLiteral("\n"), " " },
        ControlCase { "CarriageReturn", QStringLiteral("\r"), " " },
        ControlCase { "CarriageReturnLineFeed", QStringLiteral("\r\n"), "  " },
        ControlCase { "Escape", QStringLiteral("\x1b[2J"), " [2J" },
        ControlCase { "Tab", QStringLiteral("\t"), " " },
        ControlCase { "Delete", QStringLiteral("\x7f"), " " },
        ControlCase { "Nul", QString(QChar(0)), " " },
        ControlCase { "NextLine", QString(QChar(0x85)), " " },
        ControlCase { "C1Csi", QString(QChar(0x9b)), " " },
        ControlCase { "LineSeparator", QString(QChar(0x2028)), " " },
        ControlCase { "ParagraphSeparator", QString(QChar(0x2029)), " " },
        ControlCase { "VerticalTabAndFormFeed", QStringLiteral("\v\f"), "  " }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ConsoleLineText, OrdinaryTextIsLeftAsItIs)
{
    // « is 0xAB, just above the replaced 0x80 to 0x9F controls.
    const QString text = QStringLiteral("Server «Zürich» ☂ 東京 {\"a\": 1}");
    EXPECT_EQ(ConsoleLog::oneLine(text), text);
}

} // namespace
