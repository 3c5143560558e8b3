#pragma once

#include "platform/CallableFunctions.h"
#include "platform/linux/BackendConfig.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

// The public callable-functions protocol: where a call goes, what it sends, and how an answer
// becomes a result or an error of the client's domain.
namespace CallableProtocol {

// https://{region}-{projectId}.cloudfunctions.net/{name}, or {origin}/{projectId}/{region}/{name}
// with a local origin.
QUrl functionUrl(const BackendConfig &config, const QString &region, const QString &name);

// {"data": payload}
QByteArray requestBody(const QJsonValue &payload);

// The error status words ("NOT_FOUND", ...) as codes 0-16; nothing for a word the protocol does
// not have.
std::optional<FunctionsErrorCode> codeForStatusWord(const QString &word);

// The code an HTTP status stands for when the answer names none.
FunctionsErrorCode codeForHttpStatus(int status);

// The code's name in words ("deadline exceeded"), the description of an error that brings no
// message of its own.
QString codeDescription(FunctionsErrorCode code);

PlatformError error(FunctionsErrorCode code, const QString &description, QVariantMap info = {});

// An HTTP answer read by the protocol's rules: the error's status word decides the code, the HTTP
// status only when the word is absent; an unknown word, a body that is not a JSON object or an
// answer without "result" (or the older "data") is "internal".
CallableCompletion interpretAnswer(int httpStatus, const QByteArray &body);

} // namespace CallableProtocol
