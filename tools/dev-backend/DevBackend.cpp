#include "DevBackend.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcDevBackend, "quillon.devbackend")

// Requests kept for /admin/requests; bodies are cut, the log is for looking, not for replay.
constexpr qsizetype kMaxLoggedBody = 64 * 1024;
constexpr qsizetype kMaxLoggedRequests = 1000;

struct StatusWord {
    const char *word;
    int httpStatus;
};

// How the backend's status words travel over HTTP.
constexpr StatusWord kStatusWords[] = {
    { "OK", 200 },
    { "CANCELLED", 499 },
    { "UNKNOWN", 500 },
    { "INVALID_ARGUMENT", 400 },
    { "DEADLINE_EXCEEDED", 504 },
    { "NOT_FOUND", 404 },
    { "ALREADY_EXISTS", 409 },
    { "PERMISSION_DENIED", 403 },
    { "RESOURCE_EXHAUSTED", 429 },
    { "FAILED_PRECONDITION", 400 },
    { "ABORTED", 409 },
    { "OUT_OF_RANGE", 400 },
    { "UNIMPLEMENTED", 501 },
    { "INTERNAL", 500 },
    { "UNAVAILABLE", 503 },
    { "DATA_LOSS", 500 },
    { "UNAUTHENTICATED", 401 },
};

int httpStatusFor(const QString &word)
{
    for (const StatusWord &entry : kStatusWords) {
        if (word == QLatin1String(entry.word)) {
            return entry.httpStatus;
        }
    }
    return 500;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray errorBody(int code, const QString &status, const QString &message)
{
    QJsonObject error { { QStringLiteral("code"), code } };
    if (!status.isEmpty()) {
        error.insert(QStringLiteral("status"), status);
    }
    if (!message.isEmpty()) {
        error.insert(QStringLiteral("message"), message);
    }
    return json(QJsonObject { { QStringLiteral("error"), error } });
}

QString randomToken()
{
    QByteArray bytes(24, Qt::Uninitialized);
    for (char &byte : bytes) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    return DevBackend::headerValue(request.headers(), name);
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

bool isLoopbackAddress(const QString &address)
{
    return address == QLatin1String("127.0.0.1") || address == QLatin1String("localhost");
}

} // namespace

struct DevBackend::Listener {
    QString id;
    quint16 requestedPort = 0;
    quint16 port = 0;
    QTcpServer *server = nullptr;
    QList<QPointer<QTcpSocket>> sockets;
    bool dropped = false;
};

DevBackend::DevBackend(QObject *parent) : QObject(parent)
{
    m_server.setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            handle(request, std::move(responder));
        });
}

DevBackend::~DevBackend()
{
    for (Listener *listener : std::as_const(m_listeners)) {
        closeListener(*listener);
        delete listener;
    }
}

