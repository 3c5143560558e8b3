#include "ui/ServerSelectionRow.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/StyledLabel.h"
#include "ui/TextStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>

namespace {

// Every row shows one of the same two marks: draw each once per size and pixel ratio and let the
// rows share the pixmap, instead of parsing and rendering the drawing again for each of a long
// list.
QPixmap markPixmap(const QString &symbol, const QSize &size, qreal dpr)
{
    const QString key = QStringLiteral("quillon/server-mark/%1/%2x%3@%4")
                            .arg(symbol)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = Icons::symbol(symbol, size, Palette::brivaneNavy(), dpr);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

} // namespace

ServerSelectionRow::ServerSelectionRow(
    const VpnServer &server, bool isSelected, std::function<void()> onSelect, QWidget *parent)
    : PlainButton(parent), m_server(server), m_onSelect(std::move(onSelect))
{
    const QColor navy = Palette::brivaneNavy();
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(server.name);
    setAccessibleName(server.name);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new StyledLabel(server.name, TextStyle::headline, std::nullopt, navy, this));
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
    m_mark->setPixmap(markPixmap(markSymbol(), m_mark->size(), devicePixelRatioF()));
    m_mark->setAccessibleName(markSymbol());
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
