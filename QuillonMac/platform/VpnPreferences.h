#pragma once

#include "platform/PlatformError.h"
#include "platform/Result.h"
#include "platform/VpnProfile.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The operating system's VPN preferences: the saved VPN profiles of this application. Every
// operation completes on the main thread on a later turn, never inside the call. Failures carry
// the domain "NEVPNErrorDomain" (see VpnErrors).
class VpnPreferences {
public:
    virtual ~VpnPreferences() = default;

    // The saved profiles in the preferences' own order, each as a new object.
    virtual QCoro::Task<Result<VpnProfileList, PlatformError>> loadAll() = 0;

    // A new profile object, not saved, with its connection.
    virtual std::shared_ptr<VpnProfile> createProfile() = 0;

    // Stores the profile, or replaces the stored one with the same identifier; a profile saved
    // for the first time gets its identifier here.
    virtual QCoro::Task<std::optional<PlatformError>> save(std::shared_ptr<VpnProfile> profile) = 0;

    // Refreshes the object from its stored profile.
    virtual QCoro::Task<std::optional<PlatformError>> load(std::shared_ptr<VpnProfile> profile) = 0;

    // Deletes the stored profile with the object's identifier.
    virtual QCoro::Task<std::optional<PlatformError>> remove(std::shared_ptr<VpnProfile> profile)
        = 0;
};
