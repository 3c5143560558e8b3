#include "CoreProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxLineBytes = 4096;
// A secret longer than this (a user id is 36) may still be cut in two between pieces of a long
// line.
constexpr qsizetype kMaxCarriedChars = 512;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Runs in the child between fork and exec: only async-signal-safe calls.
void confineChild(int deviceFd)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (::geteuid() == 0) {
        // Root keeps its user id but loses every capability, now and across exec.
        for (unsigned long cap = 0; cap <= 63; ++cap) {
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        }
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        ::syscall(SYS_capset, &header, data);
    }
    // Every descriptor above standard error closes on exec, except the device. (QProcess's own
    // pipe to the child is close-on-exec already and keeps working until the exec.)
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 && limit < 65536 ? int(limit) : 65536); ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if (deviceFd >= 0) {
        ::fcntl(deviceFd, F_SETFD, 0);
    }
}

} // namespace

CoreProcess::CoreProcess(QObject *parent) : QObject(parent)
{
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        if (running()) {
            m_process.kill();
        }
    });
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &CoreProcess::readOutput);
    connect(
        &m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            m_killTimer.stop();
            readOutput();
            emit finished(exitCode, status == QProcess::CrashExit);
        });
}

CoreProcess::~CoreProcess()
{
    if (running()) {
        m_process.disconnect(this);
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool CoreProcess::start(const QString &program, const QByteArray &document, int deviceFd,
    const QStringList &secrets, QString *problem)
{
    m_secrets = secrets;
    m_longestSecret = 0;
    for (const QString &secret : secrets) {
        m_longestSecret = std::max(m_longestSecret, secret.size());
    }
    m_carry.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XRAY_TUN_FD"));
    if (deviceFd >= 0) {
        environment.insert(QStringLiteral("XRAY_TUN_FD"), QString::number(deviceFd));
    }
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(program);
    m_process.setArguments(
        { QStringLiteral("run"), QStringLiteral("-config"), QStringLiteral("stdin:") });
    m_process.setChildProcessModifier([deviceFd] { confineChild(deviceFd); });
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        *problem = QStringLiteral("The Xray core %1 could not be started: %2.")
                       .arg(program, m_process.errorString());
        m_process.kill();
        m_process.waitForFinished(1000);
        return false;
    }
    m_process.write(document);
    m_process.closeWriteChannel();
    return true;
}

void CoreProcess::stop(std::chrono::milliseconds killAfter)
{
    if (!running()) {
        return;
    }
    m_process.terminate();
    m_killTimer.start(killAfter);
}

void CoreProcess::readOutput()
{
    for (;;) {
        const bool ended = !running();
        const qint64 waiting = m_process.bytesAvailable() + m_carry.size();
        if (!m_process.canReadLine() && waiting <= kMaxLineBytes && !(ended && waiting > 0)) {
            return;
        }
        QByteArray piece = m_carry + m_process.readLine(kMaxLineBytes + 1 - m_carry.size());
        m_carry.clear();
        const bool whole = piece.endsWith('\n') || (ended && m_process.bytesAvailable() == 0);
        if (piece.endsWith('\n')) {
            piece.chop(1);
        }
        QString line = QString::fromUtf8(piece);
        for (const QString &secret : std::as_const(m_secrets)) {
            if (!secret.isEmpty()) {
                line.replace(secret, QStringLiteral("<redacted>"), Qt::CaseInsensitive);
            }
        }
        if (!whole) {
            // A line longer than a piece goes on in the next one. The end of this piece waits for
            // it, so that a secret across the cut is found whole there. (At most a few hundred
            // characters wait, so that every piece still reads something new; a character is
            // not split.)
            qsizetype keep = std::min({ line.size(), m_longestSecret - 1, kMaxCarriedChars });
            if (keep > 0 && keep < line.size() && line.at(line.size() - keep).isLowSurrogate()) {
                ++keep;
            }
            if (keep > 0) {
                m_carry = line.right(keep).toUtf8();
                line.chop(keep);
            }
        }
        emit outputLine(line);
    }
}
