/*
 * Pairs a kind with an optional session; the constructor is private, so a state is built through
 * the three factories, and a session is present exactly when the kind is `ready`.
 */
#pragma once

#include "model/StartupSession.h"

#include <optional>

// What the main window shows: loading, a ready session, or the failure screen.
class StartupState {
public:
    enum class Kind { checking, ready, configurationLoadFailed };

    static StartupState checking() { return StartupState(Kind::checking, std::nullopt); }
    static StartupState ready(StartupSession session)
    {
        return StartupState(Kind::ready, std::move(session));
    }
    static StartupState configurationLoadFailed()
    {
        return StartupState(Kind::configurationLoadFailed, std::nullopt);
    }

    Kind kind() const { return m_kind; }
    bool isReady() const { return m_kind == Kind::ready; }
    // The session of a `ready` state.
    const std::optional<StartupSession> &session() const { return m_session; }

    // Compares the kind and then the session, so two `ready` states with different sessions are
    // unequal; this needs StartupSession to be comparable with ==.
    friend bool operator==(const StartupState &, const StartupState &) = default;

private:
    StartupState(Kind kind, std::optional<StartupSession> session)
        : m_kind(kind), m_session(std::move(session))
    { }
    Kind m_kind;
    std::optional<StartupSession> m_session;
};
