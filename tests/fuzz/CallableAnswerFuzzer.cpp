// An HTTP answer to a callable function, read as the gateway reads it: the protocol's answer
// parser, then the device answer and the server list built from the result. The first two bytes
// choose the HTTP status; the rest is the body.

#include "model/DeviceActivation.h"
#include "model/SessionCoding.h"
#include "platform/linux/CallableProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int httpStatus = 100 + ((data[0] << 8) | data[1]) % 500;
    const QByteArray body(
        reinterpret_cast<const char *>(data + 2), static_cast<qsizetype>(size - 2));

    const CallableCompletion completion = CallableProtocol::interpretAnswer(httpStatus, body);
    if (completion.error) {
        // What the gateway writes about a failure.
        (void)completion.error->localizedDescription.size();
        (void)completion.error->userInfo.size();
        return 0;
    }
    if (!completion.result || !completion.result->data.isObject()) {
        return 0;
    }
    // The gateway's two readers of a result object.
    const QVariantMap answer = completion.result->data.toObject().toVariantMap();
    (void)DeviceActivation::response(answer);
    const QByteArray json
        = QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact);
    (void)SessionCoding::decodeServersResponse(json);
    return 0;
}
