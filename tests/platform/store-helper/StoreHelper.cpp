// Runs one store operation in its own process for the platform tests. Answers on standard
// output, one line each, flushed at once so that a parent that kills this process has seen every
// line written before the kill.
//
//   write-loop KEY SIZE FIRST      setData KEY to marked values FIRST, FIRST+1, ... until killed;
//                                  prints "wrote N" after each write has returned
//   dump KEY...                    prints "KEY data BASE64", "KEY text BASE64(UTF-8)" or "KEY none"
//   set-text KEY TEXT              setString
//   session FILE                   loads the session through SessionStore over the standard
//                                  defaults and the file secure store FILE; prints what it found
//   secret-copy SERVICE ACCOUNT MS copyMatching through the Secret Service, bounded by MS; prints
//                                  the status twice (a second call right after the first)
//   secure-roundtrip ACCOUNT B64   add, then copyMatching, through the standard selecting store;
//                                  prints "add STATUS", "copy STATUS BASE64|-"
//   write-loop-file KIND PATH SIZE FIRST
//                                  writes marked values FIRST, FIRST+1, ... into the file PATH the
//                                  way the program does, until killed; prints "wrote N" after each
//                                  write has returned. KIND: profiles (a saved VPN profile's
//                                  document), secure-items (an item's data), remote-config (the
//                                  fetched and then activated values), analytics and reports (one
//                                  record each)

#include "SecretServiceItemStore.h"
#include "model/SessionCoding.h"
#include "platform/VpnConnection.h"
#include "platform/linux/FileAnalyticsLogger.h"
#include "platform/linux/FileCrashReporter.h"
#include "platform/linux/FileSecureItemStore.h"
#include "platform/linux/FileVpnPreferences.h"
#include "platform/linux/LinuxSystemInformation.h"
#include "platform/linux/QtClock.h"
#include "platform/linux/ResourceBackendApp.h"
#include "platform/linux/RestRemoteConfig.h"
#include "platform/linux/SelectingSecureItemStore.h"
#include "platform/linux/SettingsUserDefaults.h"
#include "startup/SessionStore.h"

#include "support/SanitizerDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>

namespace {

void out(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray markedValue(qint64 sequence, qsizetype size)
{
    QByteArray value = "seq:" + QByteArray::number(sequence) + ';';
    value.append(QByteArray(size, char('a' + sequence % 26)));
    return value;
}

int writeLoop(const QString &key, qsizetype size, qint64 first)
{
    SettingsUserDefaults defaults;
    for (qint64 n = first;; ++n) {
        defaults.setData(key, markedValue(n, size));
        out("wrote " + QByteArray::number(n));
    }
}

// The fetched values of a state file, waiting to be activated: the remote configuration's own
// fetch needs a backend, so the helper writes that step itself (through a rename as well).
void seedFetchedRemoteConfig(const QString &path, const QByteArray &value)
{
    QJsonObject state;
    QFile current(path);
    if (current.open(QIODevice::ReadOnly)) {
        state = QJsonDocument::fromJson(current.readAll()).object();
    }
    state.insert(QStringLiteral("fetched"),
        QJsonObject { { QStringLiteral("marker"), QString::fromLatin1(value) } });
    state.insert(QStringLiteral("fetchedPending"), true);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson()) < 0
        || !file.commit()) {
        std::fprintf(stderr, "cannot seed %s\n", qPrintable(path));
        std::exit(3);
    }
}

