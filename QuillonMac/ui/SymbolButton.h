#pragma once

#include "ui/PlainButton.h"

// A platform symbol centred in a square frame (the dashboard's settings button).
class SymbolButton : public PlainButton {
    Q_OBJECT

public:
    SymbolButton(QString symbolName, int symbolSize, const QColor &color, int frameSide,
        const QString &accessibleName, QWidget *parent = nullptr);

    QString symbolName() const { return m_symbolName; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbolName;
    int m_symbolSize;
    QColor m_color;
};
