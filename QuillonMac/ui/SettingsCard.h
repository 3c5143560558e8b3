#pragma once

#include "ui/RoundedPanel.h"

#include <QList>

// A titled card on the settings screen holding any widgets, leading-aligned, full width.
class SettingsCard : public RoundedPanel {
    Q_OBJECT

public:
    SettingsCard(const QString &title, const QList<QWidget *> &content, QWidget *parent = nullptr);

    QString title() const { return m_title; }

private:
    QString m_title;
};
