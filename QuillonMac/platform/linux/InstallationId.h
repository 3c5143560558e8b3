#pragma once

#include <QString>

// Installation identifiers in the backend's official format: 22 characters of URL-safe base64
// over 17 random bytes whose first four bits are 0111, so the text starts with c, d, e or f.
namespace InstallationId {

QString generate();
bool isValid(const QString &id);

} // namespace InstallationId
