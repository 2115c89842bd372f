#!/usr/bin/env bash
# Re-makes the performance figures: builds the bench preset (Release, the module and the
# benchmark program) and the allocation test (dev preset), runs the timed suite with its
# floors, ratios and call counts, then the agent's heap allocation count per entry point.
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=monitor).
# BENCH_BUILD / DEV_BUILD choose other build folders.
# A run without extra arguments writes its figures as Markdown to docs/bench-results.md
# (BENCH_RESULTS names another file); a filtered run would leave holes in it, so it does not.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
BENCH_BUILD=${BENCH_BUILD:-build/bench}
DEV_BUILD=${DEV_BUILD:-build/dev}
REPETITIONS=10
MIN_TIME=0.1
RESULTS=
if [ $# -eq 0 ] || [ -n "${BENCH_RESULTS:-}" ]; then
  RESULTS=${BENCH_RESULTS:-docs/bench-results.md}
fi

. scripts/packages.sh
install_packages build test

echo "== bench: configure and build ($BENCH_BUILD)"
cmake --preset bench -B "$BENCH_BUILD" >/dev/null
cmake --build "$BENCH_BUILD" -j "$JOBS" --target yondra-bench

echo "== allocation count: configure and build ($DEV_BUILD)"
cmake --preset dev -B "$DEV_BUILD" >/dev/null
cmake --build "$DEV_BUILD" -j "$JOBS" --target test_allocations

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== timed run"
status=0
"$BENCH_BUILD/bin/yondra-bench" --benchmark_repetitions=$REPETITIONS \
  --benchmark_min_time=$MIN_TIME \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/runs.csv" --benchmark_out_format=csv \
  "$@" | tee "$work/summary.txt" || status=$?

echo
echo "== heap allocations made by the agent's own code, per entry-point call"
"$DEV_BUILD/bin/test_allocations" >"$work/allocations.txt" || status=1
grep -E '^allocations |^\[  (PASSED|FAILED)' "$work/allocations.txt" || status=1

[ -n "$RESULTS" ] || exit "$status"

# The program's summary table: "case call fs api ratio steady|prepared each time".
summary_rows() {
  awk '/^case +call ns/ { on = 1; next } /^\(prepared cases/ { on = 0 }
       on && NF >= 6 { repeat = $6; for (i = 7; i <= NF; i++) repeat = repeat " " $i
                       printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, repeat }' \
    "$work/summary.txt"
}
# Medians of CPU time per iteration, from the CSV the benchmark library writes.
medians() { # PREFIX
  awk -F, -v p="$1" '$1 ~ "^\"" p ".*_median\"$" {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      printf "| `%s` | %.1f |\n", name, $4 }' "$work/runs.csv"
}
pause=$(sed -n 's/^(prepared cases: the paused prepare.s own cost, \([0-9.]*\) ns.*/\1/p' \
  "$work/summary.txt")

mkdir -p "$(dirname "$RESULTS")"
{
  echo "# Agent cost on the stand-ins"
  echo
  echo "Written by \`scripts/bench.sh\` ($(date -u +%Y-%m-%d), $(nproc) CPUs; Release build; each"
  echo "benchmark $REPETITIONS repetitions of at least $MIN_TIME s, interleaved at random; medians of CPU"
  echo "time per call in ns). Ratio: call / (file-system floor + API floor). Cases prepared each"
  echo "time have the paused prepare's own cost (${pause:-?} ns in this run) taken off every figure."
  echo
  echo "| case | call | fs floor | API floor | ratio | repetitions |"
  echo "|---|---|---|---|---|---|"
  summary_rows
  echo
  echo "## Checks"
  echo
  sed -n 's/^check: /- /p' "$work/summary.txt"
  echo
  echo "## Argument lookups and the password decoder"
  echo
  echo "\`cursor\`: the call's argument cursor; \`lookup\`: \`get_attribute_value\`; the number is the"
  echo "length of the argument list, the wanted attribute last."
  echo
  echo "| benchmark | CPU ns |"
  echo "|---|---|"
  { medians 'cursor/'; medians 'lookup/'; } | sort -t/ -k1,1 -k2,2 -k3,3n
  medians 'password/'
  echo
  echo "## Calls per entry point"
  echo
  echo "| case | file-system calls | cluster API calls |"
  echo "|---|---|---|"
  awk '/^case +file-system calls/ { on = 1; next } on && NF == 0 { on = 0 }
       on { split($0, half, " [|] "); n = split(half[1], f, " ")
            fs = f[2]; for (i = 3; i <= n; i++) fs = fs " " f[i]
            printf "| %s | %s | %s |\n", f[1], fs, half[2] }' "$work/summary.txt"
  echo
  echo "## Heap allocations by the agent's own code"
  echo
  echo "Second call of each case, from \`test_allocations\` (dev build)."
  echo
  echo "| case | allocations |"
  echo "|---|---|"
  awk '$1 == "allocations" { printf "| %s | %s |\n", $2, $3 }' "$work/allocations.txt"
} >"$RESULTS"
echo "== written to $RESULTS"
exit "$status"
