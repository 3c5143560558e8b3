#pragma once

#include <QWidget>

#include <functional>
#include <optional>

// A full-screen message with an optional action button. The button exists only when both its
// caption and its action are given.
class BlockingMessageView : public QWidget {
    Q_OBJECT

public:
    BlockingMessageView(const QString &title, const QString &message,
        std::optional<QString> actionTitle, std::function<void()> action,
        QWidget *parent = nullptr);

    bool hasActionButton() const { return m_hasButton; }

private:
    std::function<void()> m_action;
    bool m_hasButton = false;
};
