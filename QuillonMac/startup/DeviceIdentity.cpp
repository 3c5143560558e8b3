#include "startup/DeviceIdentity.h"

#include "BuildSettings.h"
#include "platform/SecureItemStore.h"
#include "platform/UuidGenerator.h"

#include <QStringDecoder>

#include <optional>

namespace {

const QString deviceIdAccount = QStringLiteral("device-id");

QString keychainService()
{
    return QString::fromUtf8(BuildSettings::applicationId);
}

// Trimmed at both ends, without dashes, lower case: the one form the id is handed out in.
QString normalized(const QString &value)
{
    return value.trimmed().remove(QLatin1Char('-')).toLower();
}

// The stored id as text; nothing when the read fails or the bytes are not valid UTF-8.
std::optional<QString> readKeychainValue(SecureItemStore &secureItems)
{
    const SecureItemCopyResult found = secureItems.copyMatching(keychainService(), deviceIdAccount);
    if (found.status != SecureItemStatuses::success || !found.data) {
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*found.data);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Failures are not reported: an id that could not be kept is simply made again next time.
void saveKeychainValue(SecureItemStore &secureItems, const QString &value)
{
    const QByteArray data = value.toUtf8();
    if (secureItems.add(keychainService(), deviceIdAccount, data)
        == SecureItemStatuses::duplicateItem) {
        secureItems.update(keychainService(), deviceIdAccount, data);
    }
}

} // namespace

namespace DeviceIdentity {

QString deviceId(SecureItemStore &secureItems, UuidGenerator &uuids)
{
    if (const std::optional<QString> stored = readKeychainValue(secureItems)) {
        const QString id = normalized(*stored);
        if (id != *stored) {
            saveKeychainValue(secureItems, id);
        }
        return id;
    }
    const QString id = normalized(uuids.randomUuidString());
    saveKeychainValue(secureItems, id);
    return id;
}

} // namespace DeviceIdentity
