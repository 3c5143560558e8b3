#include "ui/ServerSelectionScreen.h"

#include "ui/Divider.h"
#include "ui/FilledButton.h"
#include "ui/Palette.h"
#include "ui/RoundedPanel.h"
#include "ui/ServerSelectionRow.h"
#include "ui/TextButton.h"
#include "ui/VerticalScrollArea.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Rows appended per later turn of the event loop: a few milliseconds of work, so presses and
// scrolling stay responsive while the rest of a long list arrives.
constexpr qsizetype kFollowingRowCount = 50;

} // namespace

ServerSelectionScreen::ServerSelectionScreen(QList<VpnServer> servers, QString activeServerId,
    std::function<void()> onDismiss, std::function<void(const VpnServer &)> onSave, QWidget *parent)
    : QWidget(parent), m_servers(std::move(servers)), m_activeServerId(std::move(activeServerId)),
      m_onDismiss(std::move(onDismiss)), m_onSave(std::move(onSave)),
      m_selectedServerId(m_activeServerId)
{
    const QColor white = Palette::white();
    setAccessibleName(QStringLiteral("Server selection"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 8, 24, 12);
    header->addStretch(1);
    m_dismiss
        = new TextButton(QStringLiteral("Dismiss"), TextStyle::body, QFont::DemiBold, white, this);
    connect(m_dismiss, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss) {
            m_onDismiss();
        }
    });
    header->addWidget(m_dismiss);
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
    // Rows appended to the shown list make the card taller at once. Otherwise the card keeps its
    // height until the scroll area catches up a turn later, and the rows are squeezed meanwhile.
    m_listLayout->setSizeConstraint(QLayout::SetMinimumSize);
    scrolledLayout->addWidget(m_list);
    scrolledLayout->addStretch(1);
    m_scrollArea = new VerticalScrollArea(scrolled, this);
    column->addWidget(m_scrollArea, 1);

    // Holds the SAVE button while there is a choice to save.
    m_saveBar = new QWidget(this);
    auto *saveLayout = new QHBoxLayout(m_saveBar);
    saveLayout->setContentsMargins(24, 0, 24, 18);
    column->addWidget(m_saveBar);

    rebuildList();
}

void ServerSelectionScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_scrolledToMark) {
        m_scrolledToMark = true;
        // Once the sheet has its size and the list its layout.
        QTimer::singleShot(0, this, [this] { scrollToMarkedRow(); });
    }
}

void ServerSelectionScreen::scrollToMarkedRow()
{
    ServerSelectionRow *marked = rowOf(m_selectedServerId);
    // A marked row further down a long list is not built yet: the list scrolls to it once it is.
    m_scrollToMarkPending = !marked && selectedServer().has_value();
    if (marked) {
        m_list->layout()->activate();
        m_scrollArea->widget()->layout()->activate();
        m_scrollArea->ensureWidgetVisible(marked, 0, 24);
    }
}

ServerSelectionRow *ServerSelectionScreen::rowOf(const QString &serverId) const
{
    const auto found = std::find_if(m_rows.cbegin(), m_rows.cend(),
        [&serverId](const ServerSelectionRow *row) { return row->server().id == serverId; });
    return found == m_rows.cend() ? nullptr : *found;
}

ServerSelectionRow *ServerSelectionScreen::listStop() const
{
    if (ServerSelectionRow *marked = rowOf(m_selectedServerId)) {
        return marked;
    }
    return m_rows.isEmpty() ? nullptr : m_rows.first();
}

void ServerSelectionScreen::focusRow(ServerSelectionRow *row, Qt::FocusReason reason)
{
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    row->setFocus(reason);
    m_scrollArea->ensureWidgetVisible(row, 0, 0);
}

bool ServerSelectionScreen::focusNextPrevChild(bool next)
{
    // Tab walks the screen's three stops and wraps around; the rows are one stop, not many.
    QList<QWidget *> stops { m_dismiss };
    if (ServerSelectionRow *row = listStop()) {
        stops.append(row);
    }
    if (isSaveButtonShown()) {
        stops.append(m_save);
    }
    QWidget *focused = focusWidget();
    qsizetype current = -1;
    if (focused == m_dismiss) {
        current = 0;
    } else if (focused == m_save) {
        current = stops.size() - 1;
    } else if (auto *row = qobject_cast<ServerSelectionRow *>(focused);
               row && m_rows.contains(row)) {
        current = 1;
    }
    qsizetype target = 0;
    if (current < 0) {
        target = next ? 0 : stops.size() - 1;
    } else {
        target = (current + (next ? 1 : stops.size() - 1)) % stops.size();
    }
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    if (auto *row = qobject_cast<ServerSelectionRow *>(stops.at(target))) {
        focusRow(row, reason);
    } else {
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        stops.at(target)->setFocus(reason);
    }
    return true;
}

