#include "platform/linux/RestRemoteConfig.h"

#include "BuildSettings.h"
#include "platform/Clock.h"
#include "platform/QueuedResume.h"
#include "platform/SystemInformation.h"
#include "platform/linux/HttpExchange.h"
#include "platform/linux/InstallationId.h"
#include "platform/linux/ResourceBackendApp.h"
#include "platform/linux/UserPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrlQuery>

#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcRemoteConfig, "quillon.backend.remoteconfig")

const QString kSdkVersion = QStringLiteral("quillon-linux:1");

// Codes of the error domain, as the official clients number them.
constexpr qint64 kUnknownError = 8001;
constexpr qint64 kThrottledError = 8002;
constexpr qint64 kInternalError = 8003;

// An auth token this close to its end is renewed before use.
constexpr qint64 kTokenRenewalMarginSecs = 3600;

QString pathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QUrl endpoint(const QUrl &origin, const QString &publicOrigin, const QString &path)
{
    QUrl url = origin.isEmpty() ? QUrl(publicOrigin) : origin;
    url.setPath(url.path(QUrl::FullyEncoded) + path, QUrl::StrictMode);
    return url;
}

QString textOf(const SystemInformation &system, const QString &key)
{
    const QVariant value = system.infoDictionaryValue(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A token lifetime beyond this is no real one (and would not fit a whole number of seconds).
constexpr double kMaxLifetimeSecs = 10.0 * 365 * 24 * 3600;

// "604800s" -> 604800; nothing for anything else.
std::optional<qint64> durationSeconds(const QJsonValue &value)
{
    QString text = value.toString();
    if (!text.endsWith(QLatin1Char('s'))) {
        return std::nullopt;
    }
    text.chop(1);
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // (Written so that "nan" fails too.)
    if (!ok || !(seconds > 0 && seconds <= kMaxLifetimeSecs)) {
        return std::nullopt;
    }
    return static_cast<qint64>(seconds);
}

QJsonObject toJson(const QVariantMap &values)
{
    return QJsonObject::fromVariantMap(values);
}

QVariantMap entriesOf(const QJsonValue &value)
{
    QVariantMap entries;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        entries.insert(it.key(),
            it.value().isString() ? QVariant(it.value().toString()) : it.value().toVariant());
    }
    return entries;
}

} // namespace

struct RestRemoteConfig::State {
    QString fid;
    QString refreshToken;
    QString authToken;
    QDateTime authTokenExpiresAt;
    QString etag;
    QVariantMap fetched;
    bool fetchedPending = false; // fetched since the last activation
    QVariantMap active;
    QDateTime lastFetchAt;
};

struct RestRemoteConfig::Inflight {
    bool done = false;
    FetchResult result;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace {

// Used as a named variable: GCC 12 mishandles braced temporaries inside co_await.
struct JoinFetch {
    bool *done;
    std::vector<std::coroutine_handle<>> *waiters;
    bool await_ready() const noexcept { return *done; }
    void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
    void await_resume() const noexcept { }
};

} // namespace

RestRemoteConfig::RestRemoteConfig(
    const ResourceBackendApp &app, Clock &clock, const SystemInformation &system, QString statePath)
    : m_app(app), m_clock(clock), m_system(system), m_statePath(std::move(statePath)),
      m_state(std::make_unique<State>())
{
    m_network.setCookieJar(nullptr);
    m_network.setCache(nullptr);
    load();
}

RestRemoteConfig::~RestRemoteConfig() = default;

std::optional<RestRemoteConfig::FetchAnswer> RestRemoteConfig::parseFetchAnswer(
    const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QString state = object.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("NO_CHANGE")) {
        return FetchAnswer {};
    }
    if (state == QLatin1String("INSTANCE_STATE_UNSPECIFIED")) {
        // The backend's word for a failure of its own (the official SDKs take it as HTTP 500):
        // what was fetched before stays.
        return FetchAnswer { false, {}, true };
    }
    if (state == QLatin1String("NO_TEMPLATE") || state == QLatin1String("EMPTY_CONFIG")) {
        return FetchAnswer { true, {} };
    }
    // "UPDATE" (or no state at all) brings the entries.
    return FetchAnswer { true, entriesOf(object.value(QStringLiteral("entries"))) };
}

