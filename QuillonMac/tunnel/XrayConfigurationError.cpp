#include "tunnel/XrayConfigurationError.h"

namespace {

template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};

PlatformError fromOwnError(XrayConfigurationError error)
{
    // The description names the document so that its error code reads "xray_error".
    switch (error) {
    case XrayConfigurationError::encodingFailed:
        break;
    }
    return PlatformError(QStringLiteral("QuillonIos.XrayConfigurationError"),
        static_cast<qint64>(error),
        QStringLiteral("The Xray configuration could not be encoded as UTF-8 text."));
}

} // namespace

PlatformError asPlatformError(const XrayBuildFailure &failure)
{
    return std::visit(Overloaded {
                          [](XrayConfigurationError error) { return fromOwnError(error); },
                          [](const PlatformError &error) { return error; },
                      },
        failure);
}

QString localizedDescription(const XrayBuildFailure &failure)
{
    return asPlatformError(failure).localizedDescription;
}
