#pragma once

#include "model/VpnServer.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class FilledButton;
class QVBoxLayout;
class ServerSelectionRow;

// Lets the user mark the server for the next connection. Stores nothing: "SAVE" hands the marked
// server to `onSave`, "Dismiss" calls `onDismiss`; closing is left to the presenter.
class ServerSelectionScreen : public QWidget {
    Q_OBJECT

public:
    ServerSelectionScreen(QList<VpnServer> servers, QString activeServerId,
        std::function<void()> onDismiss, std::function<void(const VpnServer &)> onSave,
        QWidget *parent = nullptr);

    // A newer server list while the screen is open; the marked id stays as it is.
    void setServers(QList<VpnServer> servers);

    const QString &selectedServerId() const { return m_selectedServerId; }
    // The first server, in list order, whose id is the marked one.
    std::optional<VpnServer> selectedServer() const;
    bool isSaveButtonShown() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildList();
    void select(const QString &serverId);
    void refresh();

    QList<VpnServer> m_servers;
    QString m_activeServerId;
    std::function<void()> m_onDismiss;
    std::function<void(const VpnServer &)> m_onSave;
    QString m_selectedServerId;

    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QList<ServerSelectionRow *> m_rows;
    QWidget *m_saveBar;
};
