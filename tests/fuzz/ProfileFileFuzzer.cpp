// The VPN preferences file as the program finds it on disk: loaded, then the program's own profile
// saved beside whatever the file holds, loaded again and removed, as the connection controller
// does on a connect. Whatever the file holds, nothing crashes; a file that did not read is never
// replaced.

#include "platform/VpnConnection.h"
#include "platform/linux/FileVpnPreferences.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "fuzz_profile_file";
    static char *argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    return &app;
}

QCoro::Task<> exercise(FileVpnPreferences &preferences, const QByteArray &original)
{
    const auto loaded = co_await preferences.loadAll();
    std::shared_ptr<VpnProfile> profile = preferences.createProfile();
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = QStringLiteral("com.brivane.quillon.VPNService");
    protocol.serverAddress = QStringLiteral("203.0.113.1");
    protocol.providerConfiguration.insert(QStringLiteral("xrayConfigJSON"), QStringLiteral("{}"));
    profile->protocolConfiguration = protocol;
    profile->localizedDescription = QStringLiteral("Brivane");
    profile->isEnabled = true;
    const std::optional<PlatformError> saved = co_await preferences.save(profile);
    if (!loaded) {
        QFile file(preferences.filePath());
        if (!saved || !file.open(QIODevice::ReadOnly) || file.readAll() != original) {
            std::abort(); // an unreadable file was replaced
        }
        co_return;
    }
    for (const std::shared_ptr<VpnProfile> &existing : loaded.value()) {
        (void)co_await preferences.load(existing);
    }
    (void)co_await preferences.load(profile);
    (void)co_await preferences.remove(profile);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    application();
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vpn-profiles.json"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size()) {
            std::abort();
        }
    }
    FileVpnPreferences preferences(
        path, [](const VpnProfile &) { return std::unique_ptr<VpnConnection>(); });
    QCoro::waitFor(exercise(preferences, bytes));
    QFile::remove(path);
    return 0;
}
