#!/usr/bin/env bash
# The test command. First installs every package that any step below uses (one list, in
# scripts/packages.sh), so that no test is configured while a tool it needs is still missing.
# Then: dev, asan and windows (tests under wine) built with all their tests run; the benchmark
# suite built; the stress test under ThreadSanitizer; the packages built and tried; the cluster
# API on Pacemaker and the agent as an OCF resource against real throwaway clusters, on this
# machine's Debian 12 and in a Debian 13 root, and from each against a remote cluster with
# certificates; each fuzz target for a bounded time under ASan/UBSan. What mostly waits (a
# root's download, clusters that settle and time out) runs beside what computes; its output
# follows once it ended.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-$(nproc)}

. scripts/packages.sh
install_packages build test windows cluster roots

run_preset() {
  echo "== $1: configure and build"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$JOBS"
  echo "== $1: tests"
  ctest --preset "$1" -j "$JOBS"
}

# A step beside the others, in a process group of its own: its output goes to a file, shown
# when the step is joined. Should this script end first, the group is told to stop (its
# scripts stop what they started on their way out) and is waited for.
side_logs=$(mktemp -d)
side_pids=()
stop_sides() {
  local p
  for p in "${side_pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
  for p in "${side_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$side_logs"
}
trap stop_sides EXIT
beside() { # NAME COMMAND...
  local name=$1
  shift
  setsid "$@" >"$side_logs/$name.log" 2>&1 &
  side_pids+=($!)
  echo $! >"$side_logs/$name.pid"
}
join() { # NAME: its output, and its status as ours
  local rc=0 pid p rest=()
  pid=$(cat "$side_logs/$1.pid")
  wait "$pid" || rc=$?
  for p in "${side_pids[@]}"; do [ "$p" = "$pid" ] || rest+=("$p"); done
  side_pids=("${rest[@]}")
  cat "$side_logs/$1.log"
  [ $rc = 0 ] || { echo "== $1 failed ($rc)" >&2; exit $rc; }
}

# The Debian 13 root and the unstable one (a remote cluster with certificates) are mostly
# downloads and unpacking: made while this machine builds.
beside debian13-root bash scripts/test-debian13.sh prepare
beside x509-root bash scripts/test-x509.sh prepare

run_preset dev
run_preset asan

# The benchmark suite is built here; its timed run is scripts/bench.sh.
echo "== bench: configure and build"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS"

# A wine prefix of our own, made once before tests start in parallel.
export WINEPREFIX=${WINEPREFIX:-${HOME:-/root}/.wine-yondra}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== preparing wine prefix $WINEPREFIX"
  cmake/wine-run.sh wineboot --init >/dev/null 2>&1 || true
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  WINEPREFIX="$WINEPREFIX" "$server" -w || true
fi
run_preset windows

# Only the stress test runs under ThreadSanitizer; the rest of the suite runs above.
echo "== tsan: configure and build the stress test"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS" --target test_stress
echo "== tsan: stress test"
ctest --preset tsan

bash scripts/test-packages.sh

# The same suites as below, built and run on Debian 13 (Pacemaker 3.0) in its root, on clusters
# of its own, beside this machine's: both spend most of their time waiting on clusters.
join debian13-root
beside debian13-suites bash scripts/test-debian13.sh suites

# The cluster API on Pacemaker against real clusters.
bash scripts/test-pacemaker.sh

# The agent as ocf:yondra:RemoteGroup: ocf-tester and two real clusters end to end.
bash scripts/test-ocf.sh

join debian13-suites
join x509-root
# A local cluster of each version against a remote one with certificates, beside the mixed
# rows (clusters of its own state folder).
beside x509-rows bash scripts/test-x509.sh rows
# A cluster of each version, both ways.
bash scripts/test-debian13.sh mixed
join x509-rows

echo "== fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
fuzz_failed=0
for target in build/fuzz/bin/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  echo "== fuzz: $name for ${FUZZ_SECONDS}s"
  if ! "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 "$corpus" \
        >"build/fuzz/$name.log" 2>&1; then
    echo "FAIL: $name" >&2
    tail -n 60 "build/fuzz/$name.log" >&2
    fuzz_failed=1
  fi
  rm -rf "$corpus"
done
if [ "$fuzz_failed" -ne 0 ]; then
  exit 1
fi
echo "== all builds and tests passed"
