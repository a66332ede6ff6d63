#!/usr/bin/env bash
# Instructions per received byte of the assembler, counted by callgrind (stable where timings
# are not). Usage: rx_instructions.sh BENCH_EXECUTABLE [TIMES [BOUND]]   Exit 77 when valgrind is
# missing; exit 1 when BOUND is given and the figure is above it.
set -euo pipefail
bench=$1
times=${2:-4}
bound=${3:-}
command -v valgrind >/dev/null || { echo "valgrind not installed: skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
summary=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" --toggle-collect=rxFeedStream \
          "$bench" --once "$times" 2>"$out/valgrind.log")
bytes=$(sed -n 's/^bytes \([0-9]*\).*/\1/p' <<<"$summary")
instructions=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p; s/^summary: *\([0-9]*\).*/\1/p' "$out/cg.out" | tail -1)
[ -n "$bytes" ] && [ -n "$instructions" ] || { cat "$out/valgrind.log"; exit 1; }
awk -v i="$instructions" -v b="$bytes" -v bound="$bound" \
    'BEGIN { printf "receive assembler: %d instructions for %d bytes = %.1f instructions a byte\n", i, b, i / b;
             if (bound != "" && i / b > bound) { printf "above the bound of %s\n", bound; exit 1 } }'