std::optional<RestRemoteConfig::AuthToken> RestRemoteConfig::parseAuthToken(
    const QJsonObject &token)
{
    const QString text = token.value(QStringLiteral("token")).toString();
    const std::optional<qint64> lifetime
        = durationSeconds(token.value(QStringLiteral("expiresIn")));
    if (text.isEmpty() || !lifetime) {
        return std::nullopt;
    }
    return AuthToken { text, *lifetime };
}

QString RestRemoteConfig::defaultStatePath()
{
    return UserPaths::dataDir() + QStringLiteral("/remote-config.json");
}

void RestRemoteConfig::setConfigSettings(const RemoteConfigSettings &settings)
{
    m_settings = settings;
}

void RestRemoteConfig::setDefaults(const QVariantMap &defaults)
{
    m_defaults = defaults;
}

QVariant RestRemoteConfig::configValue(const QString &key) const
{
    const auto active = m_state->active.constFind(key);
    return active != m_state->active.constEnd() ? *active : m_defaults.value(key);
}

QVariantMap RestRemoteConfig::fetchedValues() const
{
    return m_state->fetched;
}

QVariantMap RestRemoteConfig::activeValues() const
{
    return m_state->active;
}

QString RestRemoteConfig::installationId() const
{
    return m_state->fid;
}

QCoro::Task<RemoteConfigActivation> RestRemoteConfig::activate()
{
    co_await QueuedResume {};
    if (!m_state->fetchedPending) {
        co_return RemoteConfigActivation { false, std::nullopt };
    }
    m_state->active = m_state->fetched;
    m_state->fetchedPending = false;
    save();
    co_return RemoteConfigActivation { true, std::nullopt };
}

QCoro::Task<RemoteConfigFetchAndActivateResult> RestRemoteConfig::fetchAndActivate()
{
    const FetchResult fetched = co_await fetch();
    switch (fetched.outcome) {
    case FetchOutcome::failed:
        co_return RemoteConfigFetchAndActivateResult { RemoteConfigFetchAndActivateStatus::error,
            fetched.error };
    case FetchOutcome::usedEarlierFetch:
        co_return RemoteConfigFetchAndActivateResult {
            RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData, std::nullopt
        };
    case FetchOutcome::fetched:
        break;
    }
    const RemoteConfigActivation activation = co_await activate();
    co_return RemoteConfigFetchAndActivateResult { activation.error
            ? RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData
            : RemoteConfigFetchAndActivateStatus::successFetchedFromRemote,
        std::nullopt };
}

QCoro::Task<RestRemoteConfig::FetchResult> RestRemoteConfig::fetch()
{
    if (m_inflight) {
        const std::shared_ptr<Inflight> inflight = m_inflight;
        JoinFetch join { &inflight->done, &inflight->waiters };
        co_await join;
        co_return inflight->result;
    }
    const auto inflight = std::make_shared<Inflight>();
    m_inflight = inflight;
    const FetchResult result = co_await runFetch();
    inflight->result = result;
    inflight->done = true;
    m_inflight.reset();
    for (const std::coroutine_handle<> waiter : inflight->waiters) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    co_return result;
}

