#!/usr/bin/env bash
# Builds the Windows tool on Linux:
#   1. Qt for MinGW-w64 (base and serial port, shared), once, into a cache outside the checkout;
#      reused while complete, built again when its version or options change;
#   2. q50-update-tool.exe and q50ctl.exe against it, in build-windows/;
#   3. the portable folder, its zip and the NSIS installer, in build-windows/dist/.
#
#   scripts/build-windows.sh        all three
#   scripts/build-windows.sh qt     only Qt (the long part: about 75 minutes on two cores)
#   scripts/build-windows.sh check  exit 0 when Qt's cache is complete, 1 when not
#
# Q50_QT_MINGW_DIR        Qt's cache (default ~/.cache/q50/qt-6.4.2-mingw64)
# Q50_QTSERIALPORT_SOURCE Qt Serial Port's release archive of the same version
#                         (default ../shared/third-party/ beside the checkout)
#
# Qt's base source is Debian's own package (the host's Qt is the same version, so its moc, rcc
# and uic serve the cross build); SQLite, which Debian takes out of it, comes from Debian's
# sqlite3 source package and builds into Qt's SQLite driver as Qt's own copy would.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
QT_VERSION=6.4.2
SQLITE_VERSION=3.40.1
cache=${Q50_QT_MINGW_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/q50/qt-$QT_VERSION-mingw64}
prefix=$cache/install
serialport_source=${Q50_QTSERIALPORT_SOURCE:-$repo/../shared/third-party/qtserialport-everywhere-src-$QT_VERSION.tar.xz}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Only what the tool uses; the rest is switched off so that Qt builds in reasonable time.
qt_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_dbus=OFF
  -DFEATURE_icu=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_testlib=OFF -DFEATURE_ssl=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF -DFEATURE_zstd=OFF
  -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF
  # Debian takes the tablet interface (wintab) out of its source package.
  -DFEATURE_tabletevent=OFF
  -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_oci=OFF
  -DFEATURE_sql_db2=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=OFF
)
# Two fixes to Qt 6.4.2's source, both in its Windows platform plug-in, which asks for what a
# build without OpenGL and Direct2D leaves out of Qt Gui: an OpenGL class (the "dynamic GL"
# feature stays on without OpenGL) and the DirectWrite font database (built only with Direct2D).
# Neither is used: the tool draws in software with Windows' own (GDI) font database.
fix_qt_source() {
  local plugin=$1/src/plugins/platforms/windows
  grep -q '^#if QT_CONFIG(dynamicgl)$' "$plugin/qwindowswindow.cpp" &&
    grep -q '^#if QT_CONFIG(directwrite3)$' "$plugin/qwindowsintegration.cpp" ||
    { echo "Qt's source is not as expected in $plugin" >&2; exit 1; }
  sed -i '/^static inline bool isSoftwareGl()$/,/^}$/ s/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$plugin/qwindowswindow.cpp"
  sed -i '/new QWindowsDirectWriteFontDatabase/,+0 b; /^#if QT_CONFIG(directwrite3)$/{N; /FontDatabaseDirectWrite/ s/^#if QT_CONFIG(directwrite3)\n/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)\n/}' \
    "$plugin/qwindowsintegration.cpp"
}
qt_stamp() {
  { echo "$QT_VERSION $SQLITE_VERSION"; printf '%s\n' "${qt_options[@]}"; cat cmake/mingw-w64-qt.cmake
    declare -f fix_qt_source; } |
    sha256sum | cut -c1-16
}

qt_complete() { [ "$(cat "$prefix/.q50-complete" 2>/dev/null)" = "$(qt_stamp)" ]; }

# Debian's source packages need a deb-src line for the machine's own suite.
fetch_debian_source() {
  local package=$1 pattern=$2
  ls "$cache/src/"$pattern > /dev/null 2>&1 && return 0
  mkdir -p "$cache/src"
  if ! (cd "$cache/src" && apt-get source --download-only "$package" > /dev/null 2>&1); then
    if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      local suite
      suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$suite" "$suite" | $SUDO tee /etc/apt/sources.list.d/q50-deb-src.sources > /dev/null
      $SUDO apt-get update -qq
    fi
    (cd "$cache/src" && apt-get source --download-only "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed') || {
      echo "Debian's source package $package cannot be fetched on this machine: Qt for Windows cannot be built here." >&2
      exit 1
    }
  fi
  ls "$cache/src/"$pattern > /dev/null
}

