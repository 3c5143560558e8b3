/*
 * Composes the version line from two bundle entries, accepting only values that really hold a
 * string.
 */
#include "ui/AppVersion.h"

#include "platform/SystemInformation.h"

namespace {

bool isText(const QVariant &value)
{
    // The exact type is compared because `toString` would also convert a number.
    return value.isValid() && value.typeId() == QMetaType::QString;
}

} // namespace

QString appVersionText(const QVariant &shortVersion, const QVariant &buildNumber)
{
    QString version = isText(shortVersion) ? shortVersion.toString() : QStringLiteral("1.0");
    if (isText(buildNumber) && !buildNumber.toString().isEmpty()) {
        // Version "2.1" and build "45" give "2.1 (45)".
        return QStringLiteral("%1 (%2)").arg(version, buildNumber.toString());
    }
    return version;
}

QString appVersionText(const SystemInformation &systemInformation)
{
    return appVersionText(
        systemInformation.infoDictionaryValue(QStringLiteral("CFBundleShortVersionString")),
        systemInformation.infoDictionaryValue(QStringLiteral("CFBundleVersion")));
}
