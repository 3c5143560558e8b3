#include "platform/linux/UserPaths.h"

#include "BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
QString underApp(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location) + QLatin1Char('/')
        + QLatin1String(BuildSettings::applicationId);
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
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path)) {
        return false;
    }
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace UserPaths
