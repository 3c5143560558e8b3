#include "platform/linux/BackendConfig.h"
#include "platform/linux/LinuxSystemInformation.h"
#include "platform/linux/ResourceBackendApp.h"

#include "BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ConfigCase {
    const char *label;
    const char *json;
    bool usable;
};

class BackendConfigParsing : public ::testing::TestWithParam<ConfigCase> { };

TEST_P(BackendConfigParsing, AcceptsOnlyACompleteConfiguration)
{
    EXPECT_EQ(BackendConfig::fromJson(GetParam().json).ok(), GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(Files, BackendConfigParsing,
    ::testing::Values(
        ConfigCase { "minimal", R"({"projectId":"p","apiKey":"k","appId":"a"})", true },
        ConfigCase { "origins",
            R"({"projectId":"p","apiKey":"k","appId":"a","functionsOrigin":"http://127.0.0.1:5001",)"
            R"("remoteConfigOrigin":"https://rc.example.com","installationsOrigin":null})",
            true },
        ConfigCase { "missingKey", R"({"projectId":"p","appId":"a"})", false },
        ConfigCase { "emptyProject", R"({"projectId":" ","apiKey":"k","appId":"a"})", false },
        ConfigCase { "numberKey", R"({"projectId":"p","apiKey":1,"appId":"a"})", false },
        ConfigCase { "otherScheme",
            R"({"projectId":"p","apiKey":"k","appId":"a","functionsOrigin":"ftp://h"})", false },
        ConfigCase { "withQuery",
            R"({"projectId":"p","apiKey":"k","appId":"a","functionsOrigin":"http://h/?x=1"})",
            false },
        ConfigCase { "array", "[]", false }, ConfigCase { "notJson", "projectId=p", false }),
    [](const auto &info) { return std::string(info.param.label); });

TEST(BackendConfig, OriginsLoseTheirTrailingSlash)
{
    const auto config = BackendConfig::fromJson(
        R"({"projectId":"p","apiKey":"k","appId":"a","functionsOrigin":"http://127.0.0.1:5001/"})");
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value().functionsOrigin.toString(), "http://127.0.0.1:5001");
}

TEST(BackendConfig, IsSearchedInTheDataFoldersFirst)
{
    const QStringList paths = BackendConfig::defaultSearchPaths();
    ASSERT_GE(paths.size(), 3);
    EXPECT_TRUE(paths.first().endsWith("/com.brivane.quillon/backend-config.json"));
    EXPECT_TRUE(paths.contains(
        QLatin1String(BuildSettings::installDataDir) + "/com.brivane.quillon/backend-config.json"));
}

class ResourceSearch : public ::testing::Test {
protected:
    QString write(const QString &relative, const QByteArray &content)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(ResourceSearch, TheFirstResourceFoundConfigures)
{
    const QString second
        = write("share/backend-config.json", R"({"projectId":"two","apiKey":"k","appId":"a"})");
    const QString third
        = write("exe/backend-config.json", R"({"projectId":"three","apiKey":"k","appId":"a"})");
    ResourceBackendApp app({ dir.filePath("home/backend-config.json"), second, third });
    EXPECT_FALSE(app.isConfigured());
    app.configure();
    ASSERT_TRUE(app.isConfigured());
    EXPECT_EQ(app.config()->projectId, "two");
    EXPECT_EQ(app.resourcePath(), second);
}

TEST_F(ResourceSearch, ABrokenResourceLeavesTheSdkUnconfigured)
{
    const QString broken = write("home/backend-config.json", "{");
    const QString good
        = write("share/backend-config.json", R"({"projectId":"p","apiKey":"k","appId":"a"})");
    ResourceBackendApp app({ broken, good });
    app.configure();
    EXPECT_FALSE(app.isConfigured());

    ResourceBackendApp nothing({ dir.filePath("none.json") });
    nothing.configure();
    EXPECT_FALSE(nothing.isConfigured());
}

TEST(LinuxSystemInformation, BundleKeysMayBeAbsent)
{
    const LinuxSystemInformation none { QVariantMap() };
    EXPECT_FALSE(none.infoDictionaryValue("CFBundleShortVersionString").isValid());
    EXPECT_FALSE(none.infoDictionaryValue("CFBundleVersion").isValid());

    const LinuxSystemInformation built;
    EXPECT_EQ(built.infoDictionaryValue("CFBundleShortVersionString"),
        QString::fromUtf8(BuildSettings::shortVersion));
    EXPECT_EQ(built.infoDictionaryValue("CFBundleVersion"),
        QString::fromUtf8(BuildSettings::buildNumber));
    EXPECT_EQ(built.operatingSystemVersionString(), QSysInfo::prettyProductName());
    const std::optional<QString> host = built.hostLocalizedName();
    EXPECT_EQ(host.value_or(QString()), QSysInfo::machineHostName());
    EXPECT_TRUE(!host || !host->isEmpty());
}

} // namespace
