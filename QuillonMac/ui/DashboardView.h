#pragma once

#include "model/StartupSession.h"
#include "ui/SettingsEnvironment.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class DashboardViewModel;
class LargeVpnSwitch;
class ServerSelectionCard;
class ServerSelectionScreen;
class SessionStore;
class StyledLabel;

// The main screen once a session is ready: settings button, logo, the selected server's card,
// the on/off switch and the status line. The dashboard keeps its own selected server and
// activation for as long as it is shown; a newer session only changes the server list offered
// and whether the card can be pressed.
class DashboardView : public QWidget {
    Q_OBJECT

public:
    DashboardView(StartupSession session, DashboardViewModel &viewModel, SessionStore &sessionStore,
        SettingsEnvironment settings, QWidget *parent = nullptr);

    // Starts the drawings a new dashboard at `dpr` shows first (its logo, symbols and the
    // switch's shadow) on another thread, so that they are ready when it is built and painted.
    static void prepareDrawings(qreal dpr);

    // A newer ready session while the dashboard stays on screen.
    void setSession(StartupSession session);

    const StartupSession &session() const { return m_session; }
    const VpnServer &selectedServer() const { return m_selectedServer; }
    const DeviceActivation &activation() const { return m_activation; }
    bool canChangeServer() const;
    bool isShowingServerSelection() const { return !m_serverSheet.isNull(); }
    bool isShowingSettings() const { return !m_settingsPopup.isNull(); }
    // The open sheets, for the presenter's tests; null while closed.
    QDialog *serverSelectionSheet() const { return m_serverSheet; }
    QDialog *settingsPopup() const { return m_settingsPopup; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void toggleConnection();
    void renderStatus();
    void showServerSelection();
    void hideServerSelection();
    void saveSelection(const VpnServer &server);
    void showSettings();
    void hideSettings();

    StartupSession m_session;
    DashboardViewModel &m_viewModel;
    SessionStore &m_sessionStore;
    SettingsEnvironment m_settings;
    DeviceActivation m_activation;
    VpnServer m_selectedServer;

    ServerSelectionCard *m_card;
    LargeVpnSwitch *m_switch;
    StyledLabel *m_statusLine;
    QPointer<QDialog> m_serverSheet;
    QPointer<ServerSelectionScreen> m_serverScreen;
    QPointer<QDialog> m_settingsPopup;
};
