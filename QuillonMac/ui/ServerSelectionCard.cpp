#include "ui/ServerSelectionCard.h"

#include "ui/ElidingLabel.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/StyledLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr qreal cornerRadius = 8;
constexpr int maxNameLines = 2;
} // namespace

ServerSelectionCard::ServerSelectionCard(const VpnServer &selectedServer, bool canChangeServer,
    std::function<void()> onSelect, QWidget *parent)
    : PlainButton(parent), m_selectedServer(selectedServer), m_canChangeServer(canChangeServer),
      m_onSelect(std::move(onSelect))
{
    const QColor navy = Palette::brivaneNavy();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Server"));
    setText(QStringLiteral("Server"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new StyledLabel(QStringLiteral("Server").toUpper(), TextStyle::caption,
        QFont::DemiBold, Palette::withOpacity(navy, 0.58), this));
    // A long name wraps onto a second line and is then cut, so the card never grows past the
    // screen; the whole name stays in the tool tip and the accessible description.
    m_name = new ElidingLabel(
        selectedServer.name, TextStyle::headline, std::nullopt, navy, maxNameLines, this);
    texts->addWidget(m_name);
    texts->addWidget(new StyledLabel(QStringLiteral("All traffics"), TextStyle::subheadline,
        std::nullopt, Palette::withOpacity(navy, 0.72), this));
    row->addLayout(texts);
    row->addStretch(1);

    m_row = row;

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_canChangeServer && m_onSelect) {
            m_onSelect();
        }
    });
    setCanChangeServer(canChangeServer);
    updateAccessibleText();
}

void ServerSelectionCard::setSelectedServer(const VpnServer &server)
{
    m_selectedServer = server;
    m_name->setText(server.name);
    updateAccessibleText();
}

PreparedDrawings::Keyed ServerSelectionCard::chevronDrawing(qreal dpr)
{
    return Icons::symbolDrawing(QStringLiteral("chevron.right"), QSize(chevronSide, chevronSide),
        Palette::withOpacity(Palette::brivaneNavy(), 0.45), dpr);
}

void ServerSelectionCard::setCanChangeServer(bool canChangeServer)
{
    m_canChangeServer = canChangeServer;
    // Where there is no choice the chevron does not exist, so that nothing offers one (not even
    // to a screen reader, which also finds hidden widgets).
    if (canChangeServer && !m_chevron) {
        m_chevron = new QLabel(this);
        m_chevron->setPixmap(PreparedDrawings::take(chevronDrawing(devicePixelRatioF())));
        m_chevron->setFixedSize(chevronSide, chevronSide);
        m_chevron->setAccessibleName(QStringLiteral("chevron.right"));
        m_row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    } else if (!canChangeServer && m_chevron) {
        delete m_chevron;
        m_chevron = nullptr;
    }
    updateAccessibleText();
}

QString ServerSelectionCard::serverNameText() const
{
    return m_name->text();
}

QStringList ServerSelectionCard::shownNameLines() const
{
    return m_name->shownLines();
}

bool ServerSelectionCard::isChevronShown() const
{
    return m_chevron != nullptr;
}

void ServerSelectionCard::updateAccessibleText()
{
    // The card reads as "Server" with the current server's name as its description.
    setAccessibleDescription(m_selectedServer.name);
    setPlainToolTip(m_selectedServer.name);
}

void ServerSelectionCard::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, Palette::cardBackground());
    if (isDown() && m_canChangeServer) {
        painter.fillPath(shape, Palette::withOpacity(Palette::brivaneNavy(), 0.06));
    }
    paintFocusRing(painter, QRectF(rect()), cornerRadius, Palette::brivaneNavy());
}