QCoro::Task<RestRemoteConfig::FetchResult> RestRemoteConfig::runFetch()
{
    if (!m_app.config()) {
        co_await QueuedResume {};
        co_return FetchResult { FetchOutcome::failed,
            ResourceBackendApp::notConfiguredError(errorDomain(), kUnknownError) };
    }
    const BackendConfig config = *m_app.config();

    const qint64 intervalMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_settings.minimumFetchInterval)
              .count();
    if (intervalMs > 0 && m_state->lastFetchAt.isValid()) {
        const qint64 sinceMs = m_state->lastFetchAt.msecsTo(m_clock.currentDateTimeUtc());
        if (sinceMs >= 0 && sinceMs < intervalMs) {
            co_await QueuedResume {};
            co_return FetchResult { FetchOutcome::usedEarlierFetch, std::nullopt };
        }
    }

    const qint64 deadlineMs = m_clock.elapsedMs()
        + std::chrono::duration_cast<std::chrono::milliseconds>(m_settings.fetchTimeout).count();
    HttpAnswer answer;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::optional<PlatformError> error = co_await ensureInstallation(deadlineMs)) {
            co_return FetchResult { FetchOutcome::failed, error };
        }
        answer = co_await requestFetch(config, deadlineMs);
        if (std::optional<PlatformError> error = answerFailure(answer, QStringLiteral("fetch"))) {
            co_return FetchResult { FetchOutcome::failed, error };
        }
        if (answer.status != 401 && answer.status != 403) {
            break;
        }
        // The installation's token was not accepted (a backend that forgot it, a token revoked):
        // renew it, registering the installation again if need be, and ask once more.
        m_state->authToken.clear();
        save();
    }

    if (answer.status == 304) {
        m_state->lastFetchAt = m_clock.currentDateTimeUtc();
        save();
        co_return FetchResult { FetchOutcome::fetched, std::nullopt };
    }
    if (answer.status == 200) {
        std::optional<FetchAnswer> parsed = parseFetchAnswer(answer.body);
        if (!parsed) {
            co_return FetchResult { FetchOutcome::failed,
                failure(kInternalError, QStringLiteral("the answer is not a JSON object")) };
        }
        if (parsed->backendFailed) {
            co_return FetchResult { FetchOutcome::failed,
                failure(kInternalError,
                    QStringLiteral("the backend answered the state INSTANCE_STATE_UNSPECIFIED")) };
        }
        if (parsed->changed) {
            m_state->fetched = std::move(parsed->entries);
            m_state->etag = QString::fromUtf8(answer.etag);
            m_state->fetchedPending = true;
        }
        m_state->lastFetchAt = m_clock.currentDateTimeUtc();
        save();
        co_return FetchResult { FetchOutcome::fetched, std::nullopt };
    }
    if (answer.status == 429) {
        co_return FetchResult { FetchOutcome::failed,
            failure(
                kThrottledError, QStringLiteral("the backend throttled it (HTTP status 429)")) };
    }
    co_return FetchResult { FetchOutcome::failed,
        failure(kInternalError, QStringLiteral("HTTP status %1").arg(answer.status)) };
}

QCoro::Task<HttpAnswer> RestRemoteConfig::requestFetch(BackendConfig config, qint64 deadlineMs)
{
    const QLocale locale = QLocale::system();
    QJsonObject body { { QStringLiteral("appInstanceId"), m_state->fid },
        { QStringLiteral("appInstanceIdToken"), m_state->authToken },
        { QStringLiteral("appId"), config.appId },
        { QStringLiteral("countryCode"), QLocale::territoryToCode(locale.territory()) },
        { QStringLiteral("languageCode"), locale.bcp47Name() },
        { QStringLiteral("platformVersion"), m_system.operatingSystemVersionString() },
        { QStringLiteral("timeZone"), QString::fromUtf8(QTimeZone::systemTimeZoneId()) },
        { QStringLiteral("packageName"), QLatin1String(BuildSettings::applicationId) },
        { QStringLiteral("sdkVersion"), kSdkVersion },
        { QStringLiteral("analyticsUserProperties"), QJsonObject {} } };
    const QString appVersion = textOf(m_system, QStringLiteral("CFBundleShortVersionString"));
    if (!appVersion.isEmpty()) {
        body.insert(QStringLiteral("appVersion"), appVersion);
    }
    const QString appBuild = textOf(m_system, QStringLiteral("CFBundleVersion"));
    if (!appBuild.isEmpty()) {
        body.insert(QStringLiteral("appBuild"), appBuild);
    }

    QUrl url = endpoint(config.remoteConfigOrigin,
        QStringLiteral("https://firebaseremoteconfig.googleapis.com"),
        QStringLiteral("/v1/projects/%1/namespaces/firebase:fetch")
            .arg(pathSegment(config.projectId)));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), config.apiKey);
    url.setQuery(query);
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append({ QByteArrayLiteral("X-Goog-Api-Key"), config.apiKey.toUtf8() });
    headers.append(
        { QByteArrayLiteral("X-Goog-Firebase-Installations-Auth"), m_state->authToken.toUtf8() });
    if (!m_state->etag.isEmpty()) {
        headers.append({ QByteArrayLiteral("If-None-Match"), m_state->etag.toUtf8() });
    }
    co_return co_await post(
        url, headers, QJsonDocument(body).toJson(QJsonDocument::Compact), deadlineMs);
}

