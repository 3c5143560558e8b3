#pragma once

#include "DevBackend.h"
#include "platform/linux/BackendConfig.h"
#include "platform/linux/ResourceBackendApp.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <gtest/gtest.h>

// The dev backend in this process on 127.0.0.1, with the demo data on free ports, and an SDK
// configuration that points at it.
struct LoopbackBackend {
    LoopbackBackend()
    {
        QJsonObject data = QJsonDocument::fromJson(DevBackend::demoData()).object();
        QJsonArray servers;
        for (const QJsonValue &server : data.value(QStringLiteral("servers")).toArray()) {
            QJsonObject entry = server.toObject();
            entry.insert(QStringLiteral("port"), 0);
            servers.append(entry);
        }
        data.insert(QStringLiteral("servers"), servers);
        QString error;
        EXPECT_TRUE(backend.loadData(QJsonDocument(data).toJson(), &error)) << qPrintable(error);
        EXPECT_NE(backend.listen(0), 0);
        app.configureWith(config());
    }

    BackendConfig config() const
    {
        auto parsed = BackendConfig::fromJson(QJsonDocument(backend.backendConfig()).toJson());
        EXPECT_TRUE(parsed.ok());
        return parsed.value();
    }

    // The paths asked for so far, in order.
    QStringList paths() const
    {
        QStringList list;
        for (const DevBackend::Request &request : backend.requests()) {
            list.append(request.path);
        }
        return list;
    }

    DevBackend backend;
    ResourceBackendApp app { QStringList() };
};

// A loopback port on which nothing listens.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A listener that answers every request with a 307 redirect to a second listener, which only
// counts the connections that reach it (none should).
struct RedirectingServer {
    RedirectingServer()
    {
        EXPECT_TRUE(elsewhere.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&elsewhere, &QTcpServer::newConnection, [this] { ++reachedElsewhere; });
        EXPECT_TRUE(redirecting.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&redirecting, &QTcpServer::newConnection, [this] {
            QTcpSocket *peer = redirecting.nextPendingConnection();
            auto request = std::make_shared<QByteArray>();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer, request] {
                request->append(peer->readAll());
                if (!request->contains("\r\n\r\n")) {
                    return; // the rest of the head is still on its way
                }
                peer->write(QByteArrayLiteral("HTTP/1.1 307 Temporary Redirect\r\n"
                                              "Location: http://127.0.0.1:")
                    + QByteArray::number(elsewhere.serverPort())
                    + QByteArrayLiteral("/elsewhere\r\nContent-Length: 0\r\n"
                                        "Connection: close\r\n\r\n"));
                peer->disconnectFromHost();
            });
        });
    }

    QUrl origin() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(redirecting.serverPort()));
    }

    QTcpServer elsewhere;
    QTcpServer redirecting;
    int reachedElsewhere = 0;
};
