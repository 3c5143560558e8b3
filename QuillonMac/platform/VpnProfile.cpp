/*
 * Creates a profile together with its connection and exposes its tunnel-provider configuration.
 */
#include "platform/VpnProfile.h"

#include "platform/VpnConnection.h"

VpnProfile::VpnProfile(const ConnectionFactory &makeConnection)
{
    if (makeConnection) {
        m_connection = makeConnection(*this);
    }
}

// Defined here because destroying the unique_ptr needs the complete VpnConnection type.
VpnProfile::~VpnProfile() = default;

const TunnelProviderProtocol *VpnProfile::tunnelProviderProtocol() const
{
    if (!protocolConfiguration) {
        return nullptr;
    }
    // Points into this profile, so replacing protocolConfiguration invalidates it.
    return std::get_if<TunnelProviderProtocol>(&*protocolConfiguration);
}
