#include "platform/linux/JsonLinesFile.h"

#include "platform/linux/UserPaths.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// Closes the file on every path out.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) { }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    const int fd;
};

} // namespace

JsonLinesFile::JsonLinesFile(QString path, qint64 keepBytes)
    : m_path(std::move(path)), m_keepBytes(keepBytes)
{ }

void JsonLinesFile::append(const QJsonObject &record) const
{
    UserPaths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line.append('\n');
    const QByteArray path = QFile::encodeName(m_path);
    // Once more when the file was moved aside, by this writer or by another one meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const FileDescriptor file { ::open(
            path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600) };
        if (file.fd < 0) {
            return;
        }
        // Writers of this file (the program and its second launch) take turns, so that cutting
        // back a short write below never cuts into another writer's record, and only one of
        // them moves the file aside. The lock goes with the file.
        while (::flock(file.fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return;
            }
        }
        struct stat info { };
        struct stat named { };
        if (::fstat(file.fd, &info) != 0) {
            return;
        }
        if (::stat(path.constData(), &named) != 0 || named.st_ino != info.st_ino
            || named.st_dev != info.st_dev) {
            continue; // moved aside by another writer while this one waited for its turn
        }
        if (S_ISREG(info.st_mode) && info.st_size >= m_keepBytes) {
            if (::rename(path.constData(), (path + ".1").constData()) == 0) {
                continue;
            }
        }
        write(file.fd, line, info);
        return;
    }
}

void JsonLinesFile::write(int fd, QByteArray line, const struct stat &info)
{
    const off_t before = info.st_size;
    if (S_ISREG(info.st_mode) && before > 0) {
        // A crash of an earlier writer can leave a torn last line: the next record starts on a
        // line of its own, and readers skip the torn one.
        char last = '\n';
        if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') {
            line.prepend('\n');
        }
    }
    // The whole line in one write, or nothing: a write that stops short (a full disk, a file size
    // limit) is cut back to where the file ended, so that no half record stays behind.
    ssize_t written = -1;
    do {
        written = ::write(fd, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(line.size()) && S_ISREG(info.st_mode)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, before);
    }
}
