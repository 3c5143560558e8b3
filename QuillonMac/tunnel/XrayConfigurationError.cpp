#include "tunnel/XrayConfigurationError.h"

PlatformError asPlatformError(const XrayBuildFailure &failure)
{
    if (const auto *writerError = std::get_if<PlatformError>(&failure)) {
        return *writerError;
    }
    // The builder's own error has no text of its own; this one names the document so that its
    // error code in traces reads "xray_error".
    const auto error = std::get<XrayConfigurationError>(failure);
    return { QStringLiteral("QuillonIos.XrayConfigurationError"), static_cast<qint64>(error),
        QStringLiteral("The Xray configuration could not be encoded as UTF-8 text.") };
}

QString localizedDescription(const XrayBuildFailure &failure)
{
    return asPlatformError(failure).localizedDescription;
}
