#pragma once

#include "DevBackend.h"
#include "platform/linux/BackendConfig.h"
#include "platform/linux/ResourceBackendApp.h"

#include <QJsonDocument>
#include <QTcpServer>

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
