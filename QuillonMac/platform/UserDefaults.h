#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The per-user persistent key-value store (the standard defaults). A value is either binary data
// or text, and its kind survives restarts: a typed read yields nothing for a missing key and for
// a value of the other kind. Storing replaces the previous value of either kind; removing a
// missing key is harmless. Every instance over the same store sees the others' writes at once.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<QByteArray> dataForKey(const QString &key) const = 0;
    virtual std::optional<QString> stringForKey(const QString &key) const = 0;

    virtual void setData(const QString &key, const QByteArray &value) = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void removeObjectForKey(const QString &key) = 0;
};