QByteArray DevBackend::demoData()
{
    QFile file(QStringLiteral(":/dev-backend/demo-data.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool DevBackend::loadData(const QByteArray &data, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("the data is not a JSON object: %1").arg(parseError.errorString());
        return false;
    }
    const QJsonObject object = document.object();
    for (const char *key : { "projectId", "apiKey", "appId" }) {
        if (object.value(QLatin1String(key)).toString().isEmpty()) {
            *error = QStringLiteral("\"%1\" is missing").arg(QLatin1String(key));
            return false;
        }
    }
    if (!object.value(QStringLiteral("servers")).isArray()) {
        *error = QStringLiteral("\"servers\" is not a list");
        return false;
    }
    for (const QJsonValue &server : object.value(QStringLiteral("servers")).toArray()) {
        const QJsonObject entry = server.toObject();
        const double port = entry.value(QStringLiteral("port")).toDouble(-1);
        if (!server.isObject() || !entry.value(QStringLiteral("id")).isString() || port < 0
            || port > 65535) {
            *error = QStringLiteral("every server needs an \"id\" and a \"port\" within 0-65535");
            return false;
        }
    }
    m_projectId = object.value(QStringLiteral("projectId")).toString();
    m_apiKey = object.value(QStringLiteral("apiKey")).toString();
    m_appId = object.value(QStringLiteral("appId")).toString();
    m_region = object.value(QStringLiteral("region")).toString(QStringLiteral("asia-southeast1"));
    m_activation = object.value(QStringLiteral("deviceActivation")).toObject();
    m_remoteConfig = object.value(QStringLiteral("remoteConfig")).toObject();
    setServers(object.value(QStringLiteral("servers")).toArray());
    return true;
}

void DevBackend::setServers(const QJsonArray &servers)
{
    for (Listener *listener : std::as_const(m_listeners)) {
        closeListener(*listener);
        delete listener;
    }
    m_listeners.clear();
    m_servers = servers;
    for (const QJsonValue &server : servers) {
        const QJsonObject entry = server.toObject();
        if (!isLoopbackAddress(entry.value(QStringLiteral("address")).toString())) {
            // Never listen anywhere but on the loopback interface.
            qCWarning(lcDevBackend).noquote()
                << "Server" << entry.value(QStringLiteral("id")).toString()
                << "is not on 127.0.0.1; it gets no listener";
            continue;
        }
        auto *listener = new Listener;
        listener->id = entry.value(QStringLiteral("id")).toString();
        listener->requestedPort = quint16(entry.value(QStringLiteral("port")).toInt());
        m_listeners.append(listener);
        if (m_port != 0) {
            openListener(*listener);
        }
    }
}

quint16 DevBackend::listen(quint16 port)
{
    m_port = m_server.listen(QHostAddress::LocalHost, port);
    if (m_port == 0) {
        return 0;
    }
    for (Listener *listener : std::as_const(m_listeners)) {
        openListener(*listener);
    }
    return m_port;
}

QUrl DevBackend::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QJsonObject DevBackend::backendConfig() const
{
    const QString here = origin().toString();
    return QJsonObject { { QStringLiteral("projectId"), m_projectId },
        { QStringLiteral("apiKey"), m_apiKey }, { QStringLiteral("appId"), m_appId },
        { QStringLiteral("functionsOrigin"), here }, { QStringLiteral("remoteConfigOrigin"), here },
        { QStringLiteral("installationsOrigin"), here } };
}

bool DevBackend::openListener(Listener &listener)
{
    auto *server = new QTcpServer(this);
    const quint16 wanted = listener.port != 0 ? listener.port : listener.requestedPort;
    if (!server->listen(QHostAddress::LocalHost, wanted)) {
        qCWarning(lcDevBackend).noquote()
            << "Port" << wanted << "for server" << listener.id << "is taken; using a free one";
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            delete server;
            return false;
        }
    }
    listener.server = server;
    listener.port = server->serverPort();
    listener.dropped = false;
    Listener *target = &listener;
    connect(server, &QTcpServer::newConnection, this, [server, target] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            // The demo servers carry no traffic: they accept, read and discard.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            target->sockets.append(socket);
        }
    });
    return true;
}

