#pragma once

#include <QWidget>

class StyledLabel;

// A label over its value; the value wraps onto as many lines as it needs.
class SettingsInfoRow : public QWidget {
    Q_OBJECT

public:
    SettingsInfoRow(const QString &label, const QString &value, QWidget *parent = nullptr);

    QString label() const;
    QString value() const;

private:
    StyledLabel *m_label;
    StyledLabel *m_value;
};
