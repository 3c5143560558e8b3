// What the tunnel provider reads from the document before it asks for a device, and where it
// finds the core.

#include "TunnelPlan.h"
#include "ProviderSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

QJsonObject builtDocument()
{
    QFile file(QStringLiteral(QUILLON_TEST_DATA_DIR "/xray-config-reality-server.json"));
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

void editTun(QJsonObject &document, const std::function<void(QJsonObject &)> &edit)
{
    QJsonArray inbounds = document["inbounds"].toArray();
    QJsonObject inbound = inbounds[0].toObject();
    QJsonObject settings = inbound["settings"].toObject();
    edit(settings);
    inbound["settings"] = settings;
    inbounds[0] = inbound;
    document["inbounds"] = inbounds;
}

} // namespace

TEST(TunnelPlanTest, TheTunnelInboundAndTheServerComeFromTheDocumentAsBuilt)
{
    QString problem;
    const auto plan = TunnelPlan::read(QJsonDocument(builtDocument()).toJson(), &problem);
    ASSERT_TRUE(plan) << qPrintable(problem);
    EXPECT_EQ(plan->serverHost, "203.0.113.7");
    EXPECT_EQ(plan->serverPort, 8443);
    EXPECT_EQ(plan->mtu, 1500u);
    EXPECT_EQ(plan->addresses, QStringList { "198.18.0.1/15" });
    EXPECT_EQ(plan->dnsServers, QStringList({ "1.1.1.1", "8.8.8.8" }));
}

struct PlanRow {
    const char *name;
    std::function<void(QJsonObject &)> change;
    bool accepted;
};

class TunnelPlanRowTest : public ::testing::TestWithParam<PlanRow> { };

