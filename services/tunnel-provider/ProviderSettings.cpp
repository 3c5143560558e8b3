#include "ProviderSettings.h"

#include "BuildSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kDefaultCore = QStringLiteral("xray");

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The program named on the search path (colon-separated), or an empty string.
QString findOnPath(const QString &name, const QString &searchPath)
{
    for (const QString &dir : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString candidate = QDir(dir).absoluteFilePath(name);
        if (QDir::isAbsolutePath(dir) && isExecutableFile(candidate)) {
            return QFileInfo(candidate).absoluteFilePath();
        }
    }
    return {};
}

} // namespace

QString ProviderSettings::standardFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1Char('/') + QString::fromLatin1(BuildSettings::applicationId)
        + QStringLiteral("/tunnel-provider.ini");
}

ProviderSettings ProviderSettings::load(const QString &file)
{
    ProviderSettings settings;
    settings.file = file;
    if (!QFileInfo::exists(file)) {
        return settings;
    }
    const QSettings ini(file, QSettings::IniFormat);
    settings.core = ini.value(QStringLiteral("core")).toString().trimmed();
    settings.development
        = ini.value(QStringLiteral("mode")).toString().trimmed() == QLatin1String("development");
    return settings;
}

QString ProviderSettings::locateCore(const QString &searchPath, QString *problem) const
{
    if (!core.isEmpty()) {
        if (core.contains(QLatin1Char('/'))) {
            // A relative path counts from the settings file's folder, not from wherever the
            // provider happens to run.
            QString path
                = QDir::cleanPath(QDir(QFileInfo(file).absolutePath()).absoluteFilePath(core));
            if (isExecutableFile(path)) {
                return path;
            }
            *problem = QStringLiteral("The Xray core %1 named in %2 is missing or not executable.")
                           .arg(path, file);
            return {};
        }
        QString found = findOnPath(core, searchPath);
        if (found.isEmpty()) {
            *problem
                = QStringLiteral("The Xray core %1 named in %2 was not found on the PATH (%3).")
                      .arg(core, file, searchPath);
        }
        return found;
    }
    QString found = findOnPath(kDefaultCore, searchPath);
    if (found.isEmpty()) {
        *problem
            = QStringLiteral("No Xray core: %1 names none (key \"core\") and there is no %2 on "
                             "the PATH (%3).")
                  .arg(file, kDefaultCore, searchPath);
    }
    return found;
}
