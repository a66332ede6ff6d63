#!/usr/bin/env bash
# Installs what is missing, then builds and tests in stages, in order:
#   format   -            clang-format over every C++ file, with the repository's style file
#   normal   build/       the whole suite
#   package  build/       the .deb built, unpacked and checked with its validators
#   asan     build-asan/  the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     build-tsan/  the discovery and threading tests with ThreadSanitizer
#   fuzz     build-fuzz/  each fuzz target over its regressions, then for a bounded time
#   windows  build-mingw/ the Qt-free libraries and their unit tests, cross-built for Windows with
#                         MinGW-w64 and run under Wine
# The first failing stage ends the run with a non-zero exit; a summary with each stage's time is
# printed either way. Q50_QUICK=1 runs the format, normal and package stages only. Arguments are
# passed to every ctest run.
#
# Every test run happens inside a network namespace of its own with only loopback, so nothing a
# test starts can reach the real network; tests that need a LAN make their own namespaces
# inside it and delete them.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

summary=()
stage=""
stage_start=0
on_exit() {
    local rc=$?
    # Also at the end: a test a sanitizer ended in the last stage leaves nothing behind the run.
    declare -F sweep_namespaces > /dev/null && sweep_namespaces
    [ -n "$stage" ] && summary+=("$(printf '%-7s %6ss  FAILED (exit %s)' "$stage" $(($(date +%s) - stage_start)) "$rc")")
    echo
    echo "=== Summary"
    printf '%s\n' "${summary[@]}"
    [ "$rc" -eq 0 ] && echo "All stages passed." || echo "FAILED in stage $stage."
}
trap on_exit EXIT

begin() {
    stage=$1
    stage_start=$(date +%s)
    echo
    echo "=== Stage $stage: $2"
}
# The stage's result line: its time and the last summary line of its ctest runs.
finish() {
    local result
    result=$(grep -h -E 'tests passed|tests failed' "$@" | tail -n 1 || true)
    summary+=("$(printf '%-7s %6ss  %s' "$stage" $(($(date +%s) - stage_start)) "$result")")
    stage=""
}

# ctest in a loopback-only namespace: run_ctest BUILD_DIR LOG [VAR=VALUE...] -- [ctest arguments]
run_ctest() {
    local dir=$1 log=$2
    shift 2
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do vars+=("$1"); shift; done
    shift
    $SUDO unshare --net bash -c '
        set -eo pipefail
        ip link set lo up
        log=$1; shift
        env "$@" 2>&1 | tee "$log"
    ' netns "$log" QT_QPA_PLATFORM=offscreen "${vars[@]}" ctest --test-dir "$dir" --output-on-failure "$@"
}

scripts/install-deps.sh

# A test process that died abnormally (a sanitizer halting it, a kill) never deleted the
# namespaces its LAN fixture or delaying wire made; their names carry its pid. Those whose process
# is gone go now, and again when the run ends.
sweep_namespaces() {
    local name pid
    for name in $($SUDO ip netns list 2>/dev/null | awk '{print $1}'); do
        # Netns's (q50t/q50m PIDxN) and the delaying wire's (q50wt/q50wm PIDwN).
        [[ $name =~ ^q50[tm]([0-9]+)x[0-9]+(b[0-9]+)?$ || $name =~ ^q50w[tm]([0-9]+)w[0-9]+$ ]] || continue
        pid=${BASH_REMATCH[1]}
        [ -e "/proc/$pid" ] && continue
        echo "Removing the network namespace $name left by process $pid"
        $SUDO ip netns del "$name" || true
    done
}
sweep_namespaces

begin format "clang-format over the tree, with the repository's own style file"
# Every C++ file as the style file lays it out: a reader sees one style, a diff only real changes.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
summary+=("$(printf '%-7s %6ss  %s files formatted' "$stage" $(($(date +%s) - stage_start)) "$(git ls-files '*.cpp' '*.h' | wc -l)")")
stage=""

begin normal "build and the whole suite"
scripts/build.sh build
# The package test runs once, in the package stage below, with its validators required.
run_ctest build build/ctest.log -- -j2 -LE package "$@"
finish build/ctest.log

# ---- package stage: the .deb with its validators, after the normal stage that built it ----
begin package "the .deb: built, unpacked and checked; lintian, desktop-file-validate, appstreamcli"
# The package test of the suite again, with the validators required rather than used when present.
run_ctest build build/ctest-package.log Q50_PACKAGE_LINT=1 -- -R '^package\.deb$' "$@"
finish build/ctest-package.log
# ---- end of the package stage ----

[ "${Q50_QUICK:-0}" = 1 ] && exit 0

