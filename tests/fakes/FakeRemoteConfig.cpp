/*
 * Plays a remote configuration client from scripted lists: each call except configValue logs its
 * name, and the two asynchronous ones take their answer, then complete through a queued resume.
 * Neither of them changes activeValues, so a test sets the live values itself.
 */
#include "fakes/FakeRemoteConfig.h"

#include "platform/QueuedResume.h"

void FakeRemoteConfig::setConfigSettings(const RemoteConfigSettings &settings)
{
    operations.append(QStringLiteral("setConfigSettings"));
    settingsApplied.append(settings);
}

void FakeRemoteConfig::setDefaults(const QVariantMap &defaults)
{
    operations.append(QStringLiteral("setDefaults"));
    defaultsApplied.append(defaults);
}

QCoro::Task<RemoteConfigActivation> FakeRemoteConfig::activate()
{
    operations.append(QStringLiteral("activate"));
    // Taken before suspending, so overlapping calls get their answers in call order.
    RemoteConfigActivation answer
        = activationAnswers.isEmpty() ? RemoteConfigActivation {} : activationAnswers.takeFirst();
    co_await QueuedResume {};
    co_return answer;
}

QCoro::Task<RemoteConfigFetchAndActivateResult> FakeRemoteConfig::fetchAndActivate()
{
    operations.append(QStringLiteral("fetchAndActivate"));
    RemoteConfigFetchAndActivateResult answer = fetchAnswers.isEmpty()
        ? RemoteConfigFetchAndActivateResult { RemoteConfigFetchAndActivateStatus::
                                                   successFetchedFromRemote,
              std::nullopt }
        : fetchAnswers.takeFirst();
    co_await QueuedResume {};
    co_return answer;
}

QVariant FakeRemoteConfig::configValue(const QString &key) const
{
    if (activeValues.contains(key)) {
        return activeValues.value(key);
    }
    // Only the latest defaults count: after {a: 1} and then {b: 2}, a gives an invalid QVariant.
    return defaultsApplied.isEmpty() ? QVariant() : defaultsApplied.last().value(key);
}
