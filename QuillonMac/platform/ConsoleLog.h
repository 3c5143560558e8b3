#pragma once

#include <QString>

// The program's diagnostic console lines: one line each on standard output, flushed at once so
// that a watcher sees them in order even when the program is stopped right after.
namespace ConsoleLog {
void line(const QString &text);
// The text with every control character and line or paragraph separator replaced by a space.
QString oneLine(const QString &text);
} // namespace ConsoleLog
