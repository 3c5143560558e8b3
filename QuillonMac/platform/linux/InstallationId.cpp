#include "platform/linux/InstallationId.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace InstallationId {

QString generate()
{
    QByteArray bytes(17, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : bytes) {
        byte = static_cast<char>(random->bounded(256));
    }
    bytes[0] = static_cast<char>(0x70 | (static_cast<unsigned char>(bytes[0]) & 0x0F));
    const QByteArray text
        = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(text.left(22));
}

bool isValid(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[cdef][A-Za-z0-9_-]{21}$"));
    return pattern.match(id).hasMatch();
}

} // namespace InstallationId
