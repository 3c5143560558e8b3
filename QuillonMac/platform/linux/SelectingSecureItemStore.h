#pragma once

#include "platform/SecureItemStore.h"

#include <memory>

// The secure item store of the program: the Secret Service while one answers, and, from the
// first call that finds none on the session bus (status notAvailable), the owner-only file for
// the rest of the run. The switch is announced once on standard error, naming the file only. An
// item the Secret Service does not hold but the file does (kept there in a run without a Secret
// Service) is read from the file and added to the Secret Service.
class SelectingSecureItemStore final : public SecureItemStore {
public:
    SelectingSecureItemStore(std::unique_ptr<SecureItemStore> secretService,
        std::unique_ptr<SecureItemStore> fallback, QString fallbackDescription);

    // The Secret Service with the file at the user's standard location behind it.
    static std::unique_ptr<SelectingSecureItemStore> standard();

    bool usingFallback() const { return m_usingFallback; }

    SecureItemCopyResult copyMatching(const QString &service, const QString &account) override;
    SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data) override;
    SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data) override;

private:
    template <typename Call> auto run(Call call);

    std::unique_ptr<SecureItemStore> m_secretService;
    std::unique_ptr<SecureItemStore> m_fallback;
    QString m_fallbackDescription;
    bool m_usingFallback = false;
    // Items only the file holds are no longer added to the Secret Service (its keyring stayed
    // locked when the user was asked).
    bool m_keepFileItemsInFile = false;
};
