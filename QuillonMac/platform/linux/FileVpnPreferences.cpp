#include "platform/linux/FileVpnPreferences.h"

#include "platform/VpnConnection.h"
#include "platform/VpnErrors.h"
#include "platform/linux/UserPaths.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUuid>

#include <chrono>

namespace {

Q_LOGGING_CATEGORY(lcVpnPreferences, "quillon.platform.vpn")

const QString kProfiles = QStringLiteral("profiles");
const QString kIdentifier = QStringLiteral("identifier");
const QString kDescription = QStringLiteral("localizedDescription");
const QString kEnabled = QStringLiteral("isEnabled");
const QString kProtocol = QStringLiteral("protocol");
const QString kKind = QStringLiteral("kind");
const QString kTunnelProviderKind = QStringLiteral("tunnel-provider");
const QString kBundle = QStringLiteral("providerBundleIdentifier");
const QString kServerAddress = QStringLiteral("serverAddress");
const QString kConfiguration = QStringLiteral("providerConfiguration");

PlatformError readWriteFailed(const QString &description)
{
    return VpnErrors::preferencesError(
        VpnErrors::PreferencesCode::configurationReadWriteFailed, description);
}

PlatformError notStored()
{
    return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
        QStringLiteral("The VPN configuration is not stored in the VPN preferences."));
}

// Completions come on a later turn of the event loop, never inside the call.
QCoro::Task<> laterTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<VpnProtocolConfiguration> readProtocol(const QJsonValue &value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    QJsonObject object = value.toObject();
    const QString kind = object.value(kKind).toString();
    if (kind != kTunnelProviderKind) {
        object.remove(kKind);
        return OtherVpnProtocol { kind, object.toVariantMap() };
    }
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = optionalText(object, kBundle);
    protocol.serverAddress = optionalText(object, kServerAddress);
    const QJsonObject configuration = object.value(kConfiguration).toObject();
    for (auto it = configuration.begin(); it != configuration.end(); ++it) {
        if (it.value().isString()) {
            protocol.providerConfiguration.insert(it.key(), it.value().toString());
        }
    }
    return protocol;
}

QJsonObject writeProtocol(const VpnProtocolConfiguration &configuration)
{
    if (const auto *other = std::get_if<OtherVpnProtocol>(&configuration)) {
        QJsonObject object = QJsonObject::fromVariantMap(other->properties);
        object.insert(kKind, other->kind);
        return object;
    }
    const auto &protocol = std::get<TunnelProviderProtocol>(configuration);
    QJsonObject object { { kKind, kTunnelProviderKind } };
    if (protocol.providerBundleIdentifier) {
        object.insert(kBundle, *protocol.providerBundleIdentifier);
    }
    if (protocol.serverAddress) {
        object.insert(kServerAddress, *protocol.serverAddress);
    }
    QJsonObject entries;
    for (auto it = protocol.providerConfiguration.cbegin();
         it != protocol.providerConfiguration.cend(); ++it) {
        entries.insert(it.key(), it.value());
    }
    object.insert(kConfiguration, entries);
    return object;
}

// Copies the stored entry into the object.
void readInto(VpnProfile &profile, const QJsonObject &entry)
{
    profile.identifier = entry.value(kIdentifier).toString();
    profile.localizedDescription = optionalText(entry, kDescription);
    profile.isEnabled = entry.value(kEnabled).toBool(false);
    profile.protocolConfiguration = readProtocol(entry.value(kProtocol));
}

// The stored entry for the object; members the program does not know are kept.
QJsonObject writeFrom(const VpnProfile &profile, QJsonObject entry)
{
    entry.insert(kIdentifier, *profile.identifier);
    if (profile.localizedDescription) {
        entry.insert(kDescription, *profile.localizedDescription);
    } else {
        entry.remove(kDescription);
    }
    entry.insert(kEnabled, profile.isEnabled);
    if (profile.protocolConfiguration) {
        entry.insert(kProtocol, writeProtocol(*profile.protocolConfiguration));
    } else {
        entry.remove(kProtocol);
    }
    return entry;
}

qsizetype indexOf(const QJsonArray &entries, const QString &identifier)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonValue identifierValue = entries.at(i).toObject().value(kIdentifier);
        if (identifierValue.isString() && identifierValue.toString() == identifier) {
            return i;
        }
    }
    return -1;
}

} // namespace

FileVpnPreferences::FileVpnPreferences(
    QString filePath, VpnProfile::ConnectionFactory makeConnection)
    : m_filePath(std::move(filePath)), m_makeConnection(std::move(makeConnection))
{ }

QString FileVpnPreferences::defaultFilePath()
{
    return UserPaths::configDir() + QStringLiteral("/vpn-profiles.json");
}

