#pragma once

#include "SecretServiceCalls.h"
#include "platform/SecureItemStore.h"

#include <chrono>

// The Secret Service calls of the secure-items helper as a SecureItemStore, in this process: for
// tests and tools that talk to the Secret Service directly (the program goes through the helper).
class SecretServiceItemStore final : public SecureItemStore {
public:
    explicit SecretServiceItemStore(std::chrono::milliseconds callLimit = std::chrono::seconds(3))
        : m_calls({ callLimit })
    { }

    SecureItemCopyResult copyMatching(const QString &service, const QString &account) override
    {
        SecretServiceCalls::Outcome outcome
            = m_calls.copyMatching(service.toStdString(), account.toStdString());
        if (!outcome.data) {
            return { outcome.status, std::nullopt };
        }
        return { outcome.status,
            QByteArray(outcome.data->data(), qsizetype(outcome.data->size())) };
    }
    SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data) override
    {
        return m_calls.add(service.toStdString(), account.toStdString(), data.toStdString());
    }
    SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data) override
    {
        return m_calls.update(service.toStdString(), account.toStdString(), data.toStdString());
    }

private:
    SecretServiceCalls::BoundedCalls m_calls;
};
