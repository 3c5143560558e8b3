#pragma once

#include "platform/VpnPreferences.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The VPN preferences kept in one JSON file, by default
// $XDG_CONFIG_HOME/com.brivane.quillon/vpn-profiles.json:
//
//   {"profiles": [{"identifier": UUID, "localizedDescription": text, "isEnabled": bool,
//                  "protocol": {"kind": "tunnel-provider", "providerBundleIdentifier": text,
//                               "serverAddress": text, "providerConfiguration": {text: text}}},
//                 ...]}
//
// Profiles come back in file order. A save or removal rewrites the whole file atomically, owner
// read/write only, since the provider configuration holds the VLESS user id; entries the program
// does not touch (other kinds of protocol, entries it cannot read, members it does not know) are
// written back as they were. A file that exists but cannot be read or parsed is an error and is
// never replaced.
class FileVpnPreferences final : public VpnPreferences {
public:
    FileVpnPreferences(QString filePath, VpnProfile::ConnectionFactory makeConnection);

    // The file under the user's configuration folder.
    static QString defaultFilePath();

    QCoro::Task<Result<VpnProfileList, PlatformError>> loadAll() override;
    std::shared_ptr<VpnProfile> createProfile() override;
    QCoro::Task<std::optional<PlatformError>> save(std::shared_ptr<VpnProfile> profile) override;
    QCoro::Task<std::optional<PlatformError>> load(std::shared_ptr<VpnProfile> profile) override;
    QCoro::Task<std::optional<PlatformError>> remove(std::shared_ptr<VpnProfile> profile) override;

    QString filePath() const { return m_filePath; }

private:
    Result<QJsonArray, PlatformError> readEntries() const;
    std::optional<PlatformError> writeEntries(const QJsonArray &entries) const;

    QString m_filePath;
    VpnProfile::ConnectionFactory m_makeConnection;
};
