#pragma once

#include "shell/InstanceSocket.h"

#include <memory>

class QLocalServer;
class QLocalSocket;

// The instance socket as a Unix domain socket (QLocalServer), open to the user only. A request is
// one line: "activate", then a blank and the launch's activation token when it has one; the answer
// is "ok". Only peers of the same user are heard, on either side.
class LocalInstanceSocket final : public InstanceSocket {
public:
    LocalInstanceSocket();
    ~LocalInstanceSocket() override;

    void listen(const QString &path, std::function<void(const QString &)> activated) override;
    bool handOver(const QString &path, std::chrono::milliseconds timeout) override;

private:
    void serve(QLocalSocket *peer);

    std::unique_ptr<QLocalServer> m_server;
    std::function<void(const QString &)> m_activated;
};
