#include "platform/linux/HelperSecureItemStore.h"

#include "BuildSettings.h"
#include "platform/linux/ProgramFiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The helper's process, shared with the thread that waits for its end: a process that has ended
// is marked before it is reaped, so that a kill never reaches another process under the same id.
struct HelperSecureItemStore::Process {
    std::mutex mutex;
    bool ended = false;
    pid_t pid = 0;

    void kill()
    {
        std::lock_guard lock(mutex);
        if (!ended) {
            ::kill(pid, SIGKILL);
        }
    }
};

namespace {

Q_LOGGING_CATEGORY(lcHelperItems, "quillon.platform.secureitems", QtWarningMsg)

const char *const kHelperName = "quillon-secure-items";

// Waits (on a thread of its own) for the helper to end, then reaps it.
void reapWhenEnded(const std::shared_ptr<HelperSecureItemStore::Process> &process)
{
    try {
        std::thread([process] {
            siginfo_t info {};
            while (::waitid(P_PID, id_t(process->pid), &info, WEXITED | WNOWAIT) != 0
                && errno == EINTR) { }
            {
                std::lock_guard lock(process->mutex);
                process->ended = true;
            }
            int status = 0;
            while (::waitpid(process->pid, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error &) {
        // Without a thread the helper is reaped when the program ends.
    }
}

} // namespace

HelperSecureItemStore::HelperSecureItemStore(QString helperPath,
    std::chrono::milliseconds helperCallLimit, std::chrono::milliseconds answerMargin,
    std::chrono::milliseconds promptLimit)
    : m_helperPath(std::move(helperPath)), m_helperCallLimit(helperCallLimit),
      m_promptLimit(promptLimit), m_answerMargin(answerMargin)
{
    for (char **variable = environ; variable && *variable; ++variable) {
        m_environment.append(QByteArray(*variable));
    }
    for (QByteArray &variable : m_environment) {
        m_environmentPointers.push_back(variable.data());
    }
    m_environmentPointers.push_back(nullptr);
}

HelperSecureItemStore::~HelperSecureItemStore()
{
    std::lock_guard lock(m_mutex);
    stop(false);
}

QString HelperSecureItemStore::locateHelper()
{
    // The helper gets the items' secrets: only a file of this user's or root's that nobody else
    // may change.
    return ProgramFiles::find(QLatin1String(kHelperName),
        ProgramFiles::searchDirs(QLatin1String(BuildSettings::installLibexecDir) + QLatin1Char('/')
            + QLatin1String(BuildSettings::applicationId)),
        true);
}

pid_t HelperSecureItemStore::helperPid() const
{
    std::lock_guard lock(m_mutex);
    return m_process ? m_process->pid : 0;
}

bool HelperSecureItemStore::start()
{
    if (m_helperPath.isEmpty()) {
        qCWarning(lcHelperItems) << "the secure-items helper is not installed; secure items"
                                 << "cannot be read or stored";
        return false;
    }
    int ends[2] = { -1, -1 };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both of the helper's standard streams are its end of the pair; the copies are inherited.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    const QByteArray path = QFile::encodeName(m_helperPath);
    const QByteArray callLimit = QByteArray::number(qint64(m_helperCallLimit.count()));
    const QByteArray promptLimit = QByteArray::number(qint64(m_promptLimit.count()));
    char *const argv[]
        = { const_cast<char *>(path.constData()), const_cast<char *>("--call-limit-ms"),
              const_cast<char *>(callLimit.constData()), const_cast<char *>("--prompt-limit-ms"),
              const_cast<char *>(promptLimit.constData()), nullptr };
    pid_t pid = 0;
    const int spawned = ::posix_spawn(
        &pid, path.constData(), &actions, &attributes, argv, m_environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        qCWarning(lcHelperItems) << "the secure-items helper could not be started:"
                                 << std::strerror(spawned);
        return false;
    }
    m_socket = ends[0];
    m_process = std::make_shared<Process>();
    m_process->pid = pid;
    reapWhenEnded(m_process);
    return true;
}

void HelperSecureItemStore::stop(bool kill)
{
    if (m_socket < 0) {
        return;
    }
    // Without its input the helper ends by itself; one that is stuck is ended.
    ::close(m_socket);
    m_socket = -1;
    if (kill && m_process) {
        m_process->kill();
    }
    m_process.reset();
}

HelperSecureItemStore::Sent HelperSecureItemStore::exchange(
    const QByteArray &request, SecureItemCopyResult &result)
{
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t wrote = ::send(
            m_socket, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            // The helper ended (after its idle time) before it took the call.
            return sent == 0 && (errno == EPIPE || errno == ECONNRESET) ? Sent::helperGone
                                                                        : Sent::failed;
        }
        sent += wrote;
    }
    std::chrono::milliseconds limit = m_helperCallLimit + m_answerMargin;
    QDeadlineTimer deadline(limit);
    QByteArray answer;
    bool heard = false; // anything at all, a prompt line included
    while (!answer.endsWith('\n')) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            qCWarning(lcHelperItems) << "the secure-items helper did not answer within"
                                     << limit.count() << "ms; the call counts as failed";
            return Sent::failed;
        }
        pollfd socket { m_socket, POLLIN, 0 };
        const int ready = ::poll(&socket, 1, int(left));
        if (ready < 0 && errno != EINTR) {
            return Sent::failed;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Ended without a word: after its idle time, before it read the call (a call it
            // read is answered before it looks at its input again), or it crashed.
            return heard ? Sent::failed : Sent::helperGone;
        }
        heard = true;
        answer.append(buffer, got);
        if (answer.size() > qsizetype(16) * 1024 * 1024) {
            return Sent::failed;
        }
        // The user is asked to unlock the keyring: the answer waits for theirs.
        while (answer.startsWith(SecureItemsExchange::promptLine)) {
            answer.remove(0, qsizetype(std::strlen(SecureItemsExchange::promptLine)));
            qCInfo(lcHelperItems) << "the Secret Service asks to unlock the keyring; waiting"
                                  << "for the answer";
            limit = m_promptLimit + m_answerMargin;
            deadline.setRemainingTime(limit);
        }
    }
    const auto parsed = SecureItemsExchange::parseAnswer(answer);
    if (!parsed || answer.count('\n') != 1) {
        return Sent::failed;
    }
    result = *parsed;
    return Sent::answered;
}

SecureItemCopyResult HelperSecureItemStore::call(const SecureItemsExchange::Request &request)
{
    const QByteArray line = SecureItemsExchange::requestLine(request);
    std::lock_guard lock(m_mutex);
    // A helper that ended after its idle time is started again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_socket < 0 && !start()) {
            return { SecureItemStatuses::ioError, std::nullopt };
        }
        SecureItemCopyResult result;
        switch (exchange(line, result)) {
        case Sent::answered:
            return result;
        case Sent::helperGone:
            stop(false);
            continue;
        case Sent::failed:
            stop(true);
            return { SecureItemStatuses::ioError, std::nullopt };
        }
    }
    return { SecureItemStatuses::ioError, std::nullopt };
}

SecureItemCopyResult HelperSecureItemStore::copyMatching(
    const QString &service, const QString &account)
{
    return call({ SecureItemsExchange::Operation::copy, service, account, {} });
}

SecureItemStatus HelperSecureItemStore::add(
    const QString &service, const QString &account, const QByteArray &data)
{
    return call({ SecureItemsExchange::Operation::add, service, account, data }).status;
}

SecureItemStatus HelperSecureItemStore::update(
    const QString &service, const QString &account, const QByteArray &data)
{
    return call({ SecureItemsExchange::Operation::update, service, account, data }).status;
}
