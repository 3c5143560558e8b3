#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <chrono>

// The Xray core run as the provider's child: `<core> run -config stdin:` with the document on its
// standard input and, when there is a device, `XRAY_TUN_FD` naming it. The child inherits
// standard input, output and error and the device, nothing else; it cannot gain privileges
// (no_new_privs), and when the provider runs as root it still gets no capability. It gets
// SIGTERM when the provider dies, so no core outlives the provider that started it.
class CoreProcess : public QObject {
    Q_OBJECT

public:
    explicit CoreProcess(QObject *parent = nullptr);
    ~CoreProcess() override;

    // Starts the core; the document goes to its standard input, which is closed after it.
    // `deviceFd` is -1 without a device. False with the reason in `problem` when it did not start.
    bool start(const QString &program, const QByteArray &document, int deviceFd,
        const QStringList &secrets, QString *problem);

    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // SIGTERM now, SIGKILL when it has not ended after `killAfter`.
    void stop(std::chrono::milliseconds killAfter);

signals:
    // One line of the core's output, with every secret replaced by "<redacted>".
    void outputLine(const QString &line);
    void finished(int exitCode, bool crashed);

private:
    void readOutput();

    QProcess m_process;
    QStringList m_secrets;
    qsizetype m_longestSecret = 0;
    QByteArray m_carry; // the end of a cut piece of a long line, read again with its next piece
    QTimer m_killTimer;
};