bool ServerSelectionScreen::eventFilter(QObject *watched, QEvent *event)
{
    auto *row = qobject_cast<ServerSelectionRow *>(watched);
    if (!row || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto *key = static_cast<QKeyEvent *>(event);
    const qsizetype index = m_rows.indexOf(row);
    if (index < 0) {
        return false;
    }
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const qsizetype to = index + (key->key() == Qt::Key_Up ? -1 : 1);
        if (to >= 0 && to < m_rows.size()) {
            focusRow(m_rows.at(to), Qt::OtherFocusReason);
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // On the marked row Return confirms the choice; elsewhere it marks the row.
        if (row->isSelected() && isSaveButtonShown() && !key->isAutoRepeat()) {
            m_save->click();
            return true;
        }
        return false;
    default:
        return false;
    }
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
    return m_save != nullptr;
}

void ServerSelectionScreen::rebuildList()
{
    ++m_listGeneration;
    // A newer list replaces the rows the user may have scrolled to: build at least as many at once,
    // so that the list stays as tall as the part scrolled past and the view does not jump.
    const qsizetype inView = rowsInView();
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    appendRows(qMax(kFirstRowCount, inView));
    refresh();
}

void ServerSelectionScreen::appendRows(qsizetype count)
{
    const QColor dividerColor = Palette::withOpacity(Palette::brivaneNavy(), 0.13);
    // Widgets added to a shown list are shown here, with their step. Showing a widget lays out
    // its parent at once, so the list's layout is held while they are added and run once after,
    // instead of placing every row of the list again for each new widget.
    const bool listShown = m_list->isVisible();
    if (listShown) {
        m_listLayout->setEnabled(false);
    }
    const qsizetype end = qMin(m_servers.size(), m_rows.size() + count);
    for (qsizetype i = m_rows.size(); i < end; ++i) {
        if (i > 0) {
            auto *divider = new Divider(dividerColor, 16, m_list);
            m_listLayout->addWidget(divider);
            if (listShown) {
                divider->show();
            }
        }
        const QString id = m_servers.at(i).id;
        // Marked from the current selection, which may have changed since the list was set.
        auto *row = new ServerSelectionRow(
            m_servers.at(i), id == m_selectedServerId, [this, id] { select(id); }, m_list);
        row->installEventFilter(this);
        m_listLayout->addWidget(row);
        if (listShown) {
            row->show();
        }
        m_rows.append(row);
    }
    if (listShown) {
        m_listLayout->setEnabled(true);
        m_listLayout->activate();
    }
    if (m_scrollToMarkPending) {
        scrollToMarkedRow();
    }
    if (m_rows.size() < m_servers.size()) {
        QTimer::singleShot(0, this, [this, generation = m_listGeneration] {
            if (generation == m_listGeneration) {
                appendRows(kFollowingRowCount);
            }
        });
    }
}

qsizetype ServerSelectionScreen::rowsInView() const
{
    const QRect visible = m_list->visibleRegion().boundingRect();
    if (visible.isEmpty()) {
        return 0;
    }
    const auto below = std::find_if(m_rows.cbegin(), m_rows.cend(),
        [&visible](const QWidget *row) { return row->y() > visible.bottom(); });
    return below - m_rows.cbegin();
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
    const bool offered = m_selectedServerId != m_activeServerId && selectedServer().has_value();
    // Without a choice to save the button does not exist, so that nothing offers it (not even to
    // a screen reader, which also finds hidden widgets).
    if (offered && !m_save) {
        FilledButton::Look look;
        look.style = TextStyle::headline;
        look.textColor = Palette::white();
        look.fill = Palette::brivaneNavy();
        look.cornerRadius = 8;
        look.padding = QMargins(0, 14, 0, 14);
        m_save = new FilledButton(QStringLiteral("SAVE"), look, m_saveBar);
        m_save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(m_save, &QAbstractButton::clicked, this, [this] {
            const std::optional<VpnServer> chosen = selectedServer();
            if (chosen && m_selectedServerId != m_activeServerId && m_onSave) {
                m_onSave(*chosen);
            }
        });
        m_saveBar->layout()->addWidget(m_save);
    } else if (!offered && m_save) {
        // It may be the button whose press got us here: out of the tree now, deleted later.
        FilledButton *gone = m_save;
        m_save = nullptr;
        gone->hide();
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    m_saveBar->setVisible(offered);
}

void ServerSelectionScreen::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::brivaneNavy());
}
