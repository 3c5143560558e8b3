#pragma once

#include <QString>
#include <QStringList>

// The program's own files that are not in its executable: its helpers and its module. They are
// looked for beside the executable, then where they are installed and, in a development build,
// in the build tree (for a copy of the program, as some tests run).
namespace ProgramFiles {

// Those folders in that order, `installedDir` second. Usable before the application object
// exists (the executable's folder comes from the kernel).
QStringList searchDirs(const QString &installedDir);

// The first path `dir/name` over `dirs` that is a regular file of this user's or root's that
// nobody else may change (and, when `executable`, that its owner may run); empty when none is.
// Such a file runs with the user's rights, so no one else may have put it there.
QString find(const QString &name, const QStringList &dirs, bool executable);

} // namespace ProgramFiles
