/*
 * Stands in for callable functions, with one shared State behind the fake, its clients and their
 * references. A call records itself, then returns the next scripted answer for its name or adds
 * its handle to the waiting list. completeNext takes it off that list, stores the completion in
 * the slot and posts the resume. That resume goes through the application object, so a
 * QCoreApplication must exist and its event loop must run.
 */
#include "fakes/FakeCallableFunctions.h"

#include "platform/QueuedResume.h"

#include <QStringList>

struct FakeCallableFunctions::State {
    struct Waiting {
        QString name;
        std::coroutine_handle<> handle;
        std::shared_ptr<std::optional<CallableCompletion>> slot;
    };

    QList<Call> calls;
    QStringList regions;
    QMap<QString, QList<CallableCompletion>> scripted;
    QList<Waiting> waiting;
};

namespace {

struct WaitForTest {
    FakeCallableFunctions::State *state;
    QString name;
    std::shared_ptr<std::optional<CallableCompletion>> slot;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state->waiting.append({ name, handle, slot });
    }
    // Reads the slot without a check, so completeNext has to fill it before posting the resume.
    CallableCompletion await_resume() { return std::move(**slot); }
};

class FakeReference final : public CallableReference {
public:
    FakeReference(std::shared_ptr<FakeCallableFunctions::State> state, QString region, QString name)
        : m_state(std::move(state)), m_region(std::move(region)), m_name(std::move(name))
    { }

    QCoro::Task<CallableCompletion> call(QJsonValue payload) override
    {
        const auto state = m_state; // the reference may go away while the call waits
        state->calls.append({ m_region, m_name, payload });
        auto &answers = state->scripted[m_name];
        if (!answers.isEmpty()) {
            // Taken before suspending, so two calls made in a row get the first and second
            // answers, and the reference into the map isn't used after other code has run.
            CallableCompletion completion = answers.takeFirst();
            co_await QueuedResume {};
            co_return completion;
        }
        // A named awaiter: GCC 12 mishandles braced temporaries inside co_await.
        WaitForTest wait { state.get(), m_name,
            std::make_shared<std::optional<CallableCompletion>>() };
        // From here on only the frame's locals are used, not members; the local state keeps the
        // awaiter's raw pointer valid.
        co_return co_await wait;
    }

private:
    std::shared_ptr<FakeCallableFunctions::State> m_state;
    QString m_region;
    QString m_name;
};

class FakeClient final : public CallableFunctionsClient {
public:
    FakeClient(std::shared_ptr<FakeCallableFunctions::State> state, QString region)
        : m_state(std::move(state)), m_region(std::move(region))
    { }

    std::shared_ptr<CallableReference> httpsCallable(const QString &name) override
    {
        return std::make_shared<FakeReference>(m_state, m_region, name);
    }

private:
    std::shared_ptr<FakeCallableFunctions::State> m_state;
    QString m_region;
};

} // namespace

FakeCallableFunctions::FakeCallableFunctions() : m_state(std::make_shared<State>()) { }

FakeCallableFunctions::~FakeCallableFunctions() = default;

std::shared_ptr<CallableFunctionsClient> FakeCallableFunctions::functions(const QString &region)
{
    m_state->regions.append(region);
    return std::make_shared<FakeClient>(m_state, region);
}

void FakeCallableFunctions::script(const QString &name, CallableCompletion completion)
{
    m_state->scripted[name].append(std::move(completion));
}

bool FakeCallableFunctions::completeNext(const QString &name, CallableCompletion completion)
{
    for (qsizetype i = 0; i < m_state->waiting.size(); ++i) {
        // Calls of other names keep their place: with a, b, b waiting, completing b takes index 1.
        if (m_state->waiting.at(i).name == name) {
            State::Waiting waiting = m_state->waiting.takeAt(i);
            *waiting.slot = std::move(completion);
            const auto handle = waiting.handle;
            // Only the handle is captured; the slot stays alive through the awaiter in the
            // suspended frame.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

qsizetype FakeCallableFunctions::waitingCount() const
{
    // Drops as soon as completeNext accepts a completion, before the caller has resumed.
    return m_state->waiting.size();
}

const QList<FakeCallableFunctions::Call> &FakeCallableFunctions::calls() const
{
    return m_state->calls;
}

QStringList FakeCallableFunctions::regionsRequested() const
{
    return m_state->regions;
}
