#pragma once

#include "tunnel/VpnConnectionStatus.h"
#include "ui/PlainButton.h"
#include "ui/PreparedDrawings.h"

#include <functional>

// The dashboard's large on/off switch: a 154 x 76 track in the status colour with a white knob
// that rests at the leading end while off and at the trailing end while on. Pressing anywhere on
// it calls the action. For assistive technology it is the button "VPN connection" whose value
// (and description) is the status text, checked while on.
class LargeVpnSwitch : public PlainButton {
    Q_OBJECT

public:
    static constexpr int trackWidth = 154;
    static constexpr int trackHeight = 76;
    static constexpr int knobSide = 62;
    static constexpr int knobInset = 7;

    explicit LargeVpnSwitch(std::function<void()> action, QWidget *parent = nullptr);

    // What a switch showing `status` draws, for PreparedDrawings: the knob's shadow and the power
    // symbol in the status colour.
    static QList<PreparedDrawings::Keyed> drawings(VpnConnectionStatus status, qreal dpr);

    void setState(bool isOn, VpnConnectionStatus status);
    bool isOn() const { return m_isOn; }
    VpnConnectionStatus status() const { return m_status; }
    QString statusText() const;
    QString accessibleValue() const override { return statusText(); }

    // Where the knob (and the power symbol on it) is drawn.
    QRectF knobRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The switch shows the status it is given; a press never flips it by itself.
    void nextCheckState() override { }

private:
    std::function<void()> m_action;
    bool m_isOn = false;
    VpnConnectionStatus m_status = VpnConnectionStatus::disconnected;
};
