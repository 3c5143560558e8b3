#include "UiTestSupport.h"

#include "fakes/FakeBackendGateway.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeSecureItemStore.h"
#include "fakes/FakeSystemInformation.h"
#include "fakes/FakeUserDefaults.h"
#include "fakes/FakeUuidGenerator.h"
#include "fakes/FakeVpnPreferences.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "fakes/RecordingUrlOpener.h"
#include "startup/SessionStore.h"
#include "startup/StartupViewModel.h"
#include "support/RunTask.h"
#include "tunnel/DashboardViewModel.h"
#include "ui/BlockingMessageView.h"
#include "ui/ContentView.h"
#include "ui/DashboardView.h"
#include "ui/StartupLoadingView.h"

#include <gtest/gtest.h>

namespace {

VpnServer server(const QString &id)
{
    return VpnServer { id, QStringLiteral("Server ") + id, id + QStringLiteral(".example.com"), 443,
        QStringLiteral("www.example.com"), QStringLiteral("pk"), QStringLiteral("ab"),
        QStringLiteral("chrome"), QStringLiteral("xtls-rprx-vision"), QStringLiteral("tcp"),
        QStringLiteral("reality"), QStringLiteral("none") };
}

const PlatformError kConnectionLost(
    QStringLiteral("NSURLErrorDomain"), -1005, QStringLiteral("The network connection was lost."));

// The root view over the real controllers, with the backend, stores and VPN preferences faked.
class ContentViewTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        view.reset();
        vpnViewModel.reset();
        test::drainEvents();
        preferences.releaseHeld();
        test::drainEvents();
    }

    void build()
    {
        view = std::make_unique<ContentView>(
            *vpnViewModel,
            [this] {
                ++controllersCreated;
                return std::make_unique<StartupViewModel>(gateway, store, secureItems, uuids,
                    Telemetry { analytics, clock }, crashes, clock);
            },
            store, SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() });
        view->resize(430, 820);
    }

    void showAndSettle()
    {
        uitest::showAndSettle(view.get());
        test::drainEvents();
    }

    void cacheSession(const QList<VpnServer> &servers, const QString &serverId)
    {
        store.saveActivation(DeviceActivation { QStringLiteral("user-1"), serverId });
        store.saveServers(servers);
    }

    template <typename T> T *screen() const { return qobject_cast<T *>(view->currentScreen()); }

    int startupTraces() const
    {
        return int(analytics.traces(QStringLiteral("startup_protected_session")).size());
    }

    void failForeground()
    {
        ASSERT_TRUE(gateway.answerActivation(BackendFailure(kConnectionLost)));
        test::drainEvents();
    }

    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeVpnPreferences preferences;
    std::unique_ptr<DashboardViewModel> vpnViewModel = std::make_unique<DashboardViewModel>(
        preferences, Telemetry { analytics, clock }, crashes, clock);
    FakeUserDefaults defaults;
    FakeSecureItemStore secureItems;
    FakeUuidGenerator uuids { { QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") } };
    SessionStore store { defaults, secureItems };
    FakeBackendGateway gateway;
    RecordingUrlOpener opener;
    FakeSystemInformation info;
    int controllersCreated = 0;
    std::unique_ptr<ContentView> view;
};

TEST_F(ContentViewTest, TheControllerIsCreatedOnceAndLoadsEachTimeTheViewComesOnScreen)
{
    cacheSession({ server("a"), server("b") }, QStringLiteral("b"));
    build();
    EXPECT_EQ(controllersCreated, 0);
    EXPECT_EQ(view->currentScreen(), nullptr);

    showAndSettle();
    EXPECT_EQ(controllersCreated, 1);
    // The cached session goes straight to the dashboard.
    EXPECT_NE(screen<DashboardView>(), nullptr);
    EXPECT_EQ(startupTraces(), 1);

    view->hide();
    showAndSettle();
    EXPECT_EQ(controllersCreated, 1);
    EXPECT_EQ(startupTraces(), 2);
}

TEST_F(ContentViewTest, ACachedSessionShowsTheDashboardBeforeTheBackendAnswers)
{
    cacheSession({ server("a"), server("b") }, QStringLiteral("b"));
    build();
    showAndSettle();

    auto *dashboard = screen<DashboardView>();
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(gateway.pendingActivationRequests(), 1);
    EXPECT_EQ(dashboard->selectedServer(), server("b"));
    EXPECT_TRUE(uitest::anyNamed(view.get(), QStringLiteral("VPN connection")));
    EXPECT_FALSE(uitest::anyNamed(view.get(), StartupLoadingView::statusText()));
}

// Notes the class of every child a widget takes.
class ChildrenAdded : public QObject {
public:
    explicit ChildrenAdded(QWidget *widget) { widget->installEventFilter(this); }
    bool any(const char *className) const { return m_classes.contains(className); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            m_classes.append(static_cast<QChildEvent *>(event)->child()->metaObject()->className());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QByteArray> m_classes;
};

TEST_F(ContentViewTest, ACachedSessionNeverBuildsTheLoadingScreen)
{
    cacheSession({ server("a") }, QStringLiteral("a"));
    build();
    const ChildrenAdded added(view.get());
    showAndSettle();
    ASSERT_NE(screen<DashboardView>(), nullptr);
    EXPECT_FALSE(added.any(StartupLoadingView::staticMetaObject.className()));
}

TEST_F(ContentViewTest, WithoutCacheTheLoadingScreenWaitsForTheBackend)
{
    build();
    showAndSettle();
    ASSERT_NE(screen<StartupLoadingView>(), nullptr);
    EXPECT_TRUE(uitest::anyNamed(view.get(), StartupLoadingView::statusText()));
    EXPECT_FALSE(uitest::anyNamed(view.get(), QStringLiteral("VPN connection")));
    EXPECT_EQ(gateway.pendingActivationRequests(), 1);
}

TEST_F(ContentViewTest, AFailureShowsTheBlockingScreenAndRetryShowsLoadingAtOnce)
{
    build();
    showAndSettle();
    failForeground();

    ASSERT_NE(screen<BlockingMessageView>(), nullptr);
    const QStringList texts = uitest::shownTexts(view.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("Unable To Load Configuration")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Please check your connection and try again.")));
    auto *retry = uitest::findByName<QAbstractButton>(view.get(), QStringLiteral("Retry"));
    ASSERT_NE(retry, nullptr);

    const int requestsBefore = gateway.activationRequests();
    uitest::clickAt(retry, retry->rect().center());
    // No backend answer yet: the loading screen replaced the failure screen at once.
    ASSERT_NE(screen<StartupLoadingView>(), nullptr);
    EXPECT_FALSE(uitest::anyNamed(view.get(), QStringLiteral("Retry")));
    EXPECT_FALSE(uitest::anyNamed(view.get(), QStringLiteral("Unable To Load Configuration")));

    test::drainEvents();
    EXPECT_EQ(gateway.activationRequests(), requestsBefore + 1);
    ASSERT_TRUE(gateway.answerActivation(
        std::optional<DeviceActivation>(DeviceActivation { QStringLiteral("user-1"), {} })));
    test::drainEvents();
    ASSERT_TRUE(gateway.answerServers(QList<VpnServer> { server("a") }));
    test::drainEvents();
    ASSERT_NE(screen<DashboardView>(), nullptr);
}

TEST_F(ContentViewTest, ABackgroundRefreshUpdatesTheSameDashboardInPlace)
{
    cacheSession({ server("a"), server("b") }, QStringLiteral("b"));
    build();
    showAndSettle();
    auto *dashboard = screen<DashboardView>();
    ASSERT_NE(dashboard, nullptr);

    ASSERT_TRUE(gateway.answerActivation(
        std::optional<DeviceActivation>(DeviceActivation { QStringLiteral("user-2"), {} })));
    test::drainEvents();
    ASSERT_TRUE(gateway.answerServers(QList<VpnServer> { server("c") }));
    test::drainEvents();

    EXPECT_EQ(screen<DashboardView>(), dashboard);
    EXPECT_EQ(dashboard->session().servers, QList<VpnServer> { server("c") });
    EXPECT_EQ(dashboard->selectedServer(), server("b"));
    EXPECT_EQ(dashboard->activation().vpnUserId, QStringLiteral("user-1"));
}

TEST_F(ContentViewTest, TheDashboardComingOnScreenHasTheConnectionControllerLookUpItsProfile)
{
    cacheSession({ server("a") }, QStringLiteral("a"));
    build();
    EXPECT_FALSE(preferences.calls.contains(QStringLiteral("loadAll")));
    showAndSettle();
    EXPECT_TRUE(preferences.calls.contains(QStringLiteral("loadAll")));
}

} // namespace
