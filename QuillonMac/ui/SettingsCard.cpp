/*
 * Builds the whole card in its constructor: the title as a headline, then the given widgets below
 * it in list order.
 */
#include "ui/SettingsCard.h"

#include "ui/Palette.h"
#include "ui/StyledLabel.h"

#include <QVBoxLayout>

SettingsCard::SettingsCard(const QString &title, const QList<QWidget *> &content, QWidget *parent)
    : RoundedPanel(Palette::cardBackground(), 8, parent), m_title(title)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(
        new StyledLabel(title, TextStyle::headline, std::nullopt, Palette::brivaneNavy(), this));
    for (QWidget *widget : content) {
        // The card becomes the parent here, so callers can pass widgets created without one.
        widget->setParent(this);
        column->addWidget(widget);
    }
}
