/*
 * Lays out a centred title, a message and, when caption and action are both present, a button in
 * one column. The constructor does all the work, and the widget keeps the action for as long as
 * the button can be clicked.
 */
#include "ui/BlockingMessageView.h"

#include "ui/FilledButton.h"
#include "ui/Palette.h"
#include "ui/StyledLabel.h"

#include <QVBoxLayout>

BlockingMessageView::BlockingMessageView(const QString &title, const QString &message,
    std::optional<QString> actionTitle, std::function<void()> action, QWidget *parent)
    : QWidget(parent), m_action(std::move(action))
{
    const QColor white = Palette::white();
    setAccessibleName(title);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    column->addStretch(1);

    auto *titleLabel = new StyledLabel(title, TextStyle::title2, QFont::Bold, white, this);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);

    auto *messageLabel = new StyledLabel(
        message, TextStyle::body, std::nullopt, Palette::withOpacity(white, 0.78), this);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    column->addWidget(messageLabel);

    // Tests the member, since the `action` parameter has been moved from. An empty `std::function`
    // would throw when called, so no button is created for one.
    m_hasButton = actionTitle.has_value() && static_cast<bool>(m_action);
    if (m_hasButton) {
        // The prominent bordered style, tinted white.
        FilledButton::Look look;
        look.style = TextStyle::body;
        look.weight = QFont::DemiBold;
        look.textColor = Palette::brivaneNavy();
        look.fill = white;
        look.cornerRadius = 8;
        look.padding = QMargins(22, 9, 22, 9);
        auto *button = new FilledButton(*actionTitle, look, this);
        connect(button, &QAbstractButton::clicked, this, [this] { m_action(); });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}
