// The module the program loads for its parts that speak over sockets (see NetworkParts). It is
// linked against the program: the types it shares with it (interfaces, models, the clock) are
// the program's own, exported by it.
#include "platform/linux/HttpCallableFunctions.h"
#include "platform/linux/ProviderVpnConnection.h"
#include "platform/linux/RestRemoteConfig.h"
#include "shell/LocalInstanceSocket.h"
#include "shell/NetworkParts.h"

namespace {

class ModuleParts final : public NetworkParts {
public:
    std::unique_ptr<CallableFunctions> callableFunctions(
        const ResourceBackendApp &app, Clock &clock) const override
    {
        return std::make_unique<HttpCallableFunctions>(app, clock);
    }

    std::unique_ptr<RemoteConfigClient> remoteConfig(
        const ResourceBackendApp &app, Clock &clock, const SystemInformation &system) const override
    {
        return std::make_unique<RestRemoteConfig>(
            app, clock, system, RestRemoteConfig::defaultStatePath());
    }

    VpnProfile::ConnectionFactory providerConnections() const override
    {
        return ProviderVpnConnection::factory(TunnelProviderSetup::standard());
    }

    std::unique_ptr<InstanceSocket> instanceSocket() const override
    {
        return std::make_unique<LocalInstanceSocket>();
    }
};

} // namespace

extern "C" Q_DECL_EXPORT const NetworkParts *quillonNetworkParts()
{
    static const ModuleParts parts;
    return &parts;
}
