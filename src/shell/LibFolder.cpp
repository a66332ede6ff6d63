#include "shell/LibFolder.h"

#include <QDir>
#include <QFileInfo>

QString chooseLibFolder(const QString& besideExecutable, const QString& userData) {
    if (QFileInfo(besideExecutable).isDir())
        return besideExecutable;
    if (userData.isEmpty())
        return besideExecutable;
    const QString own = QDir::cleanPath(userData + QStringLiteral("/lib"));
    // With nowhere to write, the folder beside the executable is still where the images may be,
    // and the configuration's own message names the file it could not write.
    return QDir().mkpath(own) ? own : besideExecutable;
}
