/*
 * Keeps data and text in one map, so a write replaces an earlier value of either kind under that
 * key, and logs each change.
 */
#include "fakes/FakeUserDefaults.h"

std::optional<QByteArray> FakeUserDefaults::dataForKey(const QString &key) const
{
    const auto it = m_values.constFind(key);
    // A value of the other kind reads as absent: after setString on a key, dataForKey finds
    // nothing there.
    if (it == m_values.cend() || !std::holds_alternative<QByteArray>(*it)) {
        return std::nullopt;
    }
    return std::get<QByteArray>(*it);
}

std::optional<QString> FakeUserDefaults::stringForKey(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || !std::holds_alternative<QString>(*it)) {
        return std::nullopt;
    }
    return std::get<QString>(*it);
}

void FakeUserDefaults::setData(const QString &key, const QByteArray &value)
{
    m_values.insert(key, value);
    writes.append(QStringLiteral("set ") + key);
}

void FakeUserDefaults::setString(const QString &key, const QString &value)
{
    m_values.insert(key, value);
    writes.append(QStringLiteral("set ") + key);
}

void FakeUserDefaults::removeObjectForKey(const QString &key)
{
    m_values.remove(key);
    // Logged even if the key held no value.
    writes.append(QStringLiteral("remove ") + key);
}