int writeFileLoop(const QString &kind, const QString &path, qsizetype size, qint64 first)
{
    QtClock clock;
    FileVpnPreferences preferences(
        path, [](const VpnProfile &) { return std::unique_ptr<VpnConnection>(); });
    std::shared_ptr<VpnProfile> profile = preferences.createProfile();
    if (kind == QLatin1String("profiles")) {
        // The profile an earlier writer saved is rewritten, as a connect does.
        std::optional<Result<VpnProfileList, PlatformError>> saved;
        QCoro::waitFor([&]() -> QCoro::Task<> { saved = co_await preferences.loadAll(); }());
        if (saved && saved->ok() && !saved->value().isEmpty()) {
            profile = saved->value().first();
        }
    }
    FileSecureItemStore secureItems(path);
    FileAnalyticsLogger analytics(path, clock);
    FileCrashReporter reports(path, QStringLiteral("0 (helper)"), clock);
    ResourceBackendApp app(QStringList {});
    LinuxSystemInformation system;
    const QString service = QStringLiteral("com.brivane.quillon");

    for (qint64 n = first;; ++n) {
        const QByteArray value = markedValue(n, size);
        if (kind == QLatin1String("profiles")) {
            TunnelProviderProtocol protocol;
            protocol.providerBundleIdentifier = QStringLiteral("com.brivane.quillon.VPNService");
            protocol.providerConfiguration
                = { { QStringLiteral("xrayConfigJSON"), QString::fromLatin1(value) } };
            profile->protocolConfiguration = protocol;
            profile->localizedDescription = QStringLiteral("Brivane");
            profile->isEnabled = true;
            if (QCoro::waitFor(preferences.save(profile))) {
                return 3;
            }
        } else if (kind == QLatin1String("secure-items")) {
            if (secureItems.add(service, QStringLiteral("activation"), value)
                    == SecureItemStatuses::duplicateItem
                && secureItems.update(service, QStringLiteral("activation"), value)
                    != SecureItemStatuses::success) {
                return 3;
            }
        } else if (kind == QLatin1String("remote-config")) {
            seedFetchedRemoteConfig(path, value);
            RestRemoteConfig remoteConfig(app, clock, system, path);
            if (!QCoro::waitFor(remoteConfig.activate()).changed) {
                return 3;
            }
        } else if (kind == QLatin1String("analytics")) {
            analytics.logEvent(QStringLiteral("marked"),
                { { QStringLiteral("marker"), QString::fromLatin1(value) } });
        } else if (kind == QLatin1String("reports")) {
            reports.recordError(
                PlatformError(QStringLiteral("marked"), n, QString::fromLatin1(value)));
        } else {
            return 2;
        }
        out("wrote " + QByteArray::number(n));
    }
}

int dump(const QStringList &keys)
{
    SettingsUserDefaults defaults;
    for (const QString &key : keys) {
        if (const auto data = defaults.dataForKey(key)) {
            out(key.toUtf8() + " data " + data->toBase64());
        } else if (const auto text = defaults.stringForKey(key)) {
            out(key.toUtf8() + " text " + text->toUtf8().toBase64());
        } else {
            out(key.toUtf8() + " none");
        }
    }
    return 0;
}

int session(const QString &secureItemsFile)
{
    SettingsUserDefaults defaults;
    FileSecureItemStore secureItems(secureItemsFile);
    SessionStore store(defaults, secureItems);
    const auto activation = store.loadActivation();
    const QList<VpnServer> servers = store.loadServers();
    out("activation "
        + (activation ? SessionCoding::encodeActivation(*activation) : QByteArray("none")));
    out("servers " + SessionCoding::encodeServers(servers));
    const auto selected = activation ? store.selectedServer(*activation, servers) : std::nullopt;
    out("selected " + (selected ? selected->id.toUtf8() : QByteArray("none")));
    return 0;
}

int secretCopy(const QString &service, const QString &account, int limitMs)
{
    SecretServiceItemStore store { std::chrono::milliseconds(limitMs) };
    for (int i = 0; i < 2; ++i) {
        const SecureItemCopyResult result = store.copyMatching(service, account);
        out("copy " + QByteArray::number(result.status) + ' '
            + (result.data ? result.data->toBase64() : QByteArray("-")));
    }
    return 0;
}

int secureRoundTrip(const QString &account, const QByteArray &base64)
{
    const auto store = SelectingSecureItemStore::standard();
    const QString service = QStringLiteral("com.brivane.quillon.test");
    out("add " + QByteArray::number(store->add(service, account, QByteArray::fromBase64(base64))));
    const SecureItemCopyResult result = store->copyMatching(service, account);
    out("copy " + QByteArray::number(result.status) + ' '
        + (result.data ? result.data->toBase64() : QByteArray("-")));
    out(store->usingFallback() ? "fallback" : "secret-service");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("write-loop") && args.size() == 4) {
        return writeLoop(args[1], args[2].toLongLong(), args[3].toLongLong());
    }
    if (mode == QLatin1String("write-loop-file") && args.size() == 5) {
        return writeFileLoop(args[1], args[2], args[3].toLongLong(), args[4].toLongLong());
    }
    if (mode == QLatin1String("dump") && args.size() >= 2) {
        return dump(args.mid(1));
    }
    if (mode == QLatin1String("set-text") && args.size() == 3) {
        SettingsUserDefaults().setString(args[1], args[2]);
        return 0;
    }
    if (mode == QLatin1String("session") && args.size() == 2) {
        return session(args[1]);
    }
    if (mode == QLatin1String("secret-copy") && args.size() == 4) {
        return secretCopy(args[1], args[2], args[3].toInt());
    }
    if (mode == QLatin1String("secure-roundtrip") && args.size() == 3) {
        return secureRoundTrip(args[1], args[2].toLatin1());
    }
    std::fprintf(stderr, "usage: see the comment at the top of StoreHelper.cpp\n");
    return 2;
}
