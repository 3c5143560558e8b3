/*
 * Checks which tunnel status changes put a notification on screen and with what text.
 * DashboardViewModel runs over FakeVpnPreferences, and ConnectionNotifier watches that view model
 * and writes to RecordingNotifications. A test brings the tunnel up with start() or finds it
 * running through prepare(), then changes the raw status in the preferences. The event loop is
 * drained after each change, so the change has passed through the view model to the notifier
 * before the recorded texts are compared.
 */
#include "shell/ConnectionNotifier.h"
#include "BuildSettings.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeVpnPreferences.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "fakes/RecordingNotifications.h"
#include "platform/VpnErrors.h"
#include "support/RunTask.h"
#include "support/TestServers.h"
#include "tunnel/DashboardViewModel.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kProfile = QStringLiteral("saved");

VpnServer tokyo()
{
    return test::server(QStringLiteral("jp"), QStringLiteral("Tokyo"));
}

const DeviceActivation kActivation { QStringLiteral("6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"),
    QStringLiteral("jp") };

// What happens to the tunnel after the user switched it on.
enum class Step { providerConnected, providerReasserting, providerDisconnected, userStops };

// One sequence of steps after start(). The name becomes part of the test's name, so it must be
// unique and hold only letters and digits. The expected list is the complete output in order; an
// empty list means the sequence must stay silent.
struct NotifyCase {
    const char *name;
    std::vector<Step> steps;
    QStringList expected;
};

// The real connection controller over in-memory VPN preferences; the test moves the tunnel's
// status as the provider would and reads the notifications shown.
class ConnectionNotifierFixture : public ::testing::Test {
protected:
    // The members are already built when this body runs, but the profile still arrives in time
    // because no test has called prepare() yet. With statusOnStart at connecting, a start stays
    // undecided until a step settles it.
    ConnectionNotifierFixture()
    {
        TunnelProviderProtocol protocol;
        protocol.providerBundleIdentifier
            = QString::fromUtf8(BuildSettings::tunnelProviderBundleId);
        protocol.serverAddress = QStringLiteral("Tokyo");
        preferences.addStoredProfile({ kProfile, QStringLiteral("Brivane"), true, protocol });
        preferences.statusOnStart = VpnRawStatus::connecting;
    }

    // The notifier holds a reference to the view model, so it goes first. The drain then runs
    // whatever the two left queued while the fakes they refer to still exist.
    void TearDown() override
    {
        notifier.reset();
        vpn.reset();
        test::drainEvents();
    }

    void run(Step step)
    {
        switch (step) {
        case Step::providerConnected:
            preferences.setStatus(kProfile, VpnRawStatus::connected);
            break;
        case Step::providerReasserting:
            preferences.setStatus(kProfile, VpnRawStatus::reasserting);
            break;
        case Step::providerDisconnected:
            preferences.setStatus(kProfile, VpnRawStatus::disconnected);
            break;
        case Step::userStops:
            // This call is what sets a wanted stop apart from providerDisconnected, since both end
            // in the disconnected status. The loop runs between disconnecting and disconnected so
            // that each is handled as a change of its own.
            vpn->stopConnection();
            test::drainEvents();
            preferences.setStatus(kProfile, VpnRawStatus::disconnecting);
            test::drainEvents();
            preferences.setStatus(kProfile, VpnRawStatus::disconnected);
            break;
        }
        test::drainEvents();
    }

    // Draining after prepare() lets the stored profile load before the connection is requested.
    void start()
    {
        vpn->prepare();
        test::drainEvents();
        vpn->startConnection(tokyo(), kActivation);
        test::drainEvents();
    }

    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeVpnPreferences preferences;
    RecordingNotifications notifications;
    // Declared after the fakes it refers to and before the notifier that refers to it;
    // initialization follows this order.
    std::unique_ptr<DashboardViewModel> vpn = std::make_unique<DashboardViewModel>(
        preferences, Telemetry { analytics, clock }, crashes, clock);
    std::unique_ptr<ConnectionNotifier> notifier
        = std::make_unique<ConnectionNotifier>(*vpn, notifications);
};