Result<QJsonArray, PlatformError> FileVpnPreferences::readEntries() const
{
    QFile file(m_filePath);
    if (!file.exists()) {
        return QJsonArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return readWriteFailed(
            QStringLiteral("The VPN preferences could not be read: %1").arg(file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return readWriteFailed(
            QStringLiteral("The VPN preferences could not be read: %1").arg(file.errorString()));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return readWriteFailed(QStringLiteral("The VPN preferences file is damaged."));
    }
    const QJsonValue profiles = document.object().value(kProfiles);
    if (profiles.isUndefined()) {
        return QJsonArray();
    }
    if (!profiles.isArray()) {
        return readWriteFailed(QStringLiteral("The VPN preferences file is damaged."));
    }
    return profiles.toArray();
}

std::optional<PlatformError> FileVpnPreferences::writeEntries(const QJsonArray &entries) const
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!UserPaths::ensurePrivateDir(folder)) {
        return readWriteFailed(
            QStringLiteral("The folder of the VPN preferences could not be created."));
    }
    QSaveFile file(m_filePath);
    // Owner-only before the first byte: the file holds the VLESS user id.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return readWriteFailed(
            QStringLiteral("The VPN preferences could not be written: %1").arg(file.errorString()));
    }
    file.write(
        QJsonDocument(QJsonObject { { kProfiles, entries } }).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        return readWriteFailed(
            QStringLiteral("The VPN preferences could not be written: %1").arg(file.errorString()));
    }
    return std::nullopt;
}

std::shared_ptr<VpnProfile> FileVpnPreferences::createProfile()
{
    return std::make_shared<VpnProfile>(m_makeConnection);
}

QCoro::Task<Result<VpnProfileList, PlatformError>> FileVpnPreferences::loadAll()
{
    co_await laterTurn();
    const Result<QJsonArray, PlatformError> entries = readEntries();
    if (!entries) {
        qCWarning(lcVpnPreferences)
            << "reading" << m_filePath << "failed:" << entries.error().localizedDescription;
        co_return entries.error();
    }
    VpnProfileList profiles;
    for (const auto &value : entries.value()) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(kIdentifier).isString()) {
            continue; // not a profile this program can read; kept in the file as it is
        }
        auto profile = createProfile();
        readInto(*profile, entry);
        profiles.append(profile);
    }
    for (const std::shared_ptr<VpnProfile> &profile : std::as_const(profiles)) {
        if (VpnConnection *connection = profile->connection()) {
            co_await connection->followStoredProfile();
        }
    }
    co_return profiles;
}

QCoro::Task<std::optional<PlatformError>> FileVpnPreferences::save(
    std::shared_ptr<VpnProfile> profile)
{
    co_await laterTurn();
    if (!profile->protocolConfiguration) {
        co_return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
            QStringLiteral("The VPN configuration has no protocol."));
    }
    Result<QJsonArray, PlatformError> read = readEntries();
    if (!read) {
        co_return read.error();
    }
    QJsonArray entries = read.value();
    const QString identifier = profile->identifier.value_or(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const qsizetype index = indexOf(entries, identifier);

    const std::optional<QString> previousIdentifier = profile->identifier;
    profile->identifier = identifier;
    const QJsonObject entry
        = writeFrom(*profile, index >= 0 ? entries.at(index).toObject() : QJsonObject());
    if (index >= 0) {
        entries.replace(index, entry);
    } else {
        entries.append(entry);
    }
    if (std::optional<PlatformError> error = writeEntries(entries)) {
        profile->identifier = previousIdentifier; // an identifier is given only by a save
        co_return error;
    }
    if (VpnConnection *connection = profile->connection()) {
        co_await connection->followStoredProfile();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<PlatformError>> FileVpnPreferences::load(
    std::shared_ptr<VpnProfile> profile)
{
    co_await laterTurn();
    const Result<QJsonArray, PlatformError> entries = readEntries();
    if (!entries) {
        co_return entries.error();
    }
    if (!profile->identifier) {
        co_return std::nullopt; // nothing stored to reflect yet
    }
    const qsizetype index = indexOf(entries.value(), *profile->identifier);
    if (index < 0) {
        co_return notStored();
    }
    readInto(*profile, entries.value().at(index).toObject());
    if (VpnConnection *connection = profile->connection()) {
        co_await connection->followStoredProfile();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<PlatformError>> FileVpnPreferences::remove(
    std::shared_ptr<VpnProfile> profile)
{
    co_await laterTurn();
    Result<QJsonArray, PlatformError> read = readEntries();
    if (!read) {
        co_return read.error();
    }
    QJsonArray entries = read.value();
    const qsizetype index = profile->identifier ? indexOf(entries, *profile->identifier) : -1;
    if (index < 0) {
        co_return notStored();
    }
    entries.removeAt(index);
    co_return writeEntries(entries);
}
