#include "telemetry/PerformanceMonitor.h"

#include <QTextBoundaryFinder>

namespace PerformanceMonitor {

namespace {
constexpr qsizetype kMaxLength = 100;

bool isAllowed(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')
        || c == U'_';
}
} // namespace

QString sanitizedKey(const QString &key)
{
    QString result;
    result.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar unit = key.at(i);
        // A surrogate pair is one code point and becomes one "_"; an unpaired surrogate counts
        // as a code point of its own.
        if (unit.isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate()) {
            ++i;
            result.append(QChar(u'_'));
            continue;
        }
        result.append(isAllowed(unit.unicode()) ? unit : QChar(u'_'));
    }
    return result;
}

QString safeTraceName(const QString &name)
{
    // A sanitised text is plain ASCII, so characters and code units are the same thing here.
    const QString cut = sanitizedKey(name).left(kMaxLength);
    return cut.isEmpty() ? QStringLiteral("trace") : cut;
}

QString normalizedErrorCode(const std::optional<QString> &message)
{
    const QString text = message.value_or(QString()).toLower();
    if (text.isEmpty()) {
        return QStringLiteral("none");
    }
    if (text.contains(QLatin1String("timeout"))) {
        return QStringLiteral("timeout");
    }
    if (text.contains(QLatin1String("permission"))) {
        return QStringLiteral("permission_denied");
    }
    if (text.contains(QLatin1String("network")) || text.contains(QLatin1String("fetch"))) {
        return QStringLiteral("network_error");
    }
    if (text.contains(QLatin1String("xray"))) {
        return QStringLiteral("xray_error");
    }
    return QStringLiteral("unknown");
}

QString leadingCharacters(const QString &text, qsizetype count)
{
    if (text.size() <= count) {
        return text; // never more characters than code units
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) {
            return text;
        }
        end = next;
        ++seen;
    }
    return text.left(end);
}

} // namespace PerformanceMonitor