class ConnectionNotifierTest : public ConnectionNotifierFixture,
                               public ::testing::WithParamInterface<NotifyCase> { };

// The whole list is compared once at the end, so an extra, missing or reordered notification fails
// the case.
TEST_P(ConnectionNotifierTest, OnlyUnaskedDropsAndFailedStartsAreNotified)
{
    start();
    for (const Step step : GetParam().steps) {
        run(step);
    }
    EXPECT_EQ(notifications.shown, GetParam().expected);
}

// The same final status gives different texts depending on what came before. In DropsThenIsLost,
// connected adds nothing, reasserting adds the dropped text and disconnected adds the lost text,
// two entries in all. In StartFailsAtTheProvider, disconnected arrives without a connected before
// it and gives the could not connect text instead.
INSTANTIATE_TEST_SUITE_P(Sequences, ConnectionNotifierTest,
    ::testing::Values(NotifyCase { "ConnectsQuietly", { Step::providerConnected }, {} },
        NotifyCase { "UserStopsQuietly", { Step::providerConnected, Step::userStops }, {} },
        NotifyCase { "UserStopsWhileConnecting", { Step::userStops }, {} },
        NotifyCase { "UserStopsWhileReconnecting",
            { Step::providerConnected, Step::providerReasserting, Step::userStops },
            { QStringLiteral("The VPN connection to Tokyo dropped and is reconnecting.") } },
        NotifyCase { "DropsThenIsLost",
            { Step::providerConnected, Step::providerReasserting, Step::providerDisconnected },
            { QStringLiteral("The VPN connection to Tokyo dropped and is reconnecting."),
                QStringLiteral("The VPN connection to Tokyo was lost.") } },
        NotifyCase { "DropsAndComesBack",
            { Step::providerConnected, Step::providerReasserting, Step::providerConnected },
            { QStringLiteral("The VPN connection to Tokyo dropped and is reconnecting.") } },
        NotifyCase { "LostAtOnce", { Step::providerConnected, Step::providerDisconnected },
            { QStringLiteral("The VPN connection to Tokyo was lost.") } },
        NotifyCase { "StartFailsAtTheProvider", { Step::providerDisconnected },
            { QStringLiteral("The VPN could not connect to Tokyo.") } },
        NotifyCase { "AStopDoesNotSilenceALaterDrop",
            { Step::providerConnected, Step::userStops, Step::providerConnected,
                Step::providerDisconnected },
            { QStringLiteral("The VPN connection to Tokyo was lost.") } }),
    [](const auto &info) { return std::string(info.param.name); });

// The error is set before start() and no status step follows, so the refused start alone must
// produce the text.
TEST_F(ConnectionNotifierFixture, AStartTheProviderRefusesIsNotified)
{
    preferences.tunnel(kProfile).startError = VpnErrors::connectionError(
        VpnErrors::ConnectionCode::providerMissing, QStringLiteral("No tunnel provider."));
    start();
    EXPECT_EQ(
        notifications.shown, QStringList { QStringLiteral("The VPN could not connect to Tokyo.") });
}

// startConnection() is never called here, so no server is handed over. The name Tokyo can only
// come from the serverAddress stored by the fixture's constructor.
TEST_F(ConnectionNotifierFixture, ATunnelFoundRunningIsNamedFromTheSavedProfile)
{
    preferences.tunnel(kProfile).status = VpnRawStatus::connected;
    vpn->prepare();
    test::drainEvents();
    // Finding a tunnel already connected is not news; only its later loss is.
    EXPECT_TRUE(notifications.shown.isEmpty());
    preferences.setStatus(kProfile, VpnRawStatus::disconnected);
    test::drainEvents();
    EXPECT_EQ(notifications.shown,
        QStringList { QStringLiteral("The VPN connection to Tokyo was lost.") });
}

} // namespace