void DevBackend::closeListener(Listener &listener)
{
    if (listener.server) {
        listener.server->close();
        delete listener.server;
        listener.server = nullptr;
    }
    for (const QPointer<QTcpSocket> &socket : std::as_const(listener.sockets)) {
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    listener.sockets.clear();
}

void DevBackend::setFault(const QString &function, const Fault &fault)
{
    m_faults.insert(function, fault);
}

void DevBackend::clearFaults()
{
    m_faults.clear();
    for (Listener *listener : std::as_const(m_listeners)) {
        if (listener->dropped) {
            openListener(*listener);
        }
    }
}

bool DevBackend::dropServer(const QString &id)
{
    for (Listener *listener : std::as_const(m_listeners)) {
        if (listener->id == id) {
            closeListener(*listener);
            listener->dropped = true;
            return true;
        }
    }
    return false;
}

bool DevBackend::restoreServer(const QString &id)
{
    for (Listener *listener : std::as_const(m_listeners)) {
        if (listener->id == id) {
            return !listener->dropped || openListener(*listener);
        }
    }
    return false;
}

quint16 DevBackend::serverPort(const QString &id) const
{
    for (const Listener *listener : m_listeners) {
        if (listener->id == id && !listener->dropped) {
            return listener->port;
        }
    }
    return 0;
}

void DevBackend::setRemoteConfigEntries(const QJsonObject &entries)
{
    m_remoteConfig = entries;
}

QJsonArray DevBackend::servedServers() const
{
    QJsonArray served;
    for (const QJsonValue &server : m_servers) {
        QJsonObject entry = server.toObject();
        for (const Listener *listener : m_listeners) {
            if (listener->id == entry.value(QStringLiteral("id")).toString() && listener->port) {
                entry.insert(QStringLiteral("port"), listener->port);
                break;
            }
        }
        served.append(entry);
    }
    return served;
}

QByteArray DevBackend::headerValue(
    const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void DevBackend::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    if (m_requests.size() >= kMaxLoggedRequests) {
        m_requests.removeFirst();
    }
    m_requests.append({ methodName(request.method()), request.url().path(),
        request.body().left(kMaxLoggedBody), request.headers() });

    QString function;
    Reply reply = route(request, &function);
    int delayMs = 0;
    if (!function.isEmpty()) {
        // A fault stands in for the answer; a delay alone holds back the real one.
        if (std::optional<Reply> faulted = faultReply(function, &delayMs)) {
            reply = *faulted;
        }
    }

    auto send = [reply](QHttpServerResponder &target) {
        target.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
        for (const auto &[name, value] : reply.headers) {
            target.writeHeader(name, value);
        }
        target.writeHeader(
            QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
        target.writeBody(reply.body);
    };
    if (delayMs <= 0) {
        send(responder);
        return;
    }
    // Held back: answered later unless the client gave up and the connection is gone.
    const QPointer<QTcpSocket> socket = responder.socket();
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    QTimer::singleShot(delayMs, this, [socket, held, send] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            send(*held);
        }
    });
}

std::optional<DevBackend::Reply> DevBackend::faultReply(const QString &function, int *delayMs)
{
    auto it = m_faults.find(function);
    if (it == m_faults.end()) {
        return std::nullopt;
    }
    const Fault fault = *it;
    if (it->times > 0 && --it->times == 0) {
        m_faults.erase(it);
    }
    *delayMs = fault.delayMs;
    const QList<std::pair<QByteArray, QByteArray>> jsonType { { QByteArrayLiteral("Content-Type"),
        QByteArrayLiteral("application/json") } };
    if (fault.rawBody) {
        return Reply { fault.httpStatus.value_or(200), *fault.rawBody, jsonType };
    }
    if (!fault.errorStatus.isEmpty() || fault.httpStatus) {
        const int status = fault.httpStatus.value_or(httpStatusFor(fault.errorStatus));
        return Reply { status, errorBody(status, fault.errorStatus, fault.message), jsonType };
    }
    return std::nullopt;
}

