#include "platform/ConsoleLog.h"

#include <cstdio>

namespace ConsoleLog {

QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        // Control characters (C0, DEL, C1: line breaks, carriage return, escape sequences) and the
        // Unicode line and paragraph separators: text from the backend can neither split a console
        // line nor drive the terminal.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            c = QLatin1Char(' ');
        }
    }
    return line;
}

void line(const QString &text)
{
    QByteArray bytes = oneLine(text).toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace ConsoleLog