QCoro::Task<std::optional<PlatformError>> RestRemoteConfig::ensureInstallation(qint64 deadlineMs)
{
    if (m_state->fid.isEmpty() || m_state->refreshToken.isEmpty()) {
        co_return co_await registerInstallation(deadlineMs);
    }
    const QDateTime now = m_clock.currentDateTimeUtc();
    if (!m_state->authToken.isEmpty() && m_state->authTokenExpiresAt.isValid()
        && now.secsTo(m_state->authTokenExpiresAt) > kTokenRenewalMarginSecs) {
        co_return std::nullopt;
    }

    const BackendConfig config = *m_app.config();
    const QUrl url = endpoint(config.installationsOrigin,
        QStringLiteral("https://firebaseinstallations.googleapis.com"),
        QStringLiteral("/v1/projects/%1/installations/%2/authTokens:generate")
            .arg(pathSegment(config.projectId), pathSegment(m_state->fid)));
    const QJsonObject body { { QStringLiteral("installation"),
        QJsonObject { { QStringLiteral("sdkVersion"), kSdkVersion },
            { QStringLiteral("appId"), config.appId } } } };
    // (Headers built one by one: GCC 12 cannot keep a braced list of literals in a coroutine.)
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append({ QByteArrayLiteral("X-Goog-Api-Key"), config.apiKey.toUtf8() });
    headers.append({ QByteArrayLiteral("Authorization"),
        QByteArrayLiteral("FIS_v2 ") + m_state->refreshToken.toUtf8() });
    const HttpAnswer answer = co_await post(
        url, headers, QJsonDocument(body).toJson(QJsonDocument::Compact), deadlineMs);
    if (std::optional<PlatformError> error
        = answerFailure(answer, QStringLiteral("installation token request"))) {
        co_return error;
    }
    if (answer.status == 401 || answer.status == 404) {
        // The backend no longer knows this installation, or refuses it: register a new one (the
        // old identifier may not be taken again).
        m_state->fid.clear();
        m_state->refreshToken.clear();
        m_state->authToken.clear();
        co_return co_await registerInstallation(deadlineMs);
    }
    const std::optional<AuthToken> token
        = parseAuthToken(QJsonDocument::fromJson(answer.body).object());
    if (answer.status != 200 || !token) {
        co_return failure(kInternalError,
            QStringLiteral("the installation token request answered HTTP status %1")
                .arg(answer.status));
    }
    m_state->authToken = token->token;
    m_state->authTokenExpiresAt = now.addSecs(token->lifetimeSecs);
    save();
    co_return std::nullopt;
}

QCoro::Task<std::optional<PlatformError>> RestRemoteConfig::registerInstallation(qint64 deadlineMs)
{
    const BackendConfig config = *m_app.config();
    const QString fid
        = InstallationId::isValid(m_state->fid) ? m_state->fid : InstallationId::generate();
    const QUrl url = endpoint(config.installationsOrigin,
        QStringLiteral("https://firebaseinstallations.googleapis.com"),
        QStringLiteral("/v1/projects/%1/installations").arg(pathSegment(config.projectId)));
    const QJsonObject body { { QStringLiteral("fid"), fid },
        { QStringLiteral("authVersion"), QStringLiteral("FIS_v2") },
        { QStringLiteral("appId"), config.appId }, { QStringLiteral("sdkVersion"), kSdkVersion } };
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append({ QByteArrayLiteral("X-Goog-Api-Key"), config.apiKey.toUtf8() });
    const HttpAnswer answer = co_await post(
        url, headers, QJsonDocument(body).toJson(QJsonDocument::Compact), deadlineMs);
    if (std::optional<PlatformError> error
        = answerFailure(answer, QStringLiteral("installation registration"))) {
        co_return error;
    }
    const QJsonObject installation = QJsonDocument::fromJson(answer.body).object();
    const std::optional<AuthToken> token
        = parseAuthToken(installation.value(QStringLiteral("authToken")).toObject());
    const QString refreshToken = installation.value(QStringLiteral("refreshToken")).toString();
    if ((answer.status != 200 && answer.status != 201) || refreshToken.isEmpty() || !token) {
        co_return failure(kInternalError,
            QStringLiteral("the installation registration answered HTTP status %1")
                .arg(answer.status));
    }
    // The backend may assign an identifier of its own.
    const QString assigned = installation.value(QStringLiteral("fid")).toString();
    m_state->fid = InstallationId::isValid(assigned) ? assigned : fid;
    m_state->refreshToken = refreshToken;
    m_state->authToken = token->token;
    m_state->authTokenExpiresAt = m_clock.currentDateTimeUtc().addSecs(token->lifetimeSecs);
    save();
    co_return std::nullopt;
}

