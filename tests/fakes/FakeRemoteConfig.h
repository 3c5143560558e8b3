#pragma once

#include "platform/RemoteConfig.h"

#include <QList>
#include <QStringList>

// Scriptable remote configuration. Answers are taken in order from the scripted lists; with none
// left, activation reports no change and fetch-and-activate reports a fetch from the backend.
// `operations` records every call by name, in order, so a test can check that settings and
// defaults come before the work.
class FakeRemoteConfig final : public RemoteConfigClient {
public:
    void setConfigSettings(const RemoteConfigSettings &settings) override;
    void setDefaults(const QVariantMap &defaults) override;
    QCoro::Task<RemoteConfigActivation> activate() override;
    QCoro::Task<RemoteConfigFetchAndActivateResult> fetchAndActivate() override;
    QVariant configValue(const QString &key) const override;

    QList<RemoteConfigActivation> activationAnswers;
    QList<RemoteConfigFetchAndActivateResult> fetchAnswers;

    QStringList operations;
    QList<RemoteConfigSettings> settingsApplied;
    QList<QVariantMap> defaultsApplied;
    QVariantMap activeValues;
};
