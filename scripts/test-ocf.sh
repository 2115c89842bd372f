#!/usr/bin/env bash
# The framework on OCF against real clusters: installs Pacemaker and the checker, builds the
# pacemaker preset with the end-to-end test, and runs the tests labelled ocf (ocf-tester and
# the two-cluster lifecycle). Needs root; every daemon it starts is stopped by PID.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
BUILD=build/ocf-pacemaker

. scripts/packages.sh
# The packages would start their daemons; nothing may run until a test starts it.
need=()
for p in pacemaker pacemaker-cli-utils pacemaker-dev corosync resource-agents; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  made_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  ensure_packages "${need[@]}" || { [ $made_policy = 1 ] && rm -f /usr/sbin/policy-rc.d; exit 1; }
  [ $made_policy = 1 ] && rm -f /usr/sbin/policy-rc.d
fi
ensure_packages cmake ninja-build g++ libgtest-dev googletest libxml2-utils nftables openssl \
  iproute2 util-linux pkg-config

echo "== ocf: configure and build ($BUILD)"
cmake --preset pacemaker -B "$BUILD" -DYONDRA_OCF_E2E=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
echo "== ocf: tests"
ctest --test-dir "$BUILD" -L '^ocf' --output-on-failure
