#pragma once

#include <QHttpServer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <optional>

class QTcpServer;
class QTcpSocket;

// A local stand-in for the backend: the callable functions ("getDeviceActivation",
// "getVpnServers") in the local-emulator URL form {origin}/{projectId}/{region}/{name}, the
// installation registration and token renewal, and the remote-configuration fetch, all answered
// from one JSON data file. Each demo server of the data gets a TCP listener on 127.0.0.1 at its
// port, so a tunnel provider can reach it; a port of 0, or one already taken, is replaced by a
// free one and the server list says which.
//
// Everything binds to 127.0.0.1 only. Tests steer it through faults, set here or through the
// admin endpoint:
//   POST   /admin/faults          {"function": name, "httpStatus": 503, "errorStatus":
//                                  "UNAVAILABLE", "message": "...", "delayMs": 2500,
//                                  "rawBody": "...", "times": 1}
//                                 {"dropServer": id} or {"restoreServer": id}
//   DELETE /admin/faults          clears every fault and restores every dropped listener
//   PUT    /admin/remote-config   {"entries": {...}} replaces the remote-configuration values
//   GET    /admin/requests        what was asked so far
// A fault's function is a callable's name, "installations" or "remoteConfigFetch".
class DevBackend final : public QObject {
    Q_OBJECT

public:
    struct Fault {
        std::optional<int> httpStatus;
        QString errorStatus; // a status word; none when empty
        QString message;
        std::optional<QByteArray> rawBody; // sent as it is, with httpStatus or 200
        int delayMs = 0;
        int times = -1; // how many requests it applies to; -1 for all until cleared
    };

    struct Request {
        QByteArray method;
        QString path;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // as they came, names as sent

        QByteArray header(const QByteArray &name) const { return headerValue(headers, name); }
    };

    // A header's value by its name, in any case; empty when it was not sent.
    static QByteArray headerValue(
        const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name);

    explicit DevBackend(QObject *parent = nullptr);
    ~DevBackend() override;

    // Takes the data file's content; false with a reason when it is not usable.
    bool loadData(const QByteArray &json, QString *error);

    // Listens on 127.0.0.1 (port 0 picks a free one) and opens the demo servers' listeners.
    // Returns the port, or 0 when the port cannot be had.
    quint16 listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    QUrl origin() const;

    // A backend-config.json that points the program at this backend.
    QJsonObject backendConfig() const;

    void setFault(const QString &function, const Fault &fault);
    void clearFaults();
    bool dropServer(const QString &id);
    bool restoreServer(const QString &id);
    // The port a demo server listens on; 0 when unknown or dropped.
    quint16 serverPort(const QString &id) const;

    void setRemoteConfigEntries(const QJsonObject &entries);
    void setDeviceActivation(const QJsonObject &activation) { m_activation = activation; }
    void setServers(const QJsonArray &servers);

    const QList<Request> &requests() const { return m_requests; }
    int installationsRegistered() const { return int(m_refreshTokens.size()); }

    // The demo data shipped beside the program.
    static QByteArray demoData();

private:
    struct Listener;
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    std::optional<Reply> faultReply(const QString &function, int *delayMs);
    Reply route(const QHttpServerRequest &request, QString *function);
    Reply callable(const QString &name, const QHttpServerRequest &request);
    Reply registerInstallation(const QHttpServerRequest &request);
    Reply generateAuthToken(const QString &fid, const QHttpServerRequest &request);
    Reply remoteConfigFetch(const QHttpServerRequest &request);
    Reply admin(const QHttpServerRequest &request, const QStringList &segments);
    QJsonArray servedServers() const;
    bool openListener(Listener &listener);
    void closeListener(Listener &listener);

    QHttpServer m_server;
    quint16 m_port = 0;
    QString m_projectId;
    QString m_apiKey;
    QString m_appId;
    QString m_region;
    QJsonObject m_activation;
    QJsonArray m_servers;
    QJsonObject m_remoteConfig;
    QList<Listener *> m_listeners;
    QMap<QString, Fault> m_faults;
    QMap<QString, QString> m_refreshTokens; // installation id -> refresh token
    QSet<QString> m_authTokens;
    QList<Request> m_requests;
};
