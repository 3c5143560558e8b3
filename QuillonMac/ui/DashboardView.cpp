#include "ui/DashboardView.h"

#include "startup/SessionStore.h"
#include "tunnel/DashboardViewModel.h"
#include "ui/AppLogoView.h"
#include "ui/Icons.h"
#include "ui/LargeVpnSwitch.h"
#include "ui/Palette.h"
#include "ui/ServerSelectionCard.h"
#include "ui/ServerSelectionScreen.h"
#include "ui/SettingsScreen.h"
#include "ui/Sheet.h"
#include "ui/StyledLabel.h"
#include "ui/SymbolButton.h"
#include "ui/VerticalScrollArea.h"
#include "ui/VpnStatusAppearance.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int groupSpacing = 20;
constexpr int settingsSymbolSize = 26;
constexpr int settingsPopupWidth = 430;
constexpr int settingsPopupHeight = 720;
} // namespace

void DashboardView::prepareDrawings(qreal dpr)
{
    // In the order the screen needs them: the card's chevron while it is built, the rest when it
    // is painted.
    QList<PreparedDrawings::Keyed> drawings {
        ServerSelectionCard::chevronDrawing(dpr),
        AppLogoView::artworkDrawing(dpr),
        Icons::symbolDrawing(QStringLiteral("line.3.horizontal"),
            QSize(settingsSymbolSize, settingsSymbolSize), Palette::white(), dpr),
    };
    drawings += LargeVpnSwitch::drawings(VpnConnectionStatus::disconnected, dpr);
    PreparedDrawings::prepare(std::move(drawings));
}

DashboardView::DashboardView(StartupSession session, DashboardViewModel &viewModel,
    SessionStore &sessionStore, SettingsEnvironment settings, QWidget *parent)
    : QWidget(parent), m_session(std::move(session)), m_viewModel(viewModel),
      m_sessionStore(sessionStore), m_settings(std::move(settings)),
      m_activation(m_session.activation), m_selectedServer(m_session.selectedServer)
{
    setAccessibleName(QStringLiteral("Dashboard"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The group's spacing is laid out by hand so that the logo's shadow, which reaches past its
    // frame, does not widen the gaps around it.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addStretch(1);
    auto *settingsButton = new SymbolButton(QStringLiteral("line.3.horizontal"), settingsSymbolSize,
        Palette::white(), 44, QStringLiteral("Settings"), content);
    connect(settingsButton, &QAbstractButton::clicked, this, &DashboardView::showSettings);
    header->addWidget(settingsButton);
    column->addLayout(header);

    const QMargins logoShadow = AppLogoView::shadowMargins();
    column->addSpacing(groupSpacing - logoShadow.top());
    column->addWidget(new AppLogoView(content), 0, Qt::AlignHCenter);
    column->addSpacing(qMax(0, groupSpacing - logoShadow.bottom()));

    m_card = new ServerSelectionCard(
        m_selectedServer, canChangeServer(), [this] { showServerSelection(); }, content);
    column->addWidget(m_card);

    // The switch group sits a little lower than the group's spacing alone would put it.
    column->addSpacing(groupSpacing + 12);
    m_switch = new LargeVpnSwitch([this] { toggleConnection(); }, content);
    column->addWidget(m_switch, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_statusLine
        = new StyledLabel(QString(), TextStyle::title3, QFont::DemiBold, Palette::white(), content);
    m_statusLine->setAlignment(Qt::AlignCenter);
    column->addWidget(m_statusLine, 0, Qt::AlignHCenter);
    column->addStretch(1);

    outer->addWidget(new VerticalScrollArea(content, this));

    connect(
        &m_viewModel, &DashboardViewModel::vpnStatusChanged, this, &DashboardView::renderStatus);
    renderStatus();
}

void DashboardView::setSession(StartupSession session)
{
    m_session = std::move(session);
    m_card->setCanChangeServer(canChangeServer());
    if (m_serverScreen) {
        m_serverScreen->setServers(m_session.servers);
    }
}

bool DashboardView::canChangeServer() const
{
    return m_session.servers.size() > 1;
}

void DashboardView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // Coming on screen: the controller finds the saved profile and starts following it. Queued,
    // so that it runs after the view is in place, as a started task would.
    QTimer::singleShot(0, this, [this] { m_viewModel.prepare(); });
}

void DashboardView::toggleConnection()
{
    if (m_viewModel.vpnStatus() != VpnConnectionStatus::disconnected) {
        m_viewModel.stopConnection();
        return;
    }
    m_viewModel.startConnection(m_selectedServer, m_activation);
}

void DashboardView::renderStatus()
{
    const VpnConnectionStatus status = m_viewModel.vpnStatus();
    m_switch->setState(VpnStatusAppearance::isOn(status), status);
    m_statusLine->setText(VpnStatusAppearance::statusText(status));
    m_statusLine->setTextColor(VpnStatusAppearance::statusTextColor(status));
}

void DashboardView::showServerSelection()
{
    if (m_serverSheet || !canChangeServer()) {
        return;
    }
    m_serverScreen = new ServerSelectionScreen(
        m_session.servers, m_selectedServer.id, [this] { hideServerSelection(); },
        [this](const VpnServer &server) { saveSelection(server); });
    m_serverSheet = presentSheet(this, m_serverScreen, QStringLiteral("Select Server"));
    // However the sheet closes, it is no longer shown; the dialog deletes itself afterwards.
    connect(m_serverSheet, &QDialog::finished, this, [this] {
        m_serverSheet = nullptr;
        m_serverScreen = nullptr;
    });
}

void DashboardView::hideServerSelection()
{
    if (m_serverSheet) {
        m_serverSheet->done(QDialog::Rejected);
    }
}

void DashboardView::saveSelection(const VpnServer &server)
{
    // The next connection uses the new server; a running tunnel stays where it is.
    m_selectedServer = server;
    m_card->setSelectedServer(server);
    m_sessionStore.saveSelectedServerId(server.id);
    hideServerSelection();
}

void DashboardView::showSettings()
{
    if (m_settingsPopup) {
        return;
    }
    auto *screen = new SettingsScreen(m_settings, [this] { hideSettings(); });
    m_settingsPopup = platformPopup(
        this, screen, QStringLiteral("Settings"), settingsPopupWidth, settingsPopupHeight);
    connect(m_settingsPopup, &QDialog::finished, this, [this] { m_settingsPopup = nullptr; });
}

void DashboardView::hideSettings()
{
    if (m_settingsPopup) {
        m_settingsPopup->done(QDialog::Rejected);
    }
}
