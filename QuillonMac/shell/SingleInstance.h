#pragma once

#include "shell/InstanceSocket.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// One running program per user. The first launch holds a lock in the user's private runtime
// folder and listens on the instance socket beside it (at once, or when it is asked to: a program
// starting its window first); a later launch finds the lock taken, asks the running program over
// the socket to bring its window forward, and ends, waiting for the socket while it is not there
// yet. The socket is made only when it is needed (listening, or handing over), by the function
// given: the program's comes with the parts it loads after its first frame.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        primary, // this process is the user's instance (or the folder is unusable: no guard)
        handedOver, // another instance runs and brought its window forward
        notAnswering, // another instance holds the lock but did not answer in time
    };

    // `folder` is the user's private runtime folder of the program; it is created 0700 when
    // missing and refused when another user owns it.
    using SocketMaker = std::function<std::unique_ptr<InstanceSocket>()>;
    SingleInstance(QString folder, SocketMaker makeSocket, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Serving {
        atOnce, // the first launch listens for later ones as soon as it holds the lock
        whenAsked, // only from serveLaterLaunches() on; a later launch waits for it meanwhile
    };

    Claim claim(std::chrono::milliseconds handOverTimeout, Serving serving = Serving::atOnce);
    // Listens for later launches, after a claim that made this process the instance with
    // Serving::whenAsked; nothing otherwise, or when it listens already.
    void serveLaterLaunches();

    // Whether a launch of this user holds the lock in `folder` now: a quick look, before the
    // application object exists, that guards nothing (the answer may change a moment later).
    static bool anotherInstanceRuns(const QString &folder);

    QString socketPath() const;

signals:
    // A later launch asked this instance to show its window; `activationToken` is the token its
    // launcher gave it (Wayland's xdg-activation), empty when it had none.
    void activationRequested(const QString &activationToken);

private:
    static QString lockPath(const QString &folder);
    bool takeLock();
    void listen();

    QString m_folder;
    SocketMaker m_makeSocket;
    int m_lockFd = -1;
    bool m_primary = false;
    std::unique_ptr<InstanceSocket> m_socket;
};
