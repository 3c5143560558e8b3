#include "platform/linux/UserPaths.h"

#include "BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
// Empty when Qt has no such location: Qt has no runtime location when XDG_RUNTIME_DIR is
// unusable and its own fallback is too (/tmp/runtime-<user> made by another user, or open to
// others). There is no folder then, rather than the program's folder at the top of the file
// system.
QString underApp(QStandardPaths::StandardLocation location)
{
    const QString base = QStandardPaths::writableLocation(location);
    return base.isEmpty() ? QString()
                          : base + QLatin1Char('/') + QLatin1String(BuildSettings::applicationId);
}
} // namespace

namespace UserPaths {

QString configDir()
{
    return underApp(QStandardPaths::GenericConfigLocation);
}

QString dataDir()
{
    return underApp(QStandardPaths::GenericDataLocation);
}

QString runtimeDir()
{
    return underApp(QStandardPaths::RuntimeLocation);
}

bool ensurePrivateDir(const QString &path)
{
    if (path.isEmpty()) {
        return false; // no folder at all, not the working directory
    }
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path)) {
        return false;
    }
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace UserPaths
