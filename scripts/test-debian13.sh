#!/usr/bin/env bash
# Debian 13 (Pacemaker 3.0) and both versions together: builds the pacemaker preset in a
# Debian 13 root made from the package archive and runs the cluster API's and the OCF suites
# there against clusters of that root's own Pacemaker; then the mixed rows (tests/ocf/mixed.sh)
# both ways between a cluster of this machine's Pacemaker and one of the root's, each driven by
# its own build. The root is kept for the next run (YONDRA_ROOTS, default
# /var/tmp/yondra-roots); each run clones this repository's HEAD into it afresh. Run after
# scripts/test-ocf.sh, whose build (build/pacemaker) drives the rows from this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
roots=${YONDRA_ROOTS:-/var/tmp/yondra-roots}
root=$roots/trixie
mkdir -p "$roots"
echo "== debian 13: the pacemaker and ocf suites in $root"
bash scripts/fresh-root.sh --suite trixie "$root" bash -c \
    'bash scripts/test-pacemaker.sh && bash scripts/test-ocf.sh'

here=build/pacemaker
there=$root/src/build/pacemaker
[ -f "$here/pacemaker/libhrxapi_mt.so" ] || { echo "no build in $here: run scripts/test-ocf.sh first" >&2; exit 1; }
echo "== mixed: local $(pkg-config --modversion pacemaker) (this machine) -> remote cluster in the Debian 13 root"
bash tests/ocf/mixed.sh "$here" "$here/pacemaker/libhrxapi_mt.so" --b-root "$root"
echo "== mixed: local cluster in the Debian 13 root -> remote $(pkg-config --modversion pacemaker) (this machine)"
bash tests/ocf/mixed.sh "$there" "$there/pacemaker/libhrxapi_mt.so" --a-root "$root"
