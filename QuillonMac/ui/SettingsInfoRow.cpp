/*
 * Stacks two labels and keeps no copy of the strings: the getters read back what the labels hold.
 */
#include "ui/SettingsInfoRow.h"

#include "ui/Palette.h"
#include "ui/StyledLabel.h"

#include <QVBoxLayout>

SettingsInfoRow::SettingsInfoRow(const QString &label, const QString &value, QWidget *parent)
    : QWidget(parent)
{
    const QColor navy = Palette::brivaneNavy();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label = new StyledLabel(label, TextStyle::subheadline, QFont::DemiBold, navy, this);
    m_label->setWordWrap(true);
    m_value = new StyledLabel(
        value, TextStyle::subheadline, std::nullopt, Palette::withOpacity(navy, 0.72), this);
    // Without wrapping, a long value would ask for its full width on one line and widen the row.
    m_value->setWordWrap(true);
    column->addWidget(m_label);
    column->addWidget(m_value);
}

QString SettingsInfoRow::label() const
{
    return m_label->text();
}

QString SettingsInfoRow::value() const
{
    return m_value->text();
}