build_qt() {
  if qt_complete; then
    echo "Qt $QT_VERSION for MinGW-w64: complete in $prefix"
    return 0
  fi
  [ -f "$serialport_source" ] || { echo "Qt Serial Port's source is not at $serialport_source (set Q50_QTSERIALPORT_SOURCE)" >&2; exit 1; }
  local started=$SECONDS
  echo "Building Qt $QT_VERSION for MinGW-w64 into $cache (about 75 minutes on two cores)"
  fetch_debian_source qt6-base "qt6-base_$QT_VERSION*.orig.tar.xz"
  fetch_debian_source sqlite3 "sqlite3_$SQLITE_VERSION.orig.tar.xz"
  rm -rf "$prefix" "$cache/work"
  mkdir -p "$cache/work"
  local work=$cache/work
  tar -C "$work" -xJf "$cache/src/"qt6-base_$QT_VERSION*.orig.tar.xz
  tar -C "$work" -xJf "$cache/src/sqlite3_$SQLITE_VERSION.orig.tar.xz"
  tar -C "$work" -xJf "$serialport_source"

  # SQLite's single-file form, made from its source tree with the host's compiler and tclsh.
  local sqlite_dir
  sqlite_dir=$(find "$work" -maxdepth 1 -name 'sqlite3*' -type d | head -n 1)
  (cd "$sqlite_dir" && ./configure > configure.log 2>&1 && make sqlite3.c > make.log 2>&1) ||
    { tail -n 30 "$sqlite_dir"/*.log; exit 1; }
  fix_qt_source "$work/qtbase-everywhere-src-$QT_VERSION"
  mkdir -p "$work/qtbase-everywhere-src-$QT_VERSION/src/3rdparty/sqlite"
  cp "$sqlite_dir/sqlite3.c" "$sqlite_dir/sqlite3.h" "$work/qtbase-everywhere-src-$QT_VERSION/src/3rdparty/sqlite/"

  local host=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
  cmake -S "$work/qtbase-everywhere-src-$QT_VERSION" -B "$work/build-qtbase" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-qt.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${host[@]}" "${qt_options[@]}" > "$work/qtbase.configure.log" 2>&1 ||
    { tail -n 60 "$work/qtbase.configure.log"; exit 1; }
  cmake --build "$work/build-qtbase" -j"$(nproc)"
  cmake --install "$work/build-qtbase" > /dev/null

  cmake -S "$work/qtserialport-everywhere-src-$QT_VERSION" -B "$work/build-serialport" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-qt.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "${host[@]}" \
    > "$work/serialport.configure.log" 2>&1 || { tail -n 60 "$work/serialport.configure.log"; exit 1; }
  cmake --build "$work/build-serialport" -j"$(nproc)"
  cmake --install "$work/build-serialport" > /dev/null

  # Qt's LGPL text and where its source comes from travel with the programs.
  cp "$work/qtbase-everywhere-src-$QT_VERSION/LICENSES/LGPL-3.0-only.txt" "$prefix/" 2>/dev/null ||
    cp "$work/qtbase-everywhere-src-$QT_VERSION/"LICENSE.LGPL3 "$prefix/LGPL-3.0-only.txt"
  cp "$work/qtbase-everywhere-src-$QT_VERSION/LICENSES/GPL-3.0-only.txt" "$prefix/" 2>/dev/null || true
  echo "$(($SECONDS - started))" > "$prefix/.q50-build-seconds"
  rm -rf "$work"
  qt_stamp > "$prefix/.q50-complete"
  echo "Qt $QT_VERSION for MinGW-w64 built in $(( (SECONDS - started) / 60 )) min: $prefix"
}

# The window and q50ctl for Windows, against the cached Qt.
build_tool() {
  local launcher=()
  if command -v ccache > /dev/null; then
    export CCACHE_BASEDIR=$repo
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-qt.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DQ50_BUILD_TESTS=OFF -DQ50_BUILD_BENCH=OFF "${launcher[@]}" \
    > build-windows.cmake.log 2>&1 || { cat build-windows.cmake.log; exit 1; }
  cmake --build build-windows -j"$(nproc)" --target q50-update-tool q50ctl
}

# The portable folder: the programs, the Qt DLLs and plug-ins they load (the windows draw with
# Qt's built-in Fusion style and read only PNG, which Qt Gui holds), the compiler's runtime,
# an empty lib folder that says what goes in it, the icon and the licences.
lay_out() {
  version=$(sed -n 's/^project(q50_update_tool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  name=q50-update-tool-$version-win64
  dist=build-windows/dist
  folder=$dist/$name
  rm -rf "$dist"
  mkdir -p "$folder/platforms" "$folder/sqldrivers" "$folder/lib"
  cp build-windows/q50-update-tool.exe build-windows/q50ctl.exe "$folder/"
  for module in Core Gui Widgets Network Sql SerialPort; do
    cp "$prefix/bin/Qt6$module.dll" "$folder/"
  done
  cp "$prefix/plugins/platforms/qwindows.dll" "$folder/platforms/"
  cp "$prefix/plugins/sqldrivers/qsqlite.dll" "$folder/sqldrivers/"
  local gcc_dir=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
  cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$folder/"
  x86_64-w64-mingw32-strip "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll
  cp build-windows/src/icon/q50.ico "$folder/q50-update-tool.ico"
  cp packaging/windows/lib-README.txt "$folder/lib/README.txt"
  cp packaging/windows/README.txt "$folder/README.txt"
  mkdir -p "$folder/licences"
  cp LICENSE "$folder/licences/LICENSE.txt"
  cp "$prefix/LGPL-3.0-only.txt" "$prefix/GPL-3.0-only.txt" "$folder/licences/"
  sed -e "s/@QT_VERSION@/$QT_VERSION/g" -e "s/@SQLITE_VERSION@/$SQLITE_VERSION/g" \
    packaging/windows/QT-SOURCE.txt > "$folder/licences/QT-SOURCE.txt"
  # Windows' own line ends for the texts a user opens in Notepad.
  sed -i 's/$/\r/' "$folder/README.txt" "$folder/lib/README.txt" "$folder/licences/QT-SOURCE.txt"

  (cd "$dist" && rm -f "$name.zip" && zip -qr -9 "$name.zip" "$name")
  makensis -V2 -DVERSION="$version" -DSOURCE="$PWD/$folder" -DOUTFILE="$PWD/$dist/$name-setup.exe" \
    packaging/windows/installer.nsi
  echo "Windows tool: $dist/$name.zip ($(du -h "$dist/$name.zip" | cut -f1)), $dist/$name-setup.exe ($(du -h "$dist/$name-setup.exe" | cut -f1))"
}

case "${1:-all}" in
  check) qt_complete ;;
  qt) build_qt ;;
  all)
    build_qt
    build_tool
    lay_out
    ;;
  *) echo "usage: $0 [all|qt|check]" >&2; exit 2 ;;
esac