DevBackend::Reply DevBackend::route(const QHttpServerRequest &request, QString *function)
{
    const QStringList segments = request.url().path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const auto notFound = [] {
        return Reply { 404,
            errorBody(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Not found")),
            { { "Content-Type", "application/json" } } };
    };

    if (!segments.isEmpty() && segments.first() == QLatin1String("admin")) {
        return admin(request, segments);
    }
    if (segments.size() == 3 && post) {
        if (segments.at(0) != m_projectId || segments.at(1) != m_region) {
            return notFound();
        }
        *function = segments.at(2);
        return callable(segments.at(2), request);
    }
    if (segments.size() >= 4 && post && segments.at(0) == QLatin1String("v1")
        && segments.at(1) == QLatin1String("projects")) {
        if (segments.at(2) != m_projectId) {
            return notFound();
        }
        if (segments.size() == 4 && segments.at(3) == QLatin1String("installations")) {
            *function = QStringLiteral("installations");
            return registerInstallation(request);
        }
        if (segments.size() == 6 && segments.at(3) == QLatin1String("installations")
            && segments.at(5) == QLatin1String("authTokens:generate")) {
            *function = QStringLiteral("installations");
            return generateAuthToken(segments.at(4), request);
        }
        if (segments.size() == 5 && segments.at(3) == QLatin1String("namespaces")
            && segments.at(4) == QLatin1String("firebase:fetch")) {
            *function = QStringLiteral("remoteConfigFetch");
            return remoteConfigFetch(request);
        }
    }
    return notFound();
}

DevBackend::Reply DevBackend::callable(const QString &name, const QHttpServerRequest &request)
{
    const QList<std::pair<QByteArray, QByteArray>> jsonType { { "Content-Type",
        "application/json" } };
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!document.isObject() || !document.object().contains(QStringLiteral("data"))) {
        return Reply { 400,
            errorBody(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Bad Request")),
            jsonType };
    }
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (name == QLatin1String("getDeviceActivation")) {
        if (data.toObject().value(QStringLiteral("deviceId")).toString().isEmpty()) {
            return Reply { 400,
                errorBody(400, QStringLiteral("INVALID_ARGUMENT"),
                    QStringLiteral("deviceId is required.")),
                jsonType };
        }
        return Reply { 200, json(QJsonObject { { QStringLiteral("result"), m_activation } }),
            jsonType };
    }
    if (name == QLatin1String("getVpnServers")) {
        return Reply { 200,
            json(QJsonObject { { QStringLiteral("result"),
                QJsonObject { { QStringLiteral("servers"), servedServers() } } } }),
            jsonType };
    }
    return Reply { 404,
        errorBody(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Function not found.")),
        jsonType };
}

DevBackend::Reply DevBackend::registerInstallation(const QHttpServerRequest &request)
{
    const QList<std::pair<QByteArray, QByteArray>> jsonType { { "Content-Type",
        "application/json" } };
    if (QString::fromUtf8(header(request, "x-goog-api-key")) != m_apiKey) {
        return Reply { 403,
            errorBody(
                403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("API key not valid.")),
            jsonType };
    }
    static const QRegularExpression fidPattern(QStringLiteral("^[cdef][A-Za-z0-9_-]{21}$"));
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QString fid = body.value(QStringLiteral("fid")).toString();
    if (!fidPattern.match(fid).hasMatch()
        || body.value(QStringLiteral("appId")).toString() != m_appId) {
        return Reply { 400,
            errorBody(400, QStringLiteral("INVALID_ARGUMENT"),
                QStringLiteral("Invalid installation id or app id.")),
            jsonType };
    }
    const QString refreshToken = randomToken();
    const QString authToken = randomToken();
    m_refreshTokens.insert(fid, refreshToken);
    m_authTokens.insert(authToken);
    return Reply { 200,
        json(QJsonObject {
            { QStringLiteral("name"),
                QStringLiteral("projects/%1/installations/%2").arg(m_projectId, fid) },
            { QStringLiteral("fid"), fid }, { QStringLiteral("refreshToken"), refreshToken },
            { QStringLiteral("authToken"),
                QJsonObject { { QStringLiteral("token"), authToken },
                    { QStringLiteral("expiresIn"), QStringLiteral("604800s") } } } }),
        jsonType };
}

DevBackend::Reply DevBackend::generateAuthToken(
    const QString &fid, const QHttpServerRequest &request)
{
    const QList<std::pair<QByteArray, QByteArray>> jsonType { { "Content-Type",
        "application/json" } };
    if (!m_refreshTokens.contains(fid)) {
        return Reply { 404,
            errorBody(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown installation.")),
            jsonType };
    }
    if (header(request, "authorization") != "FIS_v2 " + m_refreshTokens.value(fid).toUtf8()) {
        return Reply { 401,
            errorBody(401, QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Bad refresh token.")),
            jsonType };
    }
    const QString authToken = randomToken();
    m_authTokens.insert(authToken);
    return Reply { 200,
        json(QJsonObject { { QStringLiteral("token"), authToken },
            { QStringLiteral("expiresIn"), QStringLiteral("604800s") } }),
        jsonType };
}

DevBackend::Reply DevBackend::remoteConfigFetch(const QHttpServerRequest &request)
{
    const QList<std::pair<QByteArray, QByteArray>> jsonType { { "Content-Type",
        "application/json" } };
    if (QUrlQuery(request.url()).queryItemValue(QStringLiteral("key")) != m_apiKey) {
        return Reply { 400,
            errorBody(
                400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("API key not valid.")),
            jsonType };
    }
    if (!m_authTokens.contains(
            QString::fromUtf8(header(request, "x-goog-firebase-installations-auth")))) {
        return Reply { 401,
            errorBody(401, QStringLiteral("UNAUTHENTICATED"),
                QStringLiteral("Installation token not valid.")),
            jsonType };
    }
    QJsonObject entries;
    for (auto it = m_remoteConfig.begin(); it != m_remoteConfig.end(); ++it) {
        // The backend hands every value over as text.
        const QJsonValue value = it.value();
        entries.insert(it.key(),
            value.isString() ? value.toString()
                             : QString::fromUtf8(
                                 QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact))
                                   .mid(1)
                                   .chopped(1));
    }
    const QByteArray etag = "etag-"
        + QCryptographicHash::hash(json(entries), QCryptographicHash::Sha256).toHex().left(24);
    if (header(request, "if-none-match") == etag) {
        return Reply { 304, QByteArray(), { { "ETag", etag } } };
    }
    return Reply { 200,
        json(QJsonObject { { QStringLiteral("entries"), entries },
            { QStringLiteral("state"),
                entries.isEmpty() ? QStringLiteral("NO_TEMPLATE") : QStringLiteral("UPDATE") },
            { QStringLiteral("templateVersion"), QStringLiteral("1") } }),
        { { "Content-Type", "application/json" }, { "ETag", etag } } };
}

DevBackend::Reply DevBackend::admin(const QHttpServerRequest &request, const QStringList &segments)
{
    const QList<std::pair<QByteArray, QByteArray>> jsonType { { "Content-Type",
        "application/json" } };
    const Reply ok { 200, json(QJsonObject { { QStringLiteral("ok"), true } }), jsonType };
    const auto bad = [&jsonType](const QString &why) {
        return Reply { 400, errorBody(400, QStringLiteral("INVALID_ARGUMENT"), why), jsonType };
    };
    const QString what = segments.value(1);
    const QHttpServerRequest::Method method = request.method();
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();

    if (what == QLatin1String("faults") && method == QHttpServerRequest::Method::Delete) {
        clearFaults();
        return ok;
    }
    if (what == QLatin1String("faults") && method == QHttpServerRequest::Method::Post) {
        if (body.contains(QStringLiteral("dropServer"))) {
            return dropServer(body.value(QStringLiteral("dropServer")).toString())
                ? ok
                : bad(QStringLiteral("No such server."));
        }
        if (body.contains(QStringLiteral("restoreServer"))) {
            return restoreServer(body.value(QStringLiteral("restoreServer")).toString())
                ? ok
                : bad(QStringLiteral("No such server, or its port cannot be had."));
        }
        const QString function = body.value(QStringLiteral("function")).toString();
        if (function.isEmpty()) {
            return bad(
                QStringLiteral("A fault needs \"function\", \"dropServer\" or \"restoreServer\"."));
        }
        Fault fault;
        if (body.value(QStringLiteral("httpStatus")).isDouble()) {
            fault.httpStatus = body.value(QStringLiteral("httpStatus")).toInt();
        }
        fault.errorStatus = body.value(QStringLiteral("errorStatus")).toString();
        fault.message = body.value(QStringLiteral("message"))
                            .toString(body.value(QStringLiteral("errorMessage")).toString());
        if (body.value(QStringLiteral("rawBody")).isString()) {
            fault.rawBody = body.value(QStringLiteral("rawBody")).toString().toUtf8();
        }
        fault.delayMs = body.value(QStringLiteral("delayMs")).toInt();
        fault.times = body.value(QStringLiteral("times")).toInt(-1);
        setFault(function, fault);
        return ok;
    }
    if (what == QLatin1String("remote-config")
        && (method == QHttpServerRequest::Method::Put
            || method == QHttpServerRequest::Method::Post)) {
        if (!body.value(QStringLiteral("entries")).isObject()) {
            return bad(QStringLiteral("\"entries\" must be an object."));
        }
        setRemoteConfigEntries(body.value(QStringLiteral("entries")).toObject());
        return ok;
    }
    if (what == QLatin1String("requests") && method == QHttpServerRequest::Method::Get) {
        QJsonArray list;
        for (const Request &logged : std::as_const(m_requests)) {
            list.append(
                QJsonObject { { QStringLiteral("method"), QString::fromLatin1(logged.method) },
                    { QStringLiteral("path"), logged.path },
                    { QStringLiteral("body"), QString::fromUtf8(logged.body) } });
        }
        return Reply { 200, QJsonDocument(list).toJson(QJsonDocument::Compact), jsonType };
    }
    return Reply { 404, errorBody(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Not found")),
        jsonType };
}
