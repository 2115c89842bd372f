#!/usr/bin/env bash
# Re-makes the performance figures: builds the bench preset (Release, the module and the
# benchmark program) and the allocation test (dev preset), runs the timed suite with its
# floors, ratios and call counts, then the agent's heap allocation count per entry point.
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=monitor).
# BENCH_BUILD / DEV_BUILD choose other build folders.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
BENCH_BUILD=${BENCH_BUILD:-build/bench}
DEV_BUILD=${DEV_BUILD:-build/dev}

. scripts/packages.sh
install_packages build test

echo "== bench: configure and build ($BENCH_BUILD)"
cmake --preset bench -B "$BENCH_BUILD" >/dev/null
cmake --build "$BENCH_BUILD" -j "$JOBS" --target yondra-bench

echo "== allocation count: configure and build ($DEV_BUILD)"
cmake --preset dev -B "$DEV_BUILD" >/dev/null
cmake --build "$DEV_BUILD" -j "$JOBS" --target test_allocations

echo "== timed run"
status=0
"$BENCH_BUILD/bin/yondra-bench" --benchmark_repetitions=10 --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  "$@" || status=$?

echo
echo "== heap allocations made by the agent's own code, per entry-point call"
"$DEV_BUILD/bin/test_allocations" | grep -E '^allocations |^\[  (PASSED|FAILED)' || status=1
exit "$status"
