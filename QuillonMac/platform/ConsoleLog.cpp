#include "platform/ConsoleLog.h"

#include <cstdio>

namespace ConsoleLog {

void line(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // A line break inside a value would split one console line into two.
    bytes.replace('\n', ' ');
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace ConsoleLog
