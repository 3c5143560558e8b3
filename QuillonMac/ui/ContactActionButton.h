#pragma once

#include "ui/PlainButton.h"

#include <functional>

// A support contact: a coloured badge with one character, a small label over the contact's
// value, the whole outlined row pressable.
class ContactActionButton : public PlainButton {
    Q_OBJECT

public:
    ContactActionButton(const QString &iconText, const QString &label, const QString &value,
        const QColor &iconContainerColor, std::function<void()> action, QWidget *parent = nullptr);

    QString value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_value;
    std::function<void()> m_action;
};