QCoro::Task<HttpAnswer> RestRemoteConfig::post(
    QUrl url, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body, qint64 deadlineMs)
{
    QNetworkRequest request = HttpExchange::jsonPost(url);
    for (const auto &[name, value] : std::as_const(headers)) {
        request.setRawHeader(name, value);
    }
    const qint64 remainingMs = std::max<qint64>(0, deadlineMs - m_clock.elapsedMs());
    QNetworkReply *reply = m_network.post(request, body);
    co_return co_await HttpExchange::finish(
        reply, m_clock, std::chrono::milliseconds(remainingMs), maxAnswerBytes);
}

PlatformError RestRemoteConfig::failure(qint64 code, const QString &what) const
{
    return PlatformError(
        errorDomain(), code, QStringLiteral("Remote configuration fetch failed: %1.").arg(what));
}

std::optional<PlatformError> RestRemoteConfig::answerFailure(
    const HttpAnswer &answer, const QString &step) const
{
    switch (answer.ending) {
    case HttpAnswer::Ending::answered:
        return std::nullopt;
    case HttpAnswer::Ending::timedOut:
        return PlatformError(errorDomain(), kUnknownError,
            QStringLiteral("Remote configuration fetch timeout: the %1 took longer than %2 s.")
                .arg(step)
                .arg(m_settings.fetchTimeout.count()));
    case HttpAnswer::Ending::tooLarge:
        return failure(kInternalError, QStringLiteral("the %1 answer is too large").arg(step));
    case HttpAnswer::Ending::transportFailed:
        break;
    }
    return PlatformError(errorDomain(), kUnknownError,
        QStringLiteral("Remote configuration fetch failed: network error during the %1: %2")
            .arg(step, answer.errorString),
        { { QStringLiteral("networkError"), static_cast<int>(answer.networkError) } });
}

void RestRemoteConfig::load()
{
    QFile file(m_statePath);
    if (!file.exists()) {
        return;
    }
    const QJsonDocument document = file.open(QIODevice::ReadOnly)
        ? QJsonDocument::fromJson(file.readAll())
        : QJsonDocument();
    if (!document.isObject()) {
        qCWarning(lcRemoteConfig)
            << "The remote configuration state is unreadable; starting afresh";
        return;
    }
    const QJsonObject object = document.object();
    const QJsonObject installation = object.value(QStringLiteral("installation")).toObject();
    m_state->fid = installation.value(QStringLiteral("fid")).toString();
    m_state->refreshToken = installation.value(QStringLiteral("refreshToken")).toString();
    m_state->authToken = installation.value(QStringLiteral("authToken")).toString();
    m_state->authTokenExpiresAt = QDateTime::fromString(
        installation.value(QStringLiteral("authTokenExpiresAt")).toString(), Qt::ISODateWithMs);
    m_state->etag = object.value(QStringLiteral("etag")).toString();
    m_state->fetched = entriesOf(object.value(QStringLiteral("fetched")));
    m_state->fetchedPending = object.value(QStringLiteral("fetchedPending")).toBool();
    m_state->active = entriesOf(object.value(QStringLiteral("active")));
    m_state->lastFetchAt = QDateTime::fromString(
        object.value(QStringLiteral("lastFetchAt")).toString(), Qt::ISODateWithMs);
}

void RestRemoteConfig::save() const
{
    const QJsonObject installation {
        { QStringLiteral("fid"), m_state->fid },
        { QStringLiteral("refreshToken"), m_state->refreshToken },
        { QStringLiteral("authToken"), m_state->authToken },
        { QStringLiteral("authTokenExpiresAt"),
            m_state->authTokenExpiresAt.toUTC().toString(Qt::ISODateWithMs) },
    };
    const QJsonObject object {
        { QStringLiteral("installation"), installation },
        { QStringLiteral("etag"), m_state->etag },
        { QStringLiteral("fetched"), toJson(m_state->fetched) },
        { QStringLiteral("fetchedPending"), m_state->fetchedPending },
        { QStringLiteral("active"), toJson(m_state->active) },
        { QStringLiteral("lastFetchAt"), m_state->lastFetchAt.toUTC().toString(Qt::ISODateWithMs) },
    };
    // The tokens are credentials: the file is the user's alone, and a crash mid-write leaves the
    // previous state in place.
    UserPaths::ensurePrivateDir(QFileInfo(m_statePath).absolutePath());
    QSaveFile file(m_statePath);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) < 0
        || !file.commit()) {
        qCWarning(lcRemoteConfig).noquote()
            << "Cannot write the remote configuration state:" << file.errorString();
    }
}
