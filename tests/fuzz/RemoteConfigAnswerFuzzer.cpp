// The remote-configuration backend's answers: the fetch answer with its entries, and the
// installation answers with their auth token and its lifetime ("604800s").

#include "platform/linux/RestRemoteConfig.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto answer = RestRemoteConfig::parseFetchAnswer(bytes)) {
        for (auto it = answer->entries.cbegin(); it != answer->entries.cend(); ++it) {
            (void)it.value().toString();
        }
    }
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    (void)RestRemoteConfig::parseAuthToken(object);
    (void)RestRemoteConfig::parseAuthToken(object.value(QStringLiteral("authToken")).toObject());
    return 0;
}
