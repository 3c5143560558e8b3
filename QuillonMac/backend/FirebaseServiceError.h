#pragma once

#include "platform/PlatformError.h"

#include <QString>

#include <variant>

// The backend gateway's own failures.
struct FirebaseServiceError {
    enum class Kind { callableError, invalidResponse };

    Kind kind = Kind::invalidResponse;
    QString code; // callableError only: the client's numeric code in decimal
    QString message;

    static FirebaseServiceError callableError(QString code, QString message)
    {
        return { Kind::callableError, std::move(code), std::move(message) };
    }
    static FirebaseServiceError invalidResponse(QString message)
    {
        return { Kind::invalidResponse, QString(), std::move(message) };
    }

    friend bool operator==(const FirebaseServiceError &, const FirebaseServiceError &) = default;
};

// A failure of a backend request: the gateway's own error, or a client, transport or decoding
// error passed on unchanged.
using BackendFailure = std::variant<FirebaseServiceError, PlatformError>;

// The failure's localized description, as traces and console lines read it.
QString localizedDescription(const BackendFailure &failure);

// The failure as an error object for the crash reporter.
PlatformError asPlatformError(const BackendFailure &failure);
