#include "ui/LargeVpnSwitch.h"

#include "ui/DropShadow.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/VpnStatusAppearance.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int iconSide = 24;
constexpr qreal knobShadowBlur = 5;
const QPointF knobShadowOffset(0, 3);

// The knob's outline with its top-left corner at the origin: its shadow is the same wherever the
// knob rests, and is drawn once.
QPainterPath knobAtOrigin()
{
    QPainterPath knob;
    knob.addEllipse(QRectF(0, 0, LargeVpnSwitch::knobSide, LargeVpnSwitch::knobSide));
    return knob;
}

PreparedDrawings::Keyed knobShadowDrawing(qreal dpr)
{
    return { QStringLiteral("quillon/switch-knob-shadow@%1").arg(dpr), [dpr] {
                return DropShadow::image(knobAtOrigin(), Palette::withOpacity(Qt::black, 0.18),
                    knobShadowBlur, knobShadowOffset, dpr);
            } };
}

PreparedDrawings::Keyed powerDrawing(VpnConnectionStatus status, qreal dpr)
{
    return Icons::symbolDrawing(QStringLiteral("power"), QSize(iconSide, iconSide),
        VpnStatusAppearance::switchColor(status), dpr);
}

} // namespace

QList<PreparedDrawings::Keyed> LargeVpnSwitch::drawings(VpnConnectionStatus status, qreal dpr)
{
    return { knobShadowDrawing(dpr), powerDrawing(status, dpr) };
}

LargeVpnSwitch::LargeVpnSwitch(std::function<void()> action, QWidget *parent)
    : PlainButton(parent), m_action(std::move(action))
{
    setFixedSize(trackWidth, trackHeight);
    setCheckable(true);
    setAccessibleName(QStringLiteral("VPN connection"));
    setText(QStringLiteral("VPN connection"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) {
            m_action();
        }
    });
    setState(false, VpnConnectionStatus::disconnected);
}

void LargeVpnSwitch::setState(bool isOn, VpnConnectionStatus status)
{
    const bool valueChanged = status != m_status || accessibleDescription().isEmpty();
    const bool onChanged = isOn != m_isOn;
    m_isOn = isOn;
    m_status = status;
    setChecked(isOn);
    setAccessibleDescription(statusText());
    if (valueChanged) {
        QAccessibleValueChangeEvent event(this, statusText());
        QAccessible::updateAccessibility(&event);
    }
    if (onChanged) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QString LargeVpnSwitch::statusText() const
{
    return VpnStatusAppearance::statusText(m_status);
}

QRectF LargeVpnSwitch::knobRect() const
{
    const qreal top = (trackHeight - knobSide) / 2.0;
    const qreal left = m_isOn ? trackWidth - knobInset - knobSide : knobInset;
    return QRectF(left, top, knobSide, knobSide);
}

void LargeVpnSwitch::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor color = VpnStatusAppearance::switchColor(m_status);

    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, trackWidth, trackHeight), 38, 38);
    painter.fillPath(track, color);

    const qreal dpr = devicePixelRatioF();
    const QPointF shadowOrigin = knobRect().topLeft()
        + DropShadow::area(knobAtOrigin(), knobShadowBlur, knobShadowOffset).topLeft();
    painter.drawPixmap(shadowOrigin, PreparedDrawings::take(knobShadowDrawing(dpr)));
    QPainterPath knob;
    knob.addEllipse(knobRect());
    painter.fillPath(knob, Palette::white());

    const QPointF iconOrigin = knobRect().center() - QPointF(iconSide / 2.0, iconSide / 2.0);
    painter.drawPixmap(iconOrigin, PreparedDrawings::take(powerDrawing(m_status, dpr)));

    if (isDown()) {
        painter.fillPath(track, QColor(0, 0, 0, 24));
    }
    paintFocusRing(painter, QRectF(rect()), 38, Palette::white());
}
