#pragma once

#include <QWidget>

// What the window shows while the session is being established: a spinner and one line.
class StartupLoadingView : public QWidget {
    Q_OBJECT

public:
    static QString statusText();

    explicit StartupLoadingView(QWidget *parent = nullptr);
};
