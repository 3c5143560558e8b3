#include "backend/FirebaseServiceError.h"

namespace {

// The gateway's own failures have no description of their own; they read as any error value of
// their type does on the platform: the type's domain, the case's position, a generic sentence.
const QString kDomain = QStringLiteral("QuillonIos.FirebaseServiceError");

qint64 caseNumber(FirebaseServiceError::Kind kind)
{
    return kind == FirebaseServiceError::Kind::callableError ? 0 : 1;
}

QString genericDescription(const FirebaseServiceError &error)
{
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)")
        .arg(kDomain)
        .arg(caseNumber(error.kind));
}

} // namespace

QString localizedDescription(const BackendFailure &failure)
{
    if (const auto *error = std::get_if<FirebaseServiceError>(&failure)) {
        return genericDescription(*error);
    }
    return std::get<PlatformError>(failure).localizedDescription;
}

PlatformError asPlatformError(const BackendFailure &failure)
{
    if (const auto *error = std::get_if<FirebaseServiceError>(&failure)) {
        QVariantMap info { { QStringLiteral("message"), error->message } };
        if (error->kind == FirebaseServiceError::Kind::callableError) {
            info.insert(QStringLiteral("code"), error->code);
        }
        return PlatformError(kDomain, caseNumber(error->kind), genericDescription(*error), info);
    }
    return std::get<PlatformError>(failure);
}
