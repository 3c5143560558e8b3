#pragma once

#include "platform/SecureItemStore.h"

#include <QMap>
#include <QPair>

// An in-memory keychain that a test can script: put any bytes into an item (text that is not
// UTF-8 included), make adds, updates or reads fail with a chosen status, and count the calls.
class FakeSecureItemStore final : public SecureItemStore {
public:
    SecureItemCopyResult copyMatching(const QString &service, const QString &account) override;
    SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data) override;
    SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data) override;

    // Direct access for arranging and inspecting, not counted as calls.
    void put(const QString &service, const QString &account, const QByteArray &data);
    std::optional<QByteArray> item(const QString &service, const QString &account) const;
    void erase(const QString &service, const QString &account);
    int itemCount() const { return int(m_items.size()); }

    // While set, every call of that operation answers this status and changes nothing.
    std::optional<SecureItemStatus> copyStatus;
    std::optional<SecureItemStatus> addStatus;
    std::optional<SecureItemStatus> updateStatus;
    // While set, a successful copy-matching answers success without data (a result that is not
    // binary data).
    bool copyWithoutData = false;

    int copyCalls = 0;
    int addCalls = 0;
    int updateCalls = 0;

private:
    QMap<QPair<QString, QString>, QByteArray> m_items;
};
