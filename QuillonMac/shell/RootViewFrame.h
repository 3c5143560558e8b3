#pragma once

#include <QPointer>
#include <QWidget>

// Frames the main window's root view: between 390 and 430 wide (430 ideal), at least 720 high
// (820 ideal, no upper bound), centred in whatever room the window gives. Presses on the room
// around the view are left to the window, which moves by its background.
//
// On a screen with less room than 720 (or 820) the minimum (and ideal) height is the room
// there is, so that the window fits; the screens inside scroll.
class RootViewFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 390;
    static constexpr int idealWidth = 430;
    static constexpr int maximumWidth = 430;
    static constexpr int minimumHeight = 720;
    static constexpr int idealHeight = 820;

    explicit RootViewFrame(QWidget *parent = nullptr);

    // Takes ownership of the view.
    void setRootView(QWidget *view);
    QWidget *rootView() const { return m_view; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The least height of the view on the present screen.
    int fittedMinimumHeight() const;

    // Takes the room of the screen the window is on anew.
    void fitToScreen();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeRootView();
    void followScreen();

    QMetaObject::Connection m_screenChanged;
    QMetaObject::Connection m_availableChanged;
    int m_fittedMinimumHeight = minimumHeight;

    QPointer<QWidget> m_view;
};
