#pragma once

#include <QString>
#include <QVariantMap>

// A failure reported by a platform service: the same four fields whatever failed, so that logging,
// error codes and crash reports read one shape.
struct PlatformError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
    QVariantMap userInfo;

    PlatformError() = default;
    PlatformError(
        QString errorDomain, qint64 errorCode, QString description, QVariantMap info = {});

    friend bool operator==(const PlatformError &a, const PlatformError &b)
    {
        return a.domain == b.domain && a.code == b.code;
    }
};
