#pragma once

#include "platform/RemoteConfig.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <coroutine>
#include <memory>
#include <optional>

class Clock;
class ResourceBackendApp;
class SystemInformation;
struct BackendConfig;
struct HttpAnswer;

// Remote configuration over the backend's public REST protocol. Before its first fetch the
// client registers an installation (an identifier it makes in the official format, and the
// refresh and auth tokens the backend issues for it); each fetch sends the ETag of the values it
// holds, so an unchanged template costs a 304. Fetched values become active only on activate().
//
// Everything it keeps (installation, tokens, ETag, fetched and active values, time of the last
// fetch) lives in one JSON state file, readable by the user only and replaced atomically on
// every change; an unreadable file counts as no state. Defaults live in memory.
//
// One fetch at a time: a fetch asked for while another runs shares that one's outcome.
class RestRemoteConfig final : public RemoteConfigClient {
public:
    static constexpr qint64 maxAnswerBytes = 1024 * 1024;

    RestRemoteConfig(const ResourceBackendApp &app, Clock &clock, const SystemInformation &system,
        QString statePath);
    ~RestRemoteConfig() override;

    void setConfigSettings(const RemoteConfigSettings &settings) override;
    void setDefaults(const QVariantMap &defaults) override;
    QCoro::Task<RemoteConfigActivation> activate() override;
    QCoro::Task<RemoteConfigFetchAndActivateResult> fetchAndActivate() override;
    QVariant configValue(const QString &key) const override;

    enum class FetchOutcome { fetched, usedEarlierFetch, failed };
    struct FetchResult {
        FetchOutcome outcome = FetchOutcome::failed;
        std::optional<PlatformError> error;
    };
    // Fetches without activating.
    QCoro::Task<FetchResult> fetch();

    QVariantMap fetchedValues() const;
    QVariantMap activeValues() const;
    QString installationId() const;
    const RemoteConfigSettings &settings() const { return m_settings; }

    // The backend's answers, read without side effects. A fetch answer (HTTP 200) that is a JSON
    // object: its entries, or unchanged ("NO_CHANGE") with none; nothing for any other body.
    struct FetchAnswer {
        bool changed = false;
        QVariantMap entries;
        bool backendFailed = false; // the state INSTANCE_STATE_UNSPECIFIED
    };
    static std::optional<FetchAnswer> parseFetchAnswer(const QByteArray &body);
    // An installation answer's auth token {"token", "expiresIn": "604800s"}: nothing unless the
    // token is text and the lifetime a positive number of seconds of at most ten years.
    struct AuthToken {
        QString token;
        qint64 lifetimeSecs = 0;
    };
    static std::optional<AuthToken> parseAuthToken(const QJsonObject &token);

    static QString errorDomain() { return QStringLiteral("com.google.remoteconfig.ErrorDomain"); }
    // $XDG_DATA_HOME/com.brivane.quillon/remote-config.json
    static QString defaultStatePath();

    struct State;

private:
    struct Inflight;

    QCoro::Task<FetchResult> runFetch();
    QCoro::Task<HttpAnswer> requestFetch(BackendConfig config, qint64 deadlineMs);
    QCoro::Task<std::optional<PlatformError>> ensureInstallation(qint64 deadlineMs);
    QCoro::Task<std::optional<PlatformError>> registerInstallation(qint64 deadlineMs);
    QCoro::Task<HttpAnswer> post(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers,
        QByteArray body, qint64 deadlineMs);
    PlatformError failure(qint64 code, const QString &what) const;
    std::optional<PlatformError> answerFailure(const HttpAnswer &answer, const QString &step) const;
    void load();
    void save() const;

    const ResourceBackendApp &m_app;
    Clock &m_clock;
    const SystemInformation &m_system;
    QString m_statePath;
    QNetworkAccessManager m_network;
    RemoteConfigSettings m_settings;
    QVariantMap m_defaults;
    std::unique_ptr<State> m_state;
    std::shared_ptr<Inflight> m_inflight;
};
