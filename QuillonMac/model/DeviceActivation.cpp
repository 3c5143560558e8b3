/*
 * Turns the untyped answer to a device request into a typed record.
 */
#include "model/DeviceActivation.h"

namespace {
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}
} // namespace

std::optional<DeviceActivation> DeviceActivation::response(const QVariantMap &answer)
{
    const auto userId = answer.constFind(QStringLiteral("vpnUserId"));
    // The type is tested before toString(), which would turn a number such as 42 into the
    // acceptable text "42".
    if (userId == answer.constEnd() || !isText(*userId) || userId->toString().isEmpty()) {
        return std::nullopt;
    }
    DeviceActivation activation { userId->toString(), std::nullopt };
    const auto serverId = answer.constFind(QStringLiteral("serverId"));
    if (serverId != answer.constEnd() && isText(*serverId)) {
        activation.serverId = serverId->toString();
    }
    return activation;
}
