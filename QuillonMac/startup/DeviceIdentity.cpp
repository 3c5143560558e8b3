#include "startup/DeviceIdentity.h"

#include "BuildSettings.h"
#include "platform/SecureItemStore.h"
#include "platform/UuidGenerator.h"

#include <QStringDecoder>

#include <utility>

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

// What the store said about the id.
struct StoredValue {
    enum class Kind {
        text, // the stored id
        absent, // no item, or an item whose bytes are not text: a new id takes its place
        unknown, // the read failed: an item may well be there
    };
    Kind kind = Kind::absent;
    QString text;
};

StoredValue readKeychainValue(SecureItemStore &secureItems)
{
    const SecureItemCopyResult found = secureItems.copyMatching(keychainService(), deviceIdAccount);
    if (found.status == SecureItemStatuses::itemNotFound) {
        return { StoredValue::Kind::absent, {} };
    }
    if (found.status != SecureItemStatuses::success) {
        return { StoredValue::Kind::unknown, {} };
    }
    if (!found.data) {
        return { StoredValue::Kind::absent, {} }; // a result that is not binary data
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*found.data);
    if (utf8.hasError()) {
        return { StoredValue::Kind::absent, {} };
    }
    return { StoredValue::Kind::text, std::move(text) };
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
    const StoredValue stored = readKeychainValue(secureItems);
    if (stored.kind == StoredValue::Kind::text) {
        const QString id = normalized(stored.text);
        if (id != stored.text) {
            saveKeychainValue(secureItems, id);
        }
        return id;
    }
    const QString id = normalized(uuids.randomUuidString());
    // A read that failed says nothing about the item: the store may answer again a moment later,
    // and writing now would replace the id the backend knows this device by. This attempt goes on
    // with an id of its own; the stored one stays for the next call.
    if (stored.kind == StoredValue::Kind::absent) {
        saveKeychainValue(secureItems, id);
    }
    return id;
}

} // namespace DeviceIdentity
