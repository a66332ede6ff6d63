# Cross build of the Qt-free libraries and their unit tests for 64-bit Windows: the compilers and
# search rules of Qt's own cross build, with two differences. Test executables run through Wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-qt.cmake)

# Only the target's packages: GoogleTest is built from source, nothing of the host's may be found.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libstdc++, libgcc, winpthread) goes into each executable, so
# that Wine needs no DLL search path to run it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(Q50_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(Q50_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${Q50_WINE})
endif()
