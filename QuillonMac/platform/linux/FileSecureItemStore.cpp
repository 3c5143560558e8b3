#include "platform/linux/FileSecureItemStore.h"

#include "platform/linux/UserPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcFileItems, "quillon.platform.secureitems")

const QString itemsKey = QStringLiteral("items");
const QString serviceKey = QStringLiteral("service");
const QString accountKey = QStringLiteral("account");
const QString dataKey = QStringLiteral("data");

// Larger than any file of a handful of short items; a bigger file is not ours.
constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

// The stored items; an unreadable or malformed file reads as holding none.
QJsonArray readItems(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileSize) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.object().value(itemsKey).toArray();
}

bool matches(const QJsonValue &item, const QString &service, const QString &account)
{
    const QJsonObject object = item.toObject();
    return object.value(serviceKey).toString() == service
        && object.value(accountKey).toString() == account;
}

qsizetype indexOf(const QJsonArray &items, const QString &service, const QString &account)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (matches(items.at(i), service, account)) {
            return i;
        }
    }
    return -1;
}

bool writeItems(const QString &path, const QJsonArray &items)
{
    if (!UserPaths::ensurePrivateDir(QFileInfo(path).absolutePath())) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Owner only, set on the temporary file before any secret is written into it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    const QByteArray json = QJsonDocument(QJsonObject { { itemsKey, items } }).toJson();
    if (file.write(json) != json.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString FileSecureItemStore::standardFilePath()
{
    return UserPaths::dataDir() + QStringLiteral("/secure-items.json");
}

FileSecureItemStore::FileSecureItemStore() : FileSecureItemStore(standardFilePath()) { }

FileSecureItemStore::FileSecureItemStore(QString filePath) : m_filePath(std::move(filePath)) { }

SecureItemCopyResult FileSecureItemStore::copyMatching(
    const QString &service, const QString &account)
{
    const QJsonArray items = readItems(m_filePath);
    const qsizetype index = indexOf(items, service, account);
    if (index < 0) {
        return { SecureItemStatuses::itemNotFound, std::nullopt };
    }
    const QJsonValue encoded = items.at(index).toObject().value(dataKey);
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!encoded.isString() || !decoded) {
        // Present but unreadable: the caller sees success without data, as for a result that
        // is not binary data.
        return { SecureItemStatuses::success, std::nullopt };
    }
    return { SecureItemStatuses::success, *decoded };
}

SecureItemStatus FileSecureItemStore::add(
    const QString &service, const QString &account, const QByteArray &data)
{
    return put(service, account, data, false);
}

SecureItemStatus FileSecureItemStore::update(
    const QString &service, const QString &account, const QByteArray &data)
{
    return put(service, account, data, true);
}

SecureItemStatus FileSecureItemStore::put(
    const QString &service, const QString &account, const QByteArray &data, bool existing)
{
    QJsonArray items = readItems(m_filePath);
    const qsizetype index = indexOf(items, service, account);
    if (existing && index < 0) {
        return SecureItemStatuses::itemNotFound;
    }
    if (!existing && index >= 0) {
        return SecureItemStatuses::duplicateItem;
    }
    const QJsonObject item { { serviceKey, service }, { accountKey, account },
        { dataKey, QString::fromLatin1(data.toBase64()) } };
    if (index >= 0) {
        items.replace(index, item);
    } else {
        items.append(item);
    }
    if (!writeItems(m_filePath, items)) {
        qCWarning(lcFileItems) << "cannot write" << m_filePath;
        return SecureItemStatuses::ioError;
    }
    return SecureItemStatuses::success;
}
