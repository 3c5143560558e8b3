// Inputs the fuzzer found (tests/data/fuzz-regressions/fuzz_remote_config_answer/) and the rule
// they broke: a token lifetime is a positive number of seconds a token can really have.

#include "platform/linux/RestRemoteConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QJsonObject tokenWithLifetime(const QString &expiresIn)
{
    return QJsonObject { { QStringLiteral("token"), QStringLiteral("t") },
        { QStringLiteral("expiresIn"), expiresIn } };
}

struct LifetimeCase {
    const char *expiresIn;
    std::optional<qint64> seconds;
};

class TokenLifetimeTest : public ::testing::TestWithParam<LifetimeCase> { };

} // namespace

TEST_P(TokenLifetimeTest, ReadsOnlyLifetimesATokenCanHave)
{
    const std::optional<RestRemoteConfig::AuthToken> token = RestRemoteConfig::parseAuthToken(
        tokenWithLifetime(QString::fromLatin1(GetParam().expiresIn)));
    if (GetParam().seconds) {
        ASSERT_TRUE(token);
        EXPECT_EQ(token->lifetimeSecs, *GetParam().seconds);
    } else {
        EXPECT_FALSE(token);
    }
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, TokenLifetimeTest,
    ::testing::Values(LifetimeCase { "3600s", 3600 }, LifetimeCase { "604800s", 604800 },
        LifetimeCase { "1.5s", 1 }, LifetimeCase { "0s", std::nullopt },
        LifetimeCase { "-5s", std::nullopt }, LifetimeCase { "nans", std::nullopt },
        LifetimeCase { "infs", std::nullopt }, LifetimeCase { "1e300s", std::nullopt },
        LifetimeCase { "44444444444444444444444444s", std::nullopt },
        LifetimeCase { "3600", std::nullopt }));

// Every kept input goes through the readers of every answer the client reads; the sanitizer
// build (QUILLON_SANITIZE) turns a fault into a failure.
TEST(RestRemoteConfigFuzzRegressionTest, KeptInputsReadWithoutFault)
{
    const QDir folder(
        QStringLiteral(QUILLON_TEST_DATA_DIR "/fuzz-regressions/fuzz_remote_config_answer"));
    const QStringList names = folder.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        (void)RestRemoteConfig::parseFetchAnswer(bytes);
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        EXPECT_FALSE(RestRemoteConfig::parseAuthToken(object));
        EXPECT_FALSE(
            RestRemoteConfig::parseAuthToken(object.value(QStringLiteral("authToken")).toObject()));
    }
}
