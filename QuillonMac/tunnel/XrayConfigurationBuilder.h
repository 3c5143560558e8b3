#pragma once

#include "model/DeviceActivation.h"
#include "model/VpnServer.h"
#include "platform/Result.h"
#include "tunnel/XrayConfigurationError.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

// Turns the selected server and the device's VPN identity into the Xray document that the tunnel
// provider runs: one tun inbound, a VLESS-over-REALITY outbound to the server, "direct" and
// "block" outbounds and one rule sending the tunnel to the proxy. The text is pretty-printed
// with the keys of every object in ascending order, so equal inputs give byte-identical text.
// Server fields and the VLESS user id are copied verbatim, empty ones included. No side effects:
// the document holds the user id, so it is never logged.
namespace XrayConfigurationBuilder {

Result<QString, XrayBuildFailure> build(
    const VpnServer &server, const DeviceActivation &activation);

// The writing step of build(): the tree as pretty-printed, key-sorted UTF-8 text, or the writer's
// own error (a string that is not UTF-8) as a PlatformError of the domain "nlohmann.json".
Result<QString, XrayBuildFailure> serialize(const nlohmann::json &document);

} // namespace XrayConfigurationBuilder
