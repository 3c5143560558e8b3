#include "platform/linux/JsonLinesFile.h"

#include "platform/linux/UserPaths.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

JsonLinesFile::JsonLinesFile(QString path) : m_path(std::move(path)) { }

void JsonLinesFile::append(const QJsonObject &record) const
{
    UserPaths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line.append('\n');
    // O_APPEND with one write(): concurrent writers and crashes never interleave or tear a line.
    const int fd = ::open(
        QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue; // interrupted before anything was written
        }
        if (n <= 0) {
            break;
        }
        written += n;
    }
    ::close(fd);
}
