#!/usr/bin/env bash
# The cluster API on Pacemaker: installs Pacemaker (no daemon started by the packages), builds
# the pacemaker preset and runs its tests against throwaway clusters (CTest label pacemaker).
# The clusters are started and stopped by CTest fixtures; a trap stops any left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
. scripts/packages.sh

need=()
for p in pacemaker pacemaker-cli-utils pacemaker-dev corosync pkg-config nftables openssl \
         util-linux iproute2 nlohmann-json3-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    # No init system here: keep the packages from starting their daemons.
    had_policy=0
    [ -e /usr/sbin/policy-rc.d ] && had_policy=1
    [ $had_policy = 1 ] || printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    ensure_packages "${need[@]}" || { [ $had_policy = 1 ] || rm -f /usr/sbin/policy-rc.d; exit 1; }
    [ $had_policy = 1 ] || rm -f /usr/sbin/policy-rc.d
fi

# Our clusters only (never another suite's): whatever a run before left, and this run's.
cleanup() {
    for c in ysolo yduo ylw yle; do bash scripts/pacemaker-cluster.sh stop "$c" >/dev/null 2>&1 || true; done
    bash scripts/pacemaker-cluster.sh lan stop ylife >/dev/null 2>&1 || true
}
cleanup
trap cleanup EXIT

echo "== pacemaker: configure and build"
cmake --preset pacemaker >/dev/null
cmake --build --preset pacemaker -j "$JOBS"
echo "== pacemaker: tests against real clusters"
ctest --preset pacemaker -j 4
