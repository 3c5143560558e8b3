#include "platform/linux/ProgramFiles.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace ProgramFiles {

QStringList searchDirs(const QString &installedDir)
{
    QStringList dirs {
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath(),
        installedDir,
    };
#ifdef QUILLON_BUILD_TREE_HELPER_DIR
    dirs.append(QStringLiteral(QUILLON_BUILD_TREE_HELPER_DIR));
#endif
    return dirs;
}

QString find(const QString &name, const QStringList &dirs, bool executable)
{
    for (const QString &dir : dirs) {
        QString path = dir + QLatin1Char('/') + name;
        struct stat info { };
        if (dir.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0
            || !S_ISREG(info.st_mode) || (executable && (info.st_mode & S_IXUSR) == 0)
            || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0
            || (info.st_uid != 0 && info.st_uid != ::getuid())) {
            continue;
        }
        return path;
    }
    return {};
}

} // namespace ProgramFiles
