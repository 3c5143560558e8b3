// Writes a cached session where Quillon reads it, through the program's own stores, so that the
// next start of the program shows the dashboard from the cache. The session comes from a data
// file in the dev backend's form ("deviceActivation" and "servers"). Run it with the environment
// the program will run with (XDG folders, session bus): the activation goes to the Secret Service
// when one answers and to the fallback file otherwise, exactly as the program would store it.
//
// Usage: quillon_bench_seed DATA_FILE

#include "model/SessionCoding.h"
#include "platform/linux/SelectingSecureItemStore.h"
#include "platform/linux/SettingsUserDefaults.h"
#include "startup/SessionStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: quillon_bench_seed DATA_FILE\n", stderr);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray data = file.readAll();
    const auto servers = SessionCoding::decodeServersResponse(data);
    const QJsonValue activationJson
        = QJsonDocument::fromJson(data).object().value("deviceActivation");
    const auto activation = SessionCoding::decodeActivation(
        QJsonDocument(activationJson.toObject()).toJson(QJsonDocument::Compact));
    if (!servers || servers.value().servers.isEmpty() || !activation) {
        std::fputs("the data file holds no usable session\n", stderr);
        return 1;
    }

    SettingsUserDefaults defaults;
    const std::unique_ptr<SecureItemStore> secureItems = SelectingSecureItemStore::standard();
    SessionStore store(defaults, *secureItems);
    store.saveActivation(activation.value());
    store.saveServers(servers.value().servers);
    store.saveSelectedServerId(servers.value().servers.first().id);

    // Read back as the program will.
    if (!store.loadActivation() || store.loadServers().size() != servers.value().servers.size()) {
        std::fputs("the session did not read back\n", stderr);
        return 1;
    }
    return 0;
}
