#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

// The moment the program's first frame is on screen. Work the first frame does not need (the
// tray item, the backend and its network stack, the analytics and report files) waits for it
// and runs on the event loop's first turn after that frame, in the order it was queued, so that
// the window shows as early as a window can.
//
// The first frame is that of the first window exposed after `watch`: Qt paints an exposed window
// and hands its content to the window system in one go, so the turn after comes after the frame.
// A window that is never painted (hidden, or never mapped by the window system) must not hold
// the program back: after `fallback` without a frame the moment counts as passed all the same.
class FirstFrame : public QObject {
    Q_OBJECT

public:
    explicit FirstFrame(QObject *parent = nullptr);
    ~FirstFrame() override;

    // Starts watching the application's widgets for the first paint.
    void watch(std::chrono::milliseconds fallback = std::chrono::seconds(3));

    bool hasPassed() const { return m_passed; }

    // Runs `work` on the first turn after the first frame (at once when it has passed), unless
    // `context` is gone by then.
    void whenPassed(QObject *context, std::function<void()> work);

    // Completes on the first turn after the first frame (at once when it has passed).
    QCoro::Task<> passed();

signals:
    void framePassed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pass();

    bool m_watching = false;
    bool m_passed = false;
    std::vector<std::function<void()>> m_waiting;
};
