/*
 * Builds an error by moving its arguments into place; equality later compares only domain and
 * code.
 */
#include "platform/PlatformError.h"

#include <utility>

PlatformError::PlatformError(
    QString errorDomain, qint64 errorCode, QString description, QVariantMap info)
    : domain(std::move(errorDomain)), code(errorCode), localizedDescription(std::move(description)),
      userInfo(std::move(info))
{ }
