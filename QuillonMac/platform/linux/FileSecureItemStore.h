#pragma once

#include "platform/SecureItemStore.h"

// Secure items kept in a file readable by the owner only: `$XDG_DATA_HOME/<app
// id>/secure-items.json`,
// {"items": [{"service": ..., "account": ..., "data": base64}, ...]}, replaced as a whole through
// a temporary file and a rename. It stands in for the Secret Service on sessions that have none.
// The file is read on every call, so every instance sees the others' writes. A file that cannot
// be read or is not of this form is never written over: reads fail (ioError, not itemNotFound),
// and the next write moves it aside under a name with the time (said once on standard error,
// without any item) before it starts a new file.
class FileSecureItemStore final : public SecureItemStore {
public:
    // The standard location of the current user.
    FileSecureItemStore();
    explicit FileSecureItemStore(QString filePath);

    static QString standardFilePath();
    const QString &filePath() const { return m_filePath; }

    SecureItemCopyResult copyMatching(const QString &service, const QString &account) override;
    SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data) override;
    SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data) override;

private:
    SecureItemStatus put(
        const QString &service, const QString &account, const QByteArray &data, bool existing);

    QString m_filePath;
};
