#include "platform/linux/FileSecureItemStore.h"

#include "platform/linux/UserPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcFileItems, "quillon.platform.secureitems")

const QString itemsKey = QStringLiteral("items");
const QString serviceKey = QStringLiteral("service");
const QString accountKey = QStringLiteral("account");
const QString dataKey = QStringLiteral("data");

// Larger than any file of a handful of short items; a bigger file is not ours.
constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

// The stored items: none when there is no file; nothing when the file cannot be read or is not
// of this form (damaged, cut short, too large, not ours).
std::optional<QJsonArray> readItems(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        return QJsonArray();
    }
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileSize) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumFileSize) {
        return std::nullopt;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue items = document.object().value(itemsKey);
    if (items.isUndefined()) {
        return QJsonArray();
    }
    if (!items.isArray()) {
        return std::nullopt;
    }
    return items.toArray();
}

// Moves an unreadable file out of the way under a name with the time, so that whatever it still
// holds can be recovered by hand. True when the path is free afterwards.
bool moveAside(const QString &path)
{
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFile::exists(target); ++n) {
        target
            = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData())
        != 0) {
        return errno == ENOENT; // another process moved it first
    }
    qCWarning(lcFileItems).noquote()
        << "The secure items file" << path << "could not be read; it was moved to" << target
        << "and a new one is started.";
    return true;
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
    const std::optional<QJsonArray> items = readItems(m_filePath);
    if (!items) {
        // Not "no item": the item may well be in there.
        return { SecureItemStatuses::ioError, std::nullopt };
    }
    const qsizetype index = indexOf(*items, service, account);
    if (index < 0) {
        return { SecureItemStatuses::itemNotFound, std::nullopt };
    }
    const QJsonValue encoded = items->at(index).toObject().value(dataKey);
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
    std::optional<QJsonArray> read = readItems(m_filePath);
    if (!read) {
        // Never written over: moved aside first, and the write starts a new file.
        if (!moveAside(m_filePath)) {
            qCWarning(lcFileItems) << "cannot move aside the unreadable" << m_filePath;
            return SecureItemStatuses::ioError;
        }
        read = readItems(m_filePath);
        if (!read) {
            return SecureItemStatuses::ioError;
        }
    }
    QJsonArray items = *read;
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
