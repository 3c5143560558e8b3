#include "fakes/FakeWindowSystem.h"
#include "shell/MacWindowConfigurator.h"
#include "shell/MacWindowLifecycleController.h"
#include "shell/MacWindowOpenActionInstaller.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class WindowLifecycleTest : public ::testing::Test {
protected:
    FakeWindowSystem windows;
    MacWindowLifecycleController lifecycle { windows };
};

// --- Closing the main window ---------------------------------------------------------------------

enum class OtherWindow { none, visible, hidden, miniaturized };

struct CloseCase {
    const char *name;
    OtherWindow other;
    ActivationPolicy expected;
};

class PolicyAfterCloseTest : public WindowLifecycleTest,
                             public ::testing::WithParamInterface<CloseCase> { };

TEST_P(PolicyAfterCloseTest, DecidedOnTheNextTurnByTheOtherVisibleWindows)
{
    QObject *main = windows.addWindow();
    if (GetParam().other != OtherWindow::none) {
        windows.addWindow(
            GetParam().other != OtherWindow::hidden, GetParam().other == OtherWindow::miniaturized);
    }
    lifecycle.configure(main);
    windows.policyChanges.clear();

    windows.closeWindow(main);

    EXPECT_EQ(lifecycle.mainWindow(), nullptr);
    EXPECT_EQ(lifecycle.observedWindow(), main);
    EXPECT_TRUE(windows.policyChanges.isEmpty()) << "decided before the next turn";

    windows.runPendingTurns();
    EXPECT_EQ(windows.activationPolicy(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PolicyAfterCloseTest,
    ::testing::Values(CloseCase { "alone", OtherWindow::none, ActivationPolicy::accessory },
        CloseCase { "anotherVisible", OtherWindow::visible, ActivationPolicy::regular },
        CloseCase { "anotherHidden", OtherWindow::hidden, ActivationPolicy::accessory },
        // The fake's visibility is the platform's answer; a miniaturised window it still calls
        // visible keeps the application windowed.
        CloseCase { "anotherMiniaturized", OtherWindow::miniaturized, ActivationPolicy::regular }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowLifecycleTest, AWindowThatStaysVisibleButIsTheObservedOneDoesNotKeepThePolicy)
{
    QObject *main = windows.addWindow();
    lifecycle.configure(main);

    lifecycle.windowWillClose(); // the platform still lists it as visible at the next turn
    windows.runPendingTurns();

    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::accessory);
}

TEST_F(WindowLifecycleTest, AVisibleWindowKeepsThePolicyWhenTheObservedWindowIsGone)
{
    auto gone = std::make_unique<QObject>();
    windows.addWindow();
    lifecycle.configure(gone.get());
    gone.reset();

    lifecycle.windowWillClose();
    windows.runPendingTurns();

    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
}

// --- Configuring windows ------------------------------------------------------------------------

TEST_F(WindowLifecycleTest, ConfiguringMakesTheWindowMainAndTheApplicationRegular)
{
    QObject *main = windows.addWindow();
    windows.setActivationPolicy(ActivationPolicy::accessory);

    lifecycle.configure(main);

    EXPECT_EQ(lifecycle.mainWindow(), main);
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(windows.observerCount(main), 1);
}

TEST_F(WindowLifecycleTest, ConfiguringTheSameWindowAgainKeepsOneObservation)
{
    QObject *main = windows.addWindow();

    lifecycle.configure(main);
    lifecycle.configure(main);
    lifecycle.configure(main);

    EXPECT_EQ(windows.observerCount(), 1);
    windows.closeWindow(main);
    EXPECT_EQ(windows.pendingTurns(), 1) << "one close, one decision";
}

TEST_F(WindowLifecycleTest, ConfiguringANewWindowMovesTheObservation)
{
    QObject *first = windows.addWindow();
    QObject *second = windows.addWindow();
    lifecycle.configure(first);

    lifecycle.configure(second);

    EXPECT_EQ(windows.observerCount(first), 0);
    EXPECT_EQ(windows.observerCount(second), 1);
    EXPECT_EQ(lifecycle.mainWindow(), second);
    EXPECT_EQ(lifecycle.observedWindow(), second);

    windows.closeWindow(first);
    EXPECT_EQ(windows.pendingTurns(), 0) << "the old window is no longer followed";
    EXPECT_EQ(lifecycle.mainWindow(), second);
}

TEST_F(WindowLifecycleTest, AfterACloseMainWindowIsNoneUntilANewWindowIsConfigured)
{
    QObject *first = windows.addWindow();
    lifecycle.configure(first);
    int opened = 0;
    lifecycle.setOpenWindowAction([&opened] { ++opened; });

    windows.closeWindow(first);
    windows.runPendingTurns();
    EXPECT_EQ(lifecycle.mainWindow(), nullptr);

    ASSERT_TRUE(lifecycle.openWindowAction());
    lifecycle.openWindowAction()();
    lifecycle.openWindowAction()();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(lifecycle.mainWindow(), nullptr);

    QObject *second = windows.addWindow();
    lifecycle.configure(second);
    EXPECT_EQ(lifecycle.mainWindow(), second);
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);

    windows.closeWindow(second);
    windows.runPendingTurns();
    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::accessory);
}

