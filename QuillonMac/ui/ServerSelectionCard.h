#pragma once

#include "model/VpnServer.h"
#include "ui/PlainButton.h"
#include "ui/PreparedDrawings.h"

#include <functional>

class ElidingLabel;
class QHBoxLayout;
class QLabel;

// The dashboard's card with the selected server. Pressing it calls `onSelect` only when the
// server can be changed; the chevron shows only then.
class ServerSelectionCard : public PlainButton {
    Q_OBJECT

public:
    // In the footnote style: a bold glyph about the height of its capitals.
    static constexpr int chevronSide = 16;

    ServerSelectionCard(const VpnServer &selectedServer, bool canChangeServer,
        std::function<void()> onSelect, QWidget *parent = nullptr);

    // The chevron's drawing at `dpr`, for PreparedDrawings.
    static PreparedDrawings::Keyed chevronDrawing(qreal dpr);

    void setSelectedServer(const VpnServer &server);
    void setCanChangeServer(bool canChangeServer);

    const VpnServer &selectedServer() const { return m_selectedServer; }
    bool canChangeServer() const { return m_canChangeServer; }
    // The label that shows the server's name.
    QString serverNameText() const;
    // The lines the name is shown on (at most two, the last one cut when the name is longer).
    QStringList shownNameLines() const;
    bool isChevronShown() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateAccessibleText();

    VpnServer m_selectedServer;
    bool m_canChangeServer;
    std::function<void()> m_onSelect;
    ElidingLabel *m_name;
    QHBoxLayout *m_row;
    // Only while the server can be changed.
    QLabel *m_chevron = nullptr;
};
