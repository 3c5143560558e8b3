#pragma once

#include "platform/UserDefaults.h"

#include <QMap>
#include <QStringList>

#include <variant>

// In-memory user defaults that keep each value's kind, so that a test can store text where data
// is expected (and the reverse) and see what the logic wrote.
class FakeUserDefaults final : public UserDefaults {
public:
    using Value = std::variant<QByteArray, QString>;

    std::optional<QByteArray> dataForKey(const QString &key) const override;
    std::optional<QString> stringForKey(const QString &key) const override;
    void setData(const QString &key, const QByteArray &value) override;
    void setString(const QString &key, const QString &value) override;
    void removeObjectForKey(const QString &key) override;

    bool contains(const QString &key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }

    // Every write and removal, in order: "set <key>" or "remove <key>".
    QStringList writes;

private:
    QMap<QString, Value> m_values;
};
