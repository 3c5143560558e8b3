#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// The backend SDK's configuration resource, "backend-config.json": the project, its API key and
// application id, and optionally local origins that stand in for the public services (the dev
// backend, an emulator).
struct BackendConfig {
    QString projectId;
    QString apiKey;
    QString appId;
    QUrl functionsOrigin; // empty: https://{region}-{projectId}.cloudfunctions.net
    QUrl remoteConfigOrigin; // empty: https://firebaseremoteconfig.googleapis.com
    QUrl installationsOrigin; // empty: https://firebaseinstallations.googleapis.com

    // Strict: the three texts present and non-empty, origins absolute http(s) URLs without
    // query or fragment. The error says what is wrong, never a value.
    static Result<BackendConfig, QString> fromJson(const QByteArray &json);

    // Where the resource is looked for, in order: "com.brivane.quillon/backend-config.json" under
    // $XDG_DATA_HOME, each of $XDG_DATA_DIRS and the install prefix's share folder, then beside
    // the executable (the file itself, or in a folder named by the application identifier).
    static QStringList defaultSearchPaths();
};