begin asan "AddressSanitizer and UndefinedBehaviorSanitizer, the whole suite"
# Benchmarks are left out: their bounds are about the release build's speed, not its memory; so
# are the build-rule and package checks, which run cmake, cpack and dpkg rather than our code.
# The sanitizer builds are optimised as their manuals advise (-O1) with line tables only: reports
# keep their file and line, and the builds take about half the time of -O2 with full debug info.
SANITIZER_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
scripts/build.sh build-asan -DQ50_SANITIZE=address,undefined -DQ50_BUILD_BENCH=OFF "${SANITIZER_FLAGS[@]}"
run_ctest build-asan build-asan/ctest.log \
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 -- -j2 -LE "bench|package|build" "$@"
finish build-asan/ctest.log

begin tsan "ThreadSanitizer, discovery and threading tests"
# The tests of our own threads. The whole-tool tests stay out: Debian's Qt is not built with
# ThreadSanitizer, so the mutex around Qt's posted-event list is invisible to it and every event
# posted from a worker thread, and Qt's own pooled threads, would be reported.
# They are the tests labelled `threads` (tests/CMakeLists.txt); only their executables are built,
# with the tool and the simulator they start.
BUILD_TARGETS="q50_unit_threads_tests q50_unit_qt_threads_tests q50_e2e_threads_tests" scripts/build.sh build-tsan -DQ50_SANITIZE=thread "${SANITIZER_FLAGS[@]}"
run_ctest build-tsan build-tsan/ctest.log TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp -- -j2 \
    -L threads "$@"
finish build-tsan/ctest.log

begin fuzz "libFuzzer targets: regressions, then ${Q50_FUZZ_SECONDS:-60} s each"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DQ50_FUZZ=ON -DQ50_FUZZ_SECONDS="${Q50_FUZZ_SECONDS:-60}"
run_ctest build-fuzz build-fuzz/ctest-regressions.log -- -L fuzz -R regressions "$@"
# One target a core: each fuzzer is a single thread.
run_ctest build-fuzz build-fuzz/ctest.log -- -j2 -L fuzz -R bounded "$@"
finish build-fuzz/ctest-regressions.log build-fuzz/ctest.log

begin windows "MinGW-w64: the Qt-free libraries' unit tests, then the window and q50ctl, under Wine"
# Any compile error or failing case fails the stage. The Wine prefix is a scratch folder of the
# build, made on the first run (about half a minute) and kept for the next.
scripts/install-deps.sh windows
BUILD_TYPE=Release scripts/build.sh build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DQ50_CORE_ONLY=ON
mkdir -p build-mingw/wine
run_ctest build-mingw build-mingw/ctest.log WINEPREFIX="$PWD/build-mingw/wine" WINEDEBUG=-all -- "$@"
# Wine's server outlives the last test by a few seconds; the stage ends with it.
WINEPREFIX="$PWD/build-mingw/wine" /usr/lib/wine/wineserver -w 2> /dev/null || true
core=$(grep -h -E 'tests passed|tests failed' build-mingw/ctest.log | tail -n 1)
# The window and q50ctl for Windows need Qt built for MinGW-w64, which takes long (about 75
# minutes on two cores): it is kept in a cache outside the checkout, and built here only when
# asked (Q50_BUILD_QT=1).
if scripts/build-windows.sh check || [ "${Q50_BUILD_QT:-0}" = 1 ]; then
    scripts/build-windows.sh
    version=$(sed -n 's/^project(q50_update_tool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    # The simulator and its sample images, from the normal stage's build (made here if missing).
    BUILD_TARGETS="q50-mixer-sim q50_sample_firmware" scripts/build.sh build > /dev/null
    $SUDO unshare --net bash tests/windows/wine-tool.sh "build-windows/dist/q50-update-tool-$version-win64" \
        "build-windows/dist/q50-update-tool-$version-win64-setup.exe" build/q50-mixer-sim build/demo/lib \
        2>&1 | tee build-windows/wine-tool.log
    tool=$(grep -h -E 'tests passed|tests failed' build-windows/wine-tool.log | tail -n 1)
    summary+=("$(printf '%-7s %6ss  Qt-free: %s; the Windows tool under Wine: %s' "$stage" $(($(date +%s) - stage_start)) "$core" "$tool")")
else
    echo "The Windows window and q50ctl were NOT built or tested: Qt for MinGW-w64 is not in its cache"
    echo "(${Q50_QT_MINGW_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/q50/qt-6.4.2-mingw64}). Build it once with"
    echo "  scripts/build-windows.sh qt      (about 75 minutes on two cores)"
    echo "or run the tests with Q50_BUILD_QT=1 to build it in this stage."
    summary+=("$(printf '%-7s %6ss  Qt-free: %s; the Windows tool SKIPPED (no Qt for MinGW-w64: scripts/build-windows.sh qt)' "$stage" $(($(date +%s) - stage_start)) "$core")")
fi
stage=""