TEST_F(WindowLifecycleTest, ADestroyedControllerLeavesNoObservationAndNoPendingDecision)
{
    QObject *main = windows.addWindow();
    {
        MacWindowLifecycleController shortLived(windows);
        shortLived.configure(main);
        shortLived.windowWillClose();
    }
    EXPECT_EQ(windows.observerCount(main), 0);
    windows.runPendingTurns();
    EXPECT_EQ(windows.policyChanges, QList { ActivationPolicy::regular });
}

// --- The configurator view ----------------------------------------------------------------------

TEST_F(WindowLifecycleTest, TheConfiguratorConfiguresAndStylesItsWindowOnTheNextTurn)
{
    QWidget *window = windows.addWindow();
    auto *content = new QWidget(window);
    new MacWindowConfigurator(windows, lifecycle, content);

    EXPECT_EQ(lifecycle.mainWindow(), nullptr) << "not inline while the view is being created";
    windows.runPendingTurns();

    EXPECT_EQ(lifecycle.mainWindow(), window);
    const WindowStyle *style = windows.styleOf(window);
    ASSERT_NE(style, nullptr);
    EXPECT_TRUE(style->darkAppearance);
    EXPECT_TRUE(style->transparentTitleBar);
    EXPECT_TRUE(style->movableByBackground);
    EXPECT_DOUBLE_EQ(style->backgroundRed, 0.082);
    EXPECT_DOUBLE_EQ(style->backgroundGreen, 0.11);
    EXPECT_DOUBLE_EQ(style->backgroundBlue, 0.337);
    EXPECT_DOUBLE_EQ(style->backgroundOpacity, 1.0);
}

TEST_F(WindowLifecycleTest, TheConfiguratorWaitsUntilItsViewIsInAWindow)
{
    auto *configurator = new MacWindowConfigurator(windows, lifecycle);
    std::unique_ptr<QWidget> owner(configurator);
    windows.runPendingTurns();
    EXPECT_EQ(lifecycle.mainWindow(), nullptr);
    EXPECT_TRUE(windows.policyChanges.isEmpty());

    QWidget *window = windows.addWindow();
    configurator->setParent(window); // an update of the view
    owner.release();
    windows.runPendingTurns();

    EXPECT_EQ(lifecycle.mainWindow(), window);
}

TEST_F(WindowLifecycleTest, RepeatedUpdatesOfTheConfiguratorChangeNothing)
{
    QWidget *window = windows.addWindow();
    auto *configurator = new MacWindowConfigurator(windows, lifecycle, window);
    windows.runPendingTurns();
    const WindowStyle first = *windows.styleOf(window);

    configurator->scheduleConfiguration();
    configurator->scheduleConfiguration();
    windows.runPendingTurns();

    EXPECT_EQ(*windows.styleOf(window), first);
    EXPECT_EQ(windows.observerCount(), 1);
    EXPECT_EQ(lifecycle.mainWindow(), window);
}

TEST_F(WindowLifecycleTest, UpdatesBeforeTheScheduledConfigurationAreTakenInByIt)
{
    QWidget *window = windows.addWindow();
    auto *content = new QWidget;
    auto *configurator = new MacWindowConfigurator(windows, lifecycle, content);
    // Put in its window and shown before the configuration scheduled at its creation ran.
    content->setParent(window);
    configurator->scheduleConfiguration();
    windows.runPendingTurns();
    EXPECT_EQ(windows.styleApplications(window), 1);
    EXPECT_EQ(lifecycle.mainWindow(), window);

    // An update after it ran configures again.
    configurator->scheduleConfiguration();
    windows.runPendingTurns();
    EXPECT_EQ(windows.styleApplications(window), 2);
}

TEST_F(WindowLifecycleTest, TheOpenActionInstallerStoresAnActionThatOpensTheMainScene)
{
    MacWindowOpenActionInstaller installer(windows, lifecycle);
    EXPECT_FALSE(lifecycle.openWindowAction()) << "stored when the view comes on screen";

    installer.show();
    ASSERT_TRUE(lifecycle.openWindowAction());
    lifecycle.openWindowAction()();

    EXPECT_EQ(windows.openedScenes, QStringList { QStringLiteral("main") });
}

} // namespace
