#!/usr/bin/env bash
# The tool's lib folder holds the user's real firmware images: building the sample images, a
# clean and a second build must leave every file placed there byte for byte as it was, while the
# sample images appear in the demo's own lib folder.
# A scratch build tree of this source (tests and benchmarks off) builds only the sample-image
# target, so the check costs one small compile instead of a whole build.
# usage: lib_folder_untouched.sh SOURCE_DIR GENERATOR
set -euo pipefail
src=$1 generator=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build

names=(MB0126001505 KB0122001505 DA0120001505 DB0120001505)
mkdir -p "$build/lib" "$scratch/placed"
for n in "${names[@]}"; do
  head -c 4099 /dev/urandom > "$build/lib/$n"
done
printf '[App-config]\nName=placed by the user\n' > "$build/lib/Ver.ini"
cp -p "$build/lib/"* "$scratch/placed/"

fail() { echo "FAIL: $*" >&2; exit 1; }
unchanged() {
  local when=$1 f
  for f in "$scratch/placed/"*; do
    cmp -s "$f" "$build/lib/$(basename "$f")" || fail "$when changed or removed lib/$(basename "$f")"
  done
  [ "$(ls "$build/lib" | wc -l)" -eq "$(ls "$scratch/placed" | wc -l)" ] || fail "$when added files to lib/: $(ls "$build/lib")"
}
build_samples() {
  cmake --build "$build" --target q50_sample_firmware > "$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "build"; }
}

cmake -S "$src" -B "$build" -G "$generator" -DQ50_BUILD_TESTS=OFF -DQ50_BUILD_BENCH=OFF \
  > "$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure"; }
unchanged "configuring"
build_samples
unchanged "building the sample images"
for n in "${names[@]}"; do
  [ -s "$build/demo/lib/$n" ] || fail "no sample image demo/lib/$n"
  head -c 16 "$build/demo/lib/$n" | grep -q "Q50 SAMPLE IMAGE" || fail "demo/lib/$n is not a sample image"
done
cmake --build "$build" --target clean > "$scratch/clean.log" 2>&1 || { cat "$scratch/clean.log"; fail "clean"; }
unchanged "clean"
build_samples
unchanged "building again after a clean"
echo "lib folder untouched by build, clean and rebuild; sample images in demo/lib"
