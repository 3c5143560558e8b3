#pragma once

#include <QScrollArea>

// A transparent vertical scroll area over the screen's own background, with a slim light scroll
// indicator that appears when the content is taller than the area, as soon as it is.
class VerticalScrollArea : public QScrollArea {
    Q_OBJECT

public:
    // Takes ownership of `content`, which is resized to the area's width.
    explicit VerticalScrollArea(QWidget *content, QWidget *parent = nullptr);

private:
    bool m_layingOut = false;
};
