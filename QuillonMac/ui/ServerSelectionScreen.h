#pragma once

#include "model/VpnServer.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class FilledButton;
class QVBoxLayout;
class ServerSelectionRow;
class TextButton;
class VerticalScrollArea;

// Lets the user mark the server for the next connection. Stores nothing: "SAVE" hands the marked
// server to `onSave`, "Dismiss" calls `onDismiss`; closing is left to the presenter.
//
// A long list is built in steps so that the sheet shows at once: the rows that can fill the visible
// list (and, after setServers, those down to where the list was scrolled) exist when the
// constructor or setServers returns; the others are appended, in order, on the following turns of
// the event loop.
//
// By keyboard the screen is three stops, "Dismiss", the list and "SAVE" (while shown), in that
// order for Tab. In the list the arrow keys move between rows, Space, Return or Enter marks the
// focused row, and Return or Enter on the marked row presses "SAVE" while it is shown. The list
// is entered at its marked row, and the screen opens scrolled so that this row is in view (in a
// long list, as soon as that row is built).
class ServerSelectionScreen : public QWidget {
    Q_OBJECT

public:
    // Rows built before the list first shows. A row with its divider is 71 px high with the
    // default fonts, so 40 rows (about 2,840 px) fill the list even on a full-height 4K screen at
    // scale 1; the sheet, which takes its height from the content, is capped by its window well
    // before that.
    static constexpr qsizetype kFirstRowCount = 40;

    ServerSelectionScreen(QList<VpnServer> servers, QString activeServerId,
        std::function<void()> onDismiss, std::function<void(const VpnServer &)> onSave,
        QWidget *parent = nullptr);

    // A newer server list while the screen is open; the marked id stays as it is.
    void setServers(QList<VpnServer> servers);

    const QString &selectedServerId() const { return m_selectedServerId; }
    // The first server, in list order, whose id is the marked one.
    std::optional<VpnServer> selectedServer() const;
    bool isSaveButtonShown() const;
    // The row of a server in the list, or null while it is not built (yet).
    ServerSelectionRow *rowOf(const QString &serverId) const;
    // The built rows, in list order.
    const QList<ServerSelectionRow *> &rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildList();
    // Appends rows for up to `count` more servers and, while some are missing, schedules the next
    // step for a later turn of the event loop.
    void appendRows(qsizetype count);
    // How many rows, from the first, reach down into the part of the list on screen.
    qsizetype rowsInView() const;
    void select(const QString &serverId);
    void refresh();
    // The row that Tab enters the list at: the marked one, else the first.
    ServerSelectionRow *listStop() const;
    void focusRow(ServerSelectionRow *row, Qt::FocusReason reason);
    void scrollToMarkedRow();

    QList<VpnServer> m_servers;
    QString m_activeServerId;
    std::function<void()> m_onDismiss;
    std::function<void(const VpnServer &)> m_onSave;
    QString m_selectedServerId;

    TextButton *m_dismiss;
    // Only while a choice can be saved.
    FilledButton *m_save = nullptr;
    VerticalScrollArea *m_scrollArea;
    bool m_scrolledToMark = false;
    bool m_scrollToMarkPending = false;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    // Rows for m_servers[0 .. m_rows.size()), in list order.
    QList<ServerSelectionRow *> m_rows;
    // Counts rebuilds, so that a step scheduled for an older list does nothing.
    quint64 m_listGeneration = 0;
    QWidget *m_saveBar;
};
