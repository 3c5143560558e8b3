#pragma once

#include "startup/StartupState.h"

#include <QObject>

// Decides what the main window shows: cache first, backend second.
//
// The public face below is what the root view relies on; the startup subsystem owns the rest.
class StartupViewModel : public QObject {
    Q_OBJECT

public:
    const StartupState &state() const { return m_state; }

    // Both return at once; the work runs on the main thread.
    void load();
    void retry();

signals:
    // Emitted on every assignment of the state, also when the value did not change.
    void stateChanged();

private:
    StartupState m_state = StartupState::checking();
};
