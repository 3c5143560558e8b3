/*
 * Pins the text form of the connection status in both directions: each listed case must give its
 * exact lower-case name, and parsing that name must give the same case back, while near misses
 * give no value.
 */
#include "tunnel/VpnConnectionStatus.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TEST(VpnConnectionStatus, RawValuesAreTheCaseNamesAndOnlyTheyMakeAStatus)
{
    const std::pair<VpnConnectionStatus, const char *> cases[] = {
        { VpnConnectionStatus::disconnected, "disconnected" },
        { VpnConnectionStatus::connecting, "connecting" },
        { VpnConnectionStatus::connected, "connected" },
        { VpnConnectionStatus::reconnecting, "reconnecting" },
    };
    std::unordered_set<VpnConnectionStatus> seen;
    for (const auto &[status, raw] : cases) {
        EXPECT_EQ(rawValue(status), QLatin1String(raw));
        EXPECT_EQ(vpnConnectionStatus(QString::fromLatin1(raw)), status) << raw;
        seen.insert(status);
    }
    EXPECT_EQ(seen.size(), std::size(cases)) << "hashable by case";

    // Parsing neither folds case nor trims: "Connected" and " connected" both give nullopt, as
    // does the empty string.
    for (const char *other :
        { "Connected", "CONNECTING", " connected", "connected ", "", "reasserting", "invalid" }) {
        EXPECT_EQ(vpnConnectionStatus(QString::fromLatin1(other)), std::nullopt) << other;
    }
}

} // namespace
