#pragma once

#include "model/VpnServer.h"
#include "ui/PlainButton.h"

#include <functional>

class ElidingLabel;
class QLabel;

// One server in the selection list: name, "All traffics" and the selection mark. The whole row
// reacts to presses. For assistive technology it is a checkable button named after the server,
// checked while marked.
class ServerSelectionRow : public PlainButton {
    Q_OBJECT

public:
    ServerSelectionRow(const VpnServer &server, bool isSelected, std::function<void()> onSelect,
        QWidget *parent = nullptr);

    const VpnServer &server() const { return m_server; }
    void setSelected(bool isSelected);
    bool isSelected() const { return m_isSelected; }
    // The symbol the mark shows: "largecircle.fill.circle" or "circle".
    QString markSymbol() const;
    // The lines the name is shown on, and the mark itself (for layout checks).
    QStringList shownNameLines() const;
    QWidget *mark() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Marking is the screen's business; a press only reports itself.
    void nextCheckState() override { }

private:
    VpnServer m_server;
    bool m_isSelected = false;
    std::function<void()> m_onSelect;
    ElidingLabel *m_name;
    QLabel *m_mark;
};
