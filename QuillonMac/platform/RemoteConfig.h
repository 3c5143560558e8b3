#pragma once

#include "platform/PlatformError.h"

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <optional>

// The backend SDK's remote-configuration client: values fetched from the backend, activated when
// the program chooses, with defaults for keys the backend does not set.

struct RemoteConfigSettings {
    // A fetch within this interval of the last successful one answers from what was fetched
    // then, without asking the backend.
    std::chrono::seconds minimumFetchInterval { 12 * 3600 };
    // A fetch that takes longer fails.
    std::chrono::seconds fetchTimeout { 60 };

    friend bool operator==(const RemoteConfigSettings &, const RemoteConfigSettings &) = default;
};

struct RemoteConfigActivation {
    // True when values fetched since the last activation became the active ones.
    bool changed = false;
    std::optional<PlatformError> error;
};

enum class RemoteConfigFetchAndActivateStatus {
    successFetchedFromRemote,
    successUsingPreFetchedData,
    error,
};

struct RemoteConfigFetchAndActivateResult {
    RemoteConfigFetchAndActivateStatus status = RemoteConfigFetchAndActivateStatus::error;
    std::optional<PlatformError> error;
};

class RemoteConfigClient {
public:
    virtual ~RemoteConfigClient() = default;

    virtual void setConfigSettings(const RemoteConfigSettings &settings) = 0;
    // Values are text, numbers or booleans; they replace the defaults registered before.
    virtual void setDefaults(const QVariantMap &defaults) = 0;

    // Both complete once, on the main thread and never inline.
    virtual QCoro::Task<RemoteConfigActivation> activate() = 0;
    virtual QCoro::Task<RemoteConfigFetchAndActivateResult> fetchAndActivate() = 0;

    // The active value for the key, else its default, else an invalid QVariant.
    virtual QVariant configValue(const QString &key) const = 0;
};
