#!/usr/bin/env bash
# The framework on OCF against real clusters: installs Pacemaker and the checker, builds the
# pacemaker preset with the end-to-end test, and runs the tests labelled ocf (ocf-tester and
# the two-cluster lifecycle). Needs root; every daemon it starts is stopped by PID.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
# The preset's own folder: the cluster API's tests have just built it.
BUILD=${OCF_BUILD:-build/pacemaker}

. scripts/packages.sh
install_packages build test cluster

echo "== ocf: configure and build ($BUILD)"
cmake --preset pacemaker -B "$BUILD" -DYONDRA_OCF_E2E=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
echo "== ocf: tests"
ctest --test-dir "$BUILD" -L '^ocf' --output-on-failure
