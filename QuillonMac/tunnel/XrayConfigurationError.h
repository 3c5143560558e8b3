#pragma once

#include "platform/PlatformError.h"

#include <QString>

#include <variant>

// The Xray document builder's own failure. Carries no text of its own; equatable and hashable as
// any enumeration.
enum class XrayConfigurationError {
    encodingFailed, // the written document was not UTF-8 text
};

// A failure of building the Xray document: the builder's own error, or the JSON writer's error
// passed on unchanged.
using XrayBuildFailure = std::variant<XrayConfigurationError, PlatformError>;

// The failure's description, as log lines and error codes read it.
QString localizedDescription(const XrayBuildFailure &failure);

// The failure as an error object for logging and the crash reporter. The builder's own error has
// the domain "QuillonIos.XrayConfigurationError" and its case number as the code.
PlatformError asPlatformError(const XrayBuildFailure &failure);
