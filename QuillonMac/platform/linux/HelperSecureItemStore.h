#pragma once

#include "platform/SecureItemStore.h"
#include "platform/linux/SecureItemsExchange.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/types.h>

// Secure items in the Secret Service, through the program's secure-items helper process, which
// holds libsecret (with GLib, GIO and libgcrypt) so that the program does not. The helper is
// started on the first call and ends by itself a few seconds after the last one; calls in quick
// succession (the two reads at start) share one helper and one Secret Service session.
//
// The outcomes are the Secret Service's, as the helper reports them (notAvailable when no Secret
// Service is on the session bus). A helper that cannot be started, answers nonsense, ends in the
// middle of a call or does not answer within `callLimit` makes that call fail with ioError: a
// failure of the store, never "no item", so that nothing is written over an item that could not
// be read. A call that makes the Secret Service ask the user to unlock the keyring waits for the
// user's answer, up to `promptLimit`: the caller's thread waits with it, as it would for the
// keychain's own prompt. Calls may come from any thread; they are answered one at a time.
class HelperSecureItemStore final : public SecureItemStore {
public:
    // `helperPath`: the helper executable; `helperCallLimit`: the limit the helper gives each
    // Secret Service call; the helper gets `answerMargin` longer than that to answer (its start
    // included). `promptLimit`: how long the user has to answer the Secret Service's unlock
    // prompt once the helper said that it shows (the helper again gets `answerMargin` more).
    explicit HelperSecureItemStore(QString helperPath,
        std::chrono::milliseconds helperCallLimit = std::chrono::seconds(3),
        std::chrono::milliseconds answerMargin = std::chrono::seconds(2),
        std::chrono::milliseconds promptLimit = std::chrono::minutes(2));
    // Closes the helper's input: it ends at once.
    ~HelperSecureItemStore() override;
    HelperSecureItemStore(const HelperSecureItemStore &) = delete;
    HelperSecureItemStore &operator=(const HelperSecureItemStore &) = delete;

    // The helper beside the executable, else in the installed libexec folder; empty when neither
    // holds one.
    static QString locateHelper();

    SecureItemCopyResult copyMatching(const QString &service, const QString &account) override;
    SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data) override;
    SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data) override;

    // The helper's process while one runs for this store (for tests), else 0.
    pid_t helperPid() const;

    struct Process;

private:
    SecureItemCopyResult call(const SecureItemsExchange::Request &request);
    // One exchange with the running helper.
    enum class Sent { answered, helperGone, failed };
    Sent exchange(const QByteArray &request, SecureItemCopyResult &result);
    bool start();
    void stop(bool kill);

    QString m_helperPath;
    // The program's environment as it was when the store was made, for the helper: a helper
    // started on another thread must not read `environ` while the main thread's toolkit changes
    // it (Qt's X11 support unsets DESKTOP_STARTUP_ID as the application object is made), which
    // the C library does not guard.
    QList<QByteArray> m_environment;
    std::vector<char *> m_environmentPointers;
    std::chrono::milliseconds m_helperCallLimit;
    std::chrono::milliseconds m_promptLimit;
    std::chrono::milliseconds m_answerMargin;
    mutable std::mutex m_mutex;
    // While a helper runs: the socket to it and its process.
    int m_socket = -1;
    std::shared_ptr<Process> m_process;
};
