#pragma once

#include <QString>

#include <optional>

// The rules that keep trace names, keys and error codes in a small, stable vocabulary.
namespace PerformanceMonitor {

// Every code point that is not an ASCII letter, digit or "_" becomes one "_".
QString sanitizedKey(const QString &key);

// The sanitised name cut to 100 characters, or "trace" when that leaves nothing.
QString safeTraceName(const QString &name);

// "none", "timeout", "permission_denied", "network_error", "xray_error" or "unknown".
QString normalizedErrorCode(const std::optional<QString> &message);

// The first `count` user-perceived characters of the text.
QString leadingCharacters(const QString &text, qsizetype count);

} // namespace PerformanceMonitor
