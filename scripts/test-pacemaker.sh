#!/usr/bin/env bash
# The cluster API on Pacemaker: installs Pacemaker (no daemon started by the packages), builds
# the pacemaker preset and runs its tests against throwaway clusters (CTest label pacemaker).
# The clusters are started and stopped by CTest fixtures; a trap stops any left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
. scripts/packages.sh

install_packages build test cluster

# Our clusters only (never another suite's): whatever a run before left, and this run's.
cleanup() {
    for c in ysolo yduo yst ylw yle; do bash scripts/pacemaker-cluster.sh stop "$c" >/dev/null 2>&1 || true; done
    bash scripts/pacemaker-cluster.sh lan stop ylife >/dev/null 2>&1 || true
}
cleanup
trap cleanup EXIT

echo "== pacemaker: configure and build"
cmake --preset pacemaker >/dev/null
cmake --build --preset pacemaker -j "$JOBS"
echo "== pacemaker: the state table and CIB text checks (no cluster)"
ctest --test-dir build/pacemaker -L unit -R '^pcmk_unit$' --output-on-failure
echo "== pacemaker: tests against real clusters"
ctest --preset pacemaker -j 4
