#pragma once

#include "platform/VpnProfile.h"

#include <QString>

#include <memory>

class CallableFunctions;
class Clock;
class InstanceSocket;
class RemoteConfigClient;
class ResourceBackendApp;
class SystemInformation;

// The program's parts that speak over sockets: the backend's callables and remote configuration
// over HTTP, the tunnel provider's socket and the instance socket. They bring Qt Network and the
// libraries it loads (Kerberos, libproxy), which the first frame does not need, so the program
// has them in a module of its own that it loads when a part is first asked for: after the first
// frame, or at once for a launch that hands over to the running program.
class NetworkParts {
public:
    virtual ~NetworkParts() = default;

    virtual std::unique_ptr<CallableFunctions> callableFunctions(
        const ResourceBackendApp &app, Clock &clock) const = 0;
    // Keeps its state in the user's data folder.
    virtual std::unique_ptr<RemoteConfigClient> remoteConfig(
        const ResourceBackendApp &app, Clock &clock, const SystemInformation &system) const = 0;
    // Connections to the tunnel provider, found where it is installed.
    virtual VpnProfile::ConnectionFactory providerConnections() const = 0;
    virtual std::unique_ptr<InstanceSocket> instanceSocket() const = 0;

    // The module's parts, loaded on the first call. A program that cannot load its module (a
    // broken installation) says so on standard error and ends.
    static const NetworkParts &loaded();
    // The module's file name; the program looks for it beside itself, then where it is installed.
    static constexpr const char *moduleFileName = "quillon-network.so";
    // The name of the function the module exports: `const NetworkParts *quillonNetworkParts()`.
    static constexpr const char *entryName = "quillonNetworkParts";
};
