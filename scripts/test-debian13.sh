#!/usr/bin/env bash
# Debian 13 (Pacemaker 3.0): builds the pacemaker preset in a Debian 13 root made from the
# package archive and runs the cluster API's and the OCF suites there against clusters of that
# root's own Pacemaker. The root is kept for the next run (YONDRA_ROOTS, default
# /var/tmp/yondra-roots); each run clones this repository's HEAD into it afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
roots=${YONDRA_ROOTS:-/var/tmp/yondra-roots}
mkdir -p "$roots"
echo "== debian 13: root $roots/trixie"
exec bash scripts/fresh-root.sh --suite trixie "$roots/trixie" bash -c \
    'bash scripts/test-pacemaker.sh && bash scripts/test-ocf.sh'
