#pragma once
// Where the tool keeps "Ver.ini" and reads the firmware images: the "lib" folder beside the
// executable whenever it is there (a portable copy, the build folder, an installation on a
// read-only share), otherwise (installed under /usr, say) a "lib" folder in the user's own data
// folder.
#include <QString>

// `besideExecutable`: the folder of the executable + "/lib"; `userData`: the user's data folder
// of the application. An existing folder beside the executable is taken whether or not it can
// be written: the images and the Ver.ini in it are the ones the user set up, and where Ver.ini
// is missing and cannot be written the configuration says so. Only when there is none is the
// folder under `userData` chosen, and made. Returns the folder beside the executable when
// `userData` is empty or cannot be made.
QString chooseLibFolder(const QString& besideExecutable, const QString& userData);