TEST_P(TunnelPlanRowTest, OnlyWhatTheHelperCanTakeIsAccepted)
{
    QJsonObject document = builtDocument();
    GetParam().change(document);
    QString problem;
    const auto plan = TunnelPlan::read(QJsonDocument(document).toJson(), &problem);
    EXPECT_EQ(plan.has_value(), GetParam().accepted) << qPrintable(problem);
    EXPECT_EQ(problem.isEmpty(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Documents, TunnelPlanRowTest,
    ::testing::Values(PlanRow { "V6GatewayBesideV4",
                          [](QJsonObject &d) {
                              editTun(d, [](QJsonObject &t) {
                                  t["gateway"] = QJsonArray { "198.18.0.1/15", "fd00:1::1/64" };
                              });
                          },
                          true },
        PlanRow { "NoMtuMeansTheDefault",
            [](QJsonObject &d) { editTun(d, [](QJsonObject &t) { t.remove("mtu"); }); }, true },
        PlanRow { "MtuTooSmall",
            [](QJsonObject &d) { editTun(d, [](QJsonObject &t) { t["mtu"] = 500; }); }, false },
        PlanRow { "MtuFractional",
            [](QJsonObject &d) { editTun(d, [](QJsonObject &t) { t["mtu"] = 1400.5; }); }, false },
        PlanRow { "NoGateway",
            [](QJsonObject &d) { editTun(d, [](QJsonObject &t) { t.remove("gateway"); }); },
            false },
        PlanRow { "GatewayPrefixTooLong",
            [](QJsonObject &d) {
                editTun(d, [](QJsonObject &t) { t["gateway"] = QJsonArray { "198.18.0.1/33" }; });
            },
            false },
        PlanRow { "GatewayNotAnAddress",
            [](QJsonObject &d) {
                editTun(d, [](QJsonObject &t) { t["gateway"] = QJsonArray { "$(reboot)/15" }; });
            },
            false },
        PlanRow { "DnsServerByName",
            [](QJsonObject &d) {
                editTun(d, [](QJsonObject &t) { t["dns"] = QJsonArray { "dns.example.com" }; });
            },
            false },
        PlanRow { "TwoInbounds",
            [](QJsonObject &d) {
                QJsonArray inbounds = d["inbounds"].toArray();
                inbounds.append(inbounds[0]);
                d["inbounds"] = inbounds;
            },
            false },
        PlanRow {
            "NoVlessOutbound", [](QJsonObject &d) { d["outbounds"] = QJsonArray(); }, false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TunnelPlanTest, TheCoreGetsTheResolvedAddressInPlaceOfTheServersName)
{
    QJsonObject document = builtDocument();
    QJsonArray outbounds = document["outbounds"].toArray();
    QJsonObject vless = outbounds[0].toObject();
    QJsonObject settings = vless["settings"].toObject();
    QJsonArray vnext = settings["vnext"].toArray();
    QJsonObject server = vnext[0].toObject();
    server["address"] = "vpn.example.com";
    vnext[0] = server;
    settings["vnext"] = vnext;
    vless["settings"] = settings;
    outbounds[0] = vless;
    document["outbounds"] = outbounds;
    const QByteArray named = QJsonDocument(document).toJson();

    const QByteArray given = TunnelPlan::withServerAddress(named, QHostAddress("2001:db8::7"));
    const QJsonObject core = QJsonDocument::fromJson(given).object();
    EXPECT_EQ(core["outbounds"][0]["settings"]["vnext"][0]["address"].toString(), "2001:db8::7");
    EXPECT_EQ(core["outbounds"][0]["settings"]["vnext"][0]["users"],
        document["outbounds"][0]["settings"]["vnext"][0]["users"]);
    EXPECT_EQ(core["inbounds"], document["inbounds"]);

    // A literal address stays as it is, byte for byte.
    const QByteArray literal = QJsonDocument(builtDocument()).toJson();
    EXPECT_EQ(TunnelPlan::withServerAddress(literal, QHostAddress("192.0.2.9")), literal);
}

// The core gets the device the helper opened by descriptor and refuses it when the tun inbound
// names another device: its copy names the opened one; nothing else changes.
TEST(TunnelPlan, TheCoresCopyNamesTheOpenedDevice)
{
    const QJsonObject document = builtDocument();
    ASSERT_EQ(document["inbounds"][0]["settings"]["name"].toString(), "utun");

    const QJsonObject core = QJsonDocument::fromJson(
        TunnelPlan::withDeviceName(QJsonDocument(document).toJson(), "qtun1000"))
                                 .object();
    EXPECT_EQ(core["inbounds"][0]["settings"]["name"].toString(), "qtun1000");
    QJsonObject renamedBack = core;
    QJsonArray inbounds = renamedBack["inbounds"].toArray();
    QJsonObject tun = inbounds[0].toObject();
    QJsonObject settings = tun["settings"].toObject();
    settings["name"] = "utun";
    tun["settings"] = settings;
    inbounds[0] = tun;
    renamedBack["inbounds"] = inbounds;
    EXPECT_EQ(renamedBack, document);

    // A document that already names the device stays as it is, byte for byte.
    const QByteArray same = QJsonDocument(document).toJson();
    EXPECT_EQ(TunnelPlan::withDeviceName(same, "utun"), same);
}

TEST(TunnelPlanTest, TheHelperGetsEachServerAddressOnceAndAtMostThirtyTwo)
{
    QList<QHostAddress> resolved { QHostAddress("192.0.2.1"), QHostAddress("2001:db8::1"),
        QHostAddress("192.0.2.1") };
    for (int i = 0; i < 40; ++i) {
        resolved.append(QHostAddress(QStringLiteral("198.51.100.%1").arg(i)));
    }
    const QStringList addresses = TunnelPlan::serverAddresses(resolved);
    EXPECT_EQ(addresses.size(), TunnelPlan::maximumServerAddresses);
    EXPECT_EQ(addresses.mid(0, 3), QStringList({ "192.0.2.1", "2001:db8::1", "198.51.100.0" }));
}

// Where the core is looked for: the settings file's `core`, then `xray` on the PATH.
struct CoreRow {
    const char *name;
    const char *setting; // empty: no core setting
    QStringList executables; // made executable under <root>/
    const char *searchPath; // "<root>" stands for the test's folder
    const char *found; // expected path under <root>, empty when none
    QStringList described; // what the problem names when none is found
};

class CoreLocationTest : public ::testing::TestWithParam<CoreRow> { };

TEST_P(CoreLocationTest, TheSettingComesFirstThenXrayOnThePath)
{
    QTemporaryDir root;
    const auto withRoot = [&](QString text) { return text.replace("<root>", root.path()); };
    for (const QString &relative : GetParam().executables) {
        const QString path = root.path() + "/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ProviderSettings settings;
    settings.file = root.path() + "/config/com.brivane.quillon/tunnel-provider.ini";
    settings.core = withRoot(QString::fromUtf8(GetParam().setting));
    QString problem;
    const QString found
        = settings.locateCore(withRoot(QString::fromUtf8(GetParam().searchPath)), &problem);
    if (*GetParam().found) {
        EXPECT_EQ(found, root.path() + "/" + GetParam().found) << qPrintable(problem);
        return;
    }
    EXPECT_TRUE(found.isEmpty());
    for (const QString &part : GetParam().described) {
        EXPECT_TRUE(problem.contains(withRoot(part))) << qPrintable(problem);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, CoreLocationTest,
    ::testing::Values(CoreRow { "SettingByPath", "<root>/cores/my-xray",
                          { "cores/my-xray", "bin/xray" }, "<root>/bin", "cores/my-xray", {} },
        CoreRow { "SettingRelativeToTheSettingsFile", "../../cores/my-xray", { "cores/my-xray" },
            "", "cores/my-xray", {} },
        CoreRow { "SettingByNameOnThePath", "my-xray", { "bin/my-xray", "bin/xray" },
            "/nonexistent:<root>/bin", "bin/my-xray", {} },
        CoreRow { "XrayOnThePath", "", { "bin/xray" }, "<root>/empty:<root>/bin", "bin/xray", {} },
        CoreRow { "SettingMissingEvenWithXrayOnThePath", "<root>/cores/gone", { "bin/xray" },
            "<root>/bin", "", { "<root>/cores/gone", "tunnel-provider.ini" } },
        CoreRow { "NothingAnywhere", "", {}, "<root>/bin", "",
            { "xray", "<root>/bin", "tunnel-provider.ini" } },
        CoreRow { "RelativePathEntriesAreNotSearched", "", { "bin/xray" }, "bin", "", { "xray" } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ProviderSettingsTest, TheFileSaysWhichCoreAndWhetherDevelopmentModeIsOn)
{
    QTemporaryDir root;
    const QString path = root.path() + "/tunnel-provider.ini";
    EXPECT_FALSE(ProviderSettings::load(path).development);
    EXPECT_TRUE(ProviderSettings::load(path).core.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("core=/opt/xray/xray\nmode=development\n");
    file.close();
    const ProviderSettings settings = ProviderSettings::load(path);
    EXPECT_EQ(settings.core, "/opt/xray/xray");
    EXPECT_TRUE(settings.development);
    EXPECT_EQ(settings.file, path);
}
