#pragma once

#include "platform/SecureItemStore.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

// What the program says to its secure-items helper and reads back, one line each way per call
// (the helper, which does without Qt, reads and writes the same lines in services/secure-items).
// A request: "copy SERVICE ACCOUNT", "add SERVICE ACCOUNT DATA" or "update SERVICE ACCOUNT DATA";
// the answer: the status, and for a copy that succeeded the data after it. Every text and the data
// travel in base64, so no item's bytes can end or split a line. While the Secret Service asks the
// user to unlock the keyring, the helper says so with a prompt line before the answer.
namespace SecureItemsExchange {

enum class Operation { copy, add, update };

// The line before an answer that says the user is being asked to unlock the keyring.
inline constexpr char promptLine[] = "prompt\n";

struct Request {
    Operation operation = Operation::copy;
    QString service;
    QString account;
    QByteArray data;
};

inline QByteArray requestLine(const Request &request)
{
    static const char *const names[] = { "copy", "add", "update" };
    QByteArray line = names[int(request.operation)];
    line += ' ' + request.service.toUtf8().toBase64();
    line += ' ' + request.account.toUtf8().toBase64();
    if (request.operation != Operation::copy) {
        line += ' ' + request.data.toBase64();
    }
    return line + '\n';
}

// The fields of a line without its line break; an empty field (an empty text) stays a field.
inline QByteArrayList fieldsOf(const QByteArray &line)
{
    return (line.endsWith('\n') ? line.chopped(1) : line).split(' ');
}

inline std::optional<QByteArray> fromBase64(const QByteArray &field)
{
    const auto decoded
        = QByteArray::fromBase64Encoding(field, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? std::optional<QByteArray>(*decoded) : std::nullopt;
}

// The answer a line holds; nothing for a line that is not one.
inline std::optional<SecureItemCopyResult> parseAnswer(const QByteArray &line)
{
    const QByteArrayList fields = fieldsOf(line);
    bool isNumber = false;
    const SecureItemStatus status = fields.first().toInt(&isNumber);
    if (!isNumber || fields.size() > 2) {
        return std::nullopt;
    }
    SecureItemCopyResult result { status, std::nullopt };
    if (fields.size() == 2) {
        result.data = fromBase64(fields.at(1));
        if (!result.data) {
            return std::nullopt;
        }
    }
    return result;
}

} // namespace SecureItemsExchange
