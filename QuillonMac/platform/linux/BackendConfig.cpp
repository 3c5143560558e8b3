/*
 * Turns JSON bytes into a BackendConfig, or into a text that says what is wrong, and separately
 * lists the paths where the file may lie. Three text keys are mandatory and three origins are
 * optional. The first key that fails ends the parse, so a partly filled configuration is never
 * returned. Nothing here opens a file.
 */
#include "platform/linux/BackendConfig.h"

#include "BuildSettings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

const QString kFileName = QStringLiteral("backend-config.json");

// Nothing when the key is missing or not a non-empty text.
std::optional<QString> requiredText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Blanks around the text don't count: " abc " yields "abc", while a text of blanks alone is
    // treated as missing.
    if (!value.isString() || value.toString().trimmed().isEmpty()) {
        return std::nullopt;
    }
    return value.toString().trimmed();
}

// A missing or null key succeeds with an empty QUrl; only a value that is present but unusable is
// an error.
Result<QUrl, QString> optionalOrigin(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return QUrl();
    }
    // A value that is not text reads as an empty string here and is then rejected below.
    const QUrl url(value.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!value.isString() || !url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.hasQuery()
        || url.hasFragment() || !url.userInfo().isEmpty()) {
        return QStringLiteral("\"%1\" is not an http or https origin").arg(key);
    }
    // Paths are appended to the origin; a trailing slash would double.
    QUrl origin = url;
    QString path = origin.path();
    // For example, "/api//" becomes "/api" and a lone "/" becomes empty.
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    origin.setPath(path);
    return origin;
}

} // namespace

Result<BackendConfig, QString> BackendConfig::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return QStringLiteral("the file is not a JSON object");
    }
    const QJsonObject object = document.object();
    BackendConfig config;
    // Member pointers let one loop body check and fill each field, so another mandatory text needs
    // only a new pair.
    for (const auto &[key, field] : { std::pair { "projectId", &BackendConfig::projectId },
             std::pair { "apiKey", &BackendConfig::apiKey },
             std::pair { "appId", &BackendConfig::appId } }) {
        const std::optional<QString> text = requiredText(object, QLatin1String(key));
        if (!text) {
            return QStringLiteral("\"%1\" is missing or not a non-empty text")
                .arg(QLatin1String(key));
        }
        config.*field = *text;
    }
    for (const auto &[key, field] :
        { std::pair { "functionsOrigin", &BackendConfig::functionsOrigin },
            std::pair { "remoteConfigOrigin", &BackendConfig::remoteConfigOrigin },
            std::pair { "installationsOrigin", &BackendConfig::installationsOrigin } }) {
        auto origin = optionalOrigin(object, QLatin1String(key));
        if (!origin) {
            return origin.error();
        }
        config.*field = origin.value();
    }
    return config;
}

QStringList BackendConfig::defaultSearchPaths()
{
    const QString relative
        = QLatin1String(BuildSettings::applicationId) + QLatin1Char('/') + kFileName;
    QStringList paths;
    // GenericDataLocation lists $XDG_DATA_HOME first, then each of $XDG_DATA_DIRS.
    for (const QString &dir :
        QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        paths.append(dir + QLatin1Char('/') + relative);
    }
    paths.append(QLatin1String(BuildSettings::installDataDir) + QLatin1Char('/') + relative);
    // applicationDirPath() needs an application object, so without one the two paths based on the
    // executable's directory are left out.
    if (QCoreApplication::instance()) {
        const QString exeDir = QCoreApplication::applicationDirPath();
        paths.append(exeDir + QLatin1Char('/') + kFileName);
        paths.append(exeDir + QLatin1Char('/') + relative);
    }
    // The first occurrence stays, so an install directory that is also a data directory keeps its
    // earlier place.
    paths.removeDuplicates();
    return paths;
}
