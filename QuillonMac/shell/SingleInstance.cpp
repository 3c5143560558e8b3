#include "shell/SingleInstance.h"

#include "platform/linux/UserPaths.h"
#include "shell/ShellLog.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool folderIsPrivate(const QString &folder)
{
    if (!UserPaths::ensurePrivateDir(folder)) {
        return false;
    }
    const QFileInfo info(folder);
    return info.isDir() && info.ownerId() == ::geteuid()
        && !(info.permissions()
            & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
}

} // namespace

SingleInstance::SingleInstance(QString folder, SocketMaker makeSocket, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_makeSocket(std::move(makeSocket))
{ }

SingleInstance::~SingleInstance()
{
    // The socket closes before the lock goes: a launch that finds the lock free finds no one
    // listening either.
    m_socket.reset();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance.socket");
}

QString SingleInstance::lockPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.lock");
}

bool SingleInstance::anotherInstanceRuns(const QString &folder)
{
    if (folder.isEmpty()) {
        return false;
    }
    const int fd = ::open(
        QFile::encodeName(lockPath(folder)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // A shared lock, given up at once, conflicts only with the running instance's own.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SingleInstance::Claim SingleInstance::claim(
    std::chrono::milliseconds handOverTimeout, Serving serving)
{
    if (m_folder.isEmpty() || !folderIsPrivate(m_folder)) {
        qCWarning(lcShell) << "No private runtime folder; running without the single-instance "
                              "guard";
        return Claim::primary;
    }
    if (takeLock()) {
        m_primary = true;
        if (serving == Serving::atOnce) {
            listen();
        }
        return Claim::primary;
    }
    return m_makeSocket()->handOver(socketPath(), handOverTimeout) ? Claim::handedOver
                                                                   : Claim::notAnswering;
}

void SingleInstance::serveLaterLaunches()
{
    if (m_primary && !m_socket) {
        listen();
    }
}

bool SingleInstance::takeLock()
{
    const QByteArray path = QFile::encodeName(lockPath(m_folder));
    // Close-on-exec: the tunnel provider this program starts outlives it and must not keep
    // holding the lock. The kernel drops the lock when this process ends, however it ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(lcShell) << "Cannot open the instance lock; running without the guard";
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

void SingleInstance::listen()
{
    m_socket = m_makeSocket();
    m_socket->listen(socketPath(),
        [this](const QString &activationToken) { emit activationRequested(activationToken); });
}
