#pragma once

#include <QString>

// The provider's own settings file, $XDG_CONFIG_HOME/com.brivane.quillon/tunnel-provider.ini:
//
//   core=/usr/local/bin/xray     the Xray core to run (a path, or a program name on the PATH)
//   mode=development             no helper and no device: only the stand-in core's sign of life
//
// Read once per start, so that a changed file counts from the next start on.
struct ProviderSettings {
    QString file; // where the settings were looked for
    QString core; // as written, empty when not set
    bool development = false;

    static QString standardFile();
    static ProviderSettings load(const QString &file = standardFile());

    // The core to run: the setting when there is one, otherwise `xray` on the PATH. An empty
    // path means there is none, and `problem` says what is missing and where it was looked for.
    QString locateCore(const QString &searchPath, QString *problem) const;
};
