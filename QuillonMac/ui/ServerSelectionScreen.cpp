#include "ui/ServerSelectionScreen.h"

#include "ui/Divider.h"
#include "ui/FilledButton.h"
#include "ui/Palette.h"
#include "ui/RoundedPanel.h"
#include "ui/ServerSelectionRow.h"
#include "ui/TextButton.h"
#include "ui/VerticalScrollArea.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

ServerSelectionScreen::ServerSelectionScreen(QList<VpnServer> servers, QString activeServerId,
    std::function<void()> onDismiss, std::function<void(const VpnServer &)> onSave, QWidget *parent)
    : QWidget(parent), m_servers(std::move(servers)), m_activeServerId(std::move(activeServerId)),
      m_onDismiss(std::move(onDismiss)), m_onSave(std::move(onSave)),
      m_selectedServerId(m_activeServerId)
{
    const QColor navy = Palette::brivaneNavy();
    const QColor white = Palette::white();
    setAccessibleName(QStringLiteral("Server selection"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 8, 24, 12);
    header->addStretch(1);
    auto *dismiss
        = new TextButton(QStringLiteral("Dismiss"), TextStyle::body, QFont::DemiBold, white, this);
    connect(dismiss, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss) {
            m_onDismiss();
        }
    });
    header->addWidget(dismiss);
    column->addLayout(header);

    auto *scrolled = new QWidget;
    auto *scrolledLayout = new QVBoxLayout(scrolled);
    scrolledLayout->setContentsMargins(24, 12, 24, 24);
    scrolledLayout->setSpacing(0);
    m_list = new RoundedPanel(Palette::cardBackground(), 8, scrolled);
    m_list->setAccessibleName(QStringLiteral("Servers"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    scrolledLayout->addWidget(m_list);
    scrolledLayout->addStretch(1);
    column->addWidget(new VerticalScrollArea(scrolled, this), 1);

    m_saveBar = new QWidget(this);
    auto *saveLayout = new QHBoxLayout(m_saveBar);
    saveLayout->setContentsMargins(24, 0, 24, 18);
    FilledButton::Look look;
    look.style = TextStyle::headline;
    look.textColor = white;
    look.fill = navy;
    look.cornerRadius = 8;
    look.padding = QMargins(0, 14, 0, 14);
    auto *save = new FilledButton(QStringLiteral("SAVE"), look, m_saveBar);
    save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(save, &QAbstractButton::clicked, this, [this] {
        const std::optional<VpnServer> chosen = selectedServer();
        if (chosen && m_selectedServerId != m_activeServerId && m_onSave) {
            m_onSave(*chosen);
        }
    });
    saveLayout->addWidget(save);
    column->addWidget(m_saveBar);

    rebuildList();
}

void ServerSelectionScreen::setServers(QList<VpnServer> servers)
{
    m_servers = std::move(servers);
    rebuildList();
}

std::optional<VpnServer> ServerSelectionScreen::selectedServer() const
{
    for (const VpnServer &server : m_servers) {
        if (server.id == m_selectedServerId) {
            return server;
        }
    }
    return std::nullopt;
}

bool ServerSelectionScreen::isSaveButtonShown() const
{
    return !m_saveBar->isHidden();
}

void ServerSelectionScreen::rebuildList()
{
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    const QColor dividerColor = Palette::withOpacity(Palette::brivaneNavy(), 0.13);
    for (qsizetype i = 0; i < m_servers.size(); ++i) {
        const QString id = m_servers.at(i).id;
        auto *row = new ServerSelectionRow(
            m_servers.at(i), id == m_selectedServerId, [this, id] { select(id); }, m_list);
        m_listLayout->addWidget(row);
        m_rows.append(row);
        if (i + 1 < m_servers.size()) {
            m_listLayout->addWidget(new Divider(dividerColor, 16, m_list));
        }
    }
    refresh();
}

void ServerSelectionScreen::select(const QString &serverId)
{
    m_selectedServerId = serverId;
    refresh();
}

void ServerSelectionScreen::refresh()
{
    for (ServerSelectionRow *row : std::as_const(m_rows)) {
        row->setSelected(row->server().id == m_selectedServerId);
    }
    m_saveBar->setVisible(m_selectedServerId != m_activeServerId && selectedServer().has_value());
}

void ServerSelectionScreen::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::brivaneNavy());
}
