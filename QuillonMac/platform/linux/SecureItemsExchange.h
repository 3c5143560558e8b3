#pragma once

#include "platform/SecureItemStore.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

// What the program and its secure-items helper say to each other, one line each way per call.
// A request: "copy SERVICE ACCOUNT", "add SERVICE ACCOUNT DATA" or "update SERVICE ACCOUNT DATA";
// the answer: the status, and for a copy that succeeded the data after it. Every text and the data
// travel in base64, so no item's bytes can end or split a line.
namespace SecureItemsExchange {

enum class Operation { copy, add, update };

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

// The request a line holds; nothing for a line that is not one.
inline std::optional<Request> parseRequest(const QByteArray &line)
{
    const QByteArrayList fields = fieldsOf(line);
    Request request;
    if (fields.first() == "copy" && fields.size() == 3) {
        request.operation = Operation::copy;
    } else if (fields.first() == "add" && fields.size() == 4) {
        request.operation = Operation::add;
    } else if (fields.first() == "update" && fields.size() == 4) {
        request.operation = Operation::update;
    } else {
        return std::nullopt;
    }
    const auto service = fromBase64(fields.at(1));
    const auto account = fromBase64(fields.at(2));
    const auto data = fields.size() == 4 ? fromBase64(fields.at(3)) : QByteArray();
    if (!service || !account || !data) {
        return std::nullopt;
    }
    request.service = QString::fromUtf8(*service);
    request.account = QString::fromUtf8(*account);
    request.data = *data;
    return request;
}

inline QByteArray answerLine(const SecureItemCopyResult &result)
{
    QByteArray line = QByteArray::number(result.status);
    if (result.status == SecureItemStatuses::success && result.data) {
        line += ' ' + result.data->toBase64();
    }
    return line + '\n';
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
