#pragma once
// Where the tool keeps "Ver.ini" and reads the firmware images: the "lib" folder beside the
// executable when it is there and can be written (a portable copy, the build folder), otherwise
// (installed under /usr, say) a "lib" folder in the user's own data folder.
#include <QString>

// `besideExecutable`: the folder of the executable + "/lib"; `userData`: the user's data folder
// of the application. Creates the folder under `userData` when that one is chosen. Returns the
// folder beside the executable when `userData` is empty or cannot be made.
QString chooseLibFolder(const QString& besideExecutable, const QString& userData);
