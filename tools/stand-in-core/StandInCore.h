#pragma once

#include "CoreDocument.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>

class QSocketNotifier;
class QTcpSocket;

// The stand-in core's work once it has a checked document: it holds a TCP connection to the
// VLESS server as its sign of life (dialling again a few times when the server drops it) and, on
// the TUN device it was handed, answers ICMP echo requests. It carries nothing else.
class StandInCore : public QObject {
    Q_OBJECT

public:
    // Exit codes; the provider turns each into the tunnel's last-disconnect error.
    enum ExitCode {
        stopped = 0,
        deviceLost = 1,
        documentRefused = 23, // as the Xray core exits when its configuration does not load
        resolutionFailed = 24,
        serverNotResponding = 25,
        serverGone = 26,
    };

    struct Options {
        std::chrono::milliseconds resolveTimeout { 10000 };
        std::chrono::milliseconds dialTimeout { 10000 };
        std::chrono::milliseconds redialInterval { 700 };
        int redialAttempts = 3;
    };

    StandInCore(
        CoreDocument::Server server, int deviceFd, Options options, QObject *parent = nullptr);

    void run();

signals:
    void finished(int exitCode);

private:
    enum class State { resolving, dialing, running, redialing, ended };

    void resolve();
    void dial();
    void onDialed();
    void onDialFailed();
    void onServerDropped();
    void closeServerConnection();
    void answerDevice();
    void end(int exitCode, const QString &why);

    const CoreDocument::Server m_server;
    const int m_deviceFd;
    const Options m_options;
    State m_state = State::resolving;
    QHostAddress m_address;
    int m_lookupId = -1;
    QTcpSocket *m_upstream = nullptr;
    QSocketNotifier *m_device = nullptr;
    int m_redialsLeft = 0;
    quint64 m_echoes = 0;
    QTimer m_resolveTimer;
    QTimer m_dialTimer;
    QTimer m_redialTimer;
};

// One log line as the Xray core writes them ("2026/12/14 03:04:05.000006 [Warning] text").
void coreLog(const char *level, const QString &text);
