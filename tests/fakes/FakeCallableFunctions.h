#pragma once

#include "platform/CallableFunctions.h"

#include <QList>
#include <QMap>

#include <coroutine>
#include <memory>

// Scriptable callable functions. A test scripts the answer of a function before the call, or lets
// the call wait and completes it later; either way the completion reaches the caller queued, never
// inline. Every call is recorded with its region, name and payload.
class FakeCallableFunctions final : public CallableFunctions {
public:
    struct Call {
        QString region;
        QString name;
        QJsonValue payload;
    };

    FakeCallableFunctions();
    ~FakeCallableFunctions() override;

    std::shared_ptr<CallableFunctionsClient> functions(const QString &region) override;

    // The next call of `name` completes with `completion`; several answers are used in order.
    void script(const QString &name, CallableCompletion completion);

    // Completes the earliest waiting call of `name`; false when none waits.
    bool completeNext(const QString &name, CallableCompletion completion);
    qsizetype waitingCount() const;

    const QList<Call> &calls() const;
    QStringList regionsRequested() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
