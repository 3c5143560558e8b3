#include "ui/ContactActionButton.h"

#include "ui/Palette.h"
#include "ui/StyledLabel.h"
#include "ui/TextStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr qreal outlineRadius = 8;

// The 36 x 36 rounded badge with its character.
class IconBadge final : public QWidget {
public:
    IconBadge(QString text, const QColor &fill, QWidget *parent)
        : QWidget(parent), m_text(std::move(text)), m_fill(fill)
    {
        setFixedSize(36, 36);
        setFont(TextStyles::font(TextStyle::headline, QFont::Bold));
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, m_fill);
        painter.setPen(Palette::white());
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QColor m_fill;
};

} // namespace

ContactActionButton::ContactActionButton(const QString &iconText, const QString &label,
    const QString &value, const QColor &iconContainerColor, std::function<void()> action,
    QWidget *parent)
    : PlainButton(parent), m_value(value), m_action(std::move(action))
{
    const QColor navy = Palette::brivaneNavy();
    setText(label);
    setAccessibleName(label);
    setAccessibleDescription(value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(64);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new IconBadge(iconText, iconContainerColor, this), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new StyledLabel(
        label, TextStyle::caption, QFont::DemiBold, Palette::withOpacity(navy, 0.72), this));
    texts->addWidget(new StyledLabel(value, TextStyle::subheadline, QFont::Bold, navy, this));
    row->addLayout(texts);
    row->addStretch(1);

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) {
            m_action();
        }
    });
}

void ContactActionButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isDown()) {
        QPainterPath shape;
        shape.addRoundedRect(outline, outlineRadius, outlineRadius);
        painter.fillPath(shape, Palette::withOpacity(Palette::brivaneNavy(), 0.06));
    }
    painter.setPen(QPen(Palette::withOpacity(Palette::brivaneNavy(), 0.30), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, outlineRadius, outlineRadius);
    paintFocusRing(painter, QRectF(rect()), outlineRadius, Palette::brivaneNavy());
}
