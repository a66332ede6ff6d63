#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1); the rest are cmake options.
# BUILD_TARGETS="a b" builds only those targets (and what they need).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# A compiler cache, where installed, makes rebuilds of unchanged files (another clone, another
# build folder, the next CI run) nearly free; paths are taken relative to the tree so that clones
# in other folders share it.
launcher=()
if command -v ccache > /dev/null; then
  export CCACHE_BASEDIR=$PWD
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" "$@" > "$dir.cmake.log" 2>&1 || { cat "$dir.cmake.log"; exit 1; }
targets=()
[ -n "${BUILD_TARGETS:-}" ] && targets=(--target $BUILD_TARGETS)
CCACHE_BASEDIR=$PWD cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
