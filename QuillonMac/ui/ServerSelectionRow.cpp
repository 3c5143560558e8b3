#include "ui/ServerSelectionRow.h"

#include "ui/ElidingLabel.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/StyledLabel.h"
#include "ui/TextStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

ServerSelectionRow::ServerSelectionRow(
    const VpnServer &server, bool isSelected, std::function<void()> onSelect, QWidget *parent)
    : PlainButton(parent), m_server(server), m_onSelect(std::move(onSelect))
{
    const QColor navy = Palette::brivaneNavy();
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A name is the backend's text: an ampersand in it is shown, not made a shortcut.
    setText(QString(server.name).replace(QLatin1Char('&'), QLatin1String("&&")));
    setAccessibleName(server.name);
    setPlainToolTip(server.name);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    // A long name wraps and is then cut, so the mark keeps its place at the row's end.
    m_name = new ElidingLabel(server.name, TextStyle::headline, std::nullopt, navy, 2, this);
    texts->addWidget(m_name);
    texts->addWidget(new StyledLabel(QStringLiteral("All traffics"), TextStyle::subheadline,
        std::nullopt, Palette::withOpacity(navy, 0.68), this));
    row->addLayout(texts);
    row->addStretch(1);

    m_mark = new QLabel(this);
    const int side = TextStyles::pixelSize(TextStyle::title3) + 2;
    m_mark->setFixedSize(side, side);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onSelect) {
            m_onSelect();
        }
    });
    m_isSelected = !isSelected;
    setSelected(isSelected);
}

void ServerSelectionRow::setSelected(bool isSelected)
{
    if (isSelected == m_isSelected) {
        return;
    }
    m_isSelected = isSelected;
    setChecked(isSelected);
    m_mark->setPixmap(
        Icons::symbol(markSymbol(), m_mark->size(), Palette::brivaneNavy(), devicePixelRatioF()));
    m_mark->setAccessibleName(markSymbol());
}

QStringList ServerSelectionRow::shownNameLines() const
{
    return m_name->shownLines();
}

QWidget *ServerSelectionRow::mark() const
{
    return m_mark;
}

QString ServerSelectionRow::markSymbol() const
{
    return m_isSelected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle");
}

void ServerSelectionRow::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    paintFocusRing(painter, QRectF(rect()), 8, Palette::brivaneNavy());
}
