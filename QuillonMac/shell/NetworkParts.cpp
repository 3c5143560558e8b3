#include "shell/NetworkParts.h"

#include "BuildSettings.h"
#include "platform/linux/ProgramFiles.h"

#include <QLibrary>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void cannotLoad(const QString &why)
{
    std::fprintf(stderr, "Quillon cannot load its network module: %s\n", qPrintable(why));
    std::fflush(nullptr);
    std::_Exit(1);
}

const NetworkParts &loadModule()
{
    // The module runs inside the program: only a file of this user's or root's that nobody else
    // may change.
    const QString path = ProgramFiles::find(QLatin1String(NetworkParts::moduleFileName),
        ProgramFiles::searchDirs(QLatin1String(BuildSettings::installModuleDir)), false);
    if (path.isEmpty()) {
        cannotLoad(QStringLiteral("%1 is not installed in %2")
                       .arg(QLatin1String(NetworkParts::moduleFileName),
                           QLatin1String(BuildSettings::installModuleDir)));
    }
    // Every symbol resolved now: a module that does not fit the program fails here, not in the
    // middle of a call. The module stays loaded until the program ends.
    QLibrary module(path);
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    using Entry = const NetworkParts *(*)();
    const auto entry = reinterpret_cast<Entry>(module.resolve(NetworkParts::entryName));
    const NetworkParts *parts = entry ? entry() : nullptr;
    if (!parts) {
        cannotLoad(module.errorString());
    }
    return *parts;
}

} // namespace

const NetworkParts &NetworkParts::loaded()
{
    static const NetworkParts &parts = loadModule();
    return parts;
}
