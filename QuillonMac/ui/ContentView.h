#pragma once

#include "ui/SettingsEnvironment.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class DashboardViewModel;
class SessionStore;
class StartupViewModel;

// The main window's content. Owns the startup controller, starts it each time the view comes on
// screen and shows the loading screen, the dashboard or the failure screen by its state.
class ContentView : public QWidget {
    Q_OBJECT

public:
    // Builds the startup controller with its collaborators; called once, when the view first
    // comes on screen.
    using StartupViewModelFactory = std::function<std::unique_ptr<StartupViewModel>()>;

    static QString failureTitle();
    static QString failureMessage();
    static QString retryTitle();

    ContentView(DashboardViewModel &vpnViewModel, StartupViewModelFactory makeStartupViewModel,
        SessionStore &sessionStore, SettingsEnvironment settings, QWidget *parent = nullptr);
    ~ContentView() override;

    // Null until the view has come on screen.
    StartupViewModel *startupViewModel() const { return m_viewModel.get(); }
    // The screen shown now: StartupLoadingView, DashboardView or BlockingMessageView; null until
    // the view has come on screen.
    QWidget *currentScreen() const { return m_screen; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void render();
    // Builds the screen for the controller's state when there is none yet.
    void showFirstScreen();
    void replaceScreen(QWidget *screen);

    DashboardViewModel &m_vpnViewModel;
    StartupViewModelFactory m_makeStartupViewModel;
    SessionStore &m_sessionStore;
    SettingsEnvironment m_settings;
    std::unique_ptr<StartupViewModel> m_viewModel;
    QPointer<QWidget> m_screen;
};
