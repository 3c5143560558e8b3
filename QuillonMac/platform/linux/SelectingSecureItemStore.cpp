#include "platform/linux/SelectingSecureItemStore.h"

#include "platform/linux/FileSecureItemStore.h"
#include "platform/linux/HelperSecureItemStore.h"

#include <QLoggingCategory>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcSecureItems, "quillon.platform.secureitems")

SecureItemStatus statusOf(SecureItemStatus status)
{
    return status;
}

SecureItemStatus statusOf(const SecureItemCopyResult &result)
{
    return result.status;
}

} // namespace

SelectingSecureItemStore::SelectingSecureItemStore(std::unique_ptr<SecureItemStore> secretService,
    std::unique_ptr<SecureItemStore> fallback, QString fallbackDescription)
    : m_secretService(std::move(secretService)), m_fallback(std::move(fallback)),
      m_fallbackDescription(std::move(fallbackDescription))
{ }

std::unique_ptr<SelectingSecureItemStore> SelectingSecureItemStore::standard()
{
    auto file = std::make_unique<FileSecureItemStore>();
    QString description = file->filePath();
    return std::make_unique<SelectingSecureItemStore>(
        std::make_unique<HelperSecureItemStore>(HelperSecureItemStore::locateHelper()),
        std::move(file), std::move(description));
}

template <typename Call> auto SelectingSecureItemStore::run(Call call)
{
    if (!m_usingFallback) {
        auto result = call(*m_secretService);
        if (statusOf(result) != SecureItemStatuses::notAvailable) {
            return result;
        }
        m_usingFallback = true;
        qCWarning(lcSecureItems).noquote()
            << "No Secret Service answers on the session bus; secure items are kept in"
            << m_fallbackDescription << "for the rest of this run.";
    }
    return call(*m_fallback);
}

SecureItemCopyResult SelectingSecureItemStore::copyMatching(
    const QString &service, const QString &account)
{
    SecureItemCopyResult result
        = run([&](SecureItemStore &store) { return store.copyMatching(service, account); });
    if (m_usingFallback || result.status != SecureItemStatuses::itemNotFound) {
        return result;
    }
    // An item kept in the file in a run without a Secret Service (the device id among them) is
    // still this device's: it is read from there and added to the Secret Service, never made
    // anew. An add that fails is tried again on the next read, but for a keyring the user left
    // locked when asked.
    SecureItemCopyResult kept = m_fallback->copyMatching(service, account);
    if (kept.status != SecureItemStatuses::success || !kept.data) {
        return result;
    }
    if (!m_keepFileItemsInFile
        && m_secretService->add(service, account, *kept.data)
            == SecureItemStatuses::interactionNotAllowed) {
        m_keepFileItemsInFile = true;
    }
    return kept;
}

SecureItemStatus SelectingSecureItemStore::add(
    const QString &service, const QString &account, const QByteArray &data)
{
    return run([&](SecureItemStore &store) { return store.add(service, account, data); });
}

SecureItemStatus SelectingSecureItemStore::update(
    const QString &service, const QString &account, const QByteArray &data)
{
    return run([&](SecureItemStore &store) { return store.update(service, account, data); });
}
