#pragma once

#include <QString>

// The per-user folders of the program, named by the application identifier under the XDG base
// directories, so that XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR isolate a profile.
namespace UserPaths {
QString configDir(); // $XDG_CONFIG_HOME/<app id>
QString dataDir(); // $XDG_DATA_HOME/<app id>
// $XDG_RUNTIME_DIR/<app id> (or under Qt's private fallback when that is unset); empty when the
// session has no private runtime folder.
QString runtimeDir();

// Creates the folder (and its parents) with owner-only access when missing. Returns false when
// it cannot, and for an empty path.
bool ensurePrivateDir(const QString &path);
} // namespace UserPaths
