#!/usr/bin/env bash
# Debian 13 (Pacemaker 3.0) and both versions together: builds the pacemaker preset in a
# Debian 13 root made from the package archive and runs the cluster API's and the OCF suites
# there against clusters of that root's own Pacemaker, then builds and tries the Linux packages
# there as on this machine (scripts/test-packages.sh, with 13's lintian, pcs and crmsh and
# Depends from 13's libraries); then the mixed rows (tests/ocf/mixed.sh)
# both ways between a cluster of this machine's Pacemaker and one of the root's, each driven by
# its own build. The root is kept for the next run (YONDRA_ROOTS, default
# /var/tmp/yondra-roots); each run clones this repository's HEAD into it afresh.
#
#   test-debian13.sh [prepare|suites|mixed]    default: all three in turn
#
# prepare makes the root and installs what its suites use (downloads, little CPU); suites runs
# them in the root, on clusters of its own, so it may run beside this machine's; mixed needs
# this machine's build (build/pacemaker, from scripts/test-ocf.sh) and the root's.
set -euo pipefail
cd "$(dirname "$0")/.."
roots=${YONDRA_ROOTS:-/var/tmp/yondra-roots}
root=$roots/trixie
mkdir -p "$roots"
step=${1:-all}

prepare() {
  echo "== debian 13: the root in $root and its packages"
  bash scripts/fresh-root.sh --suite trixie "$root" bash -c \
      '. scripts/packages.sh && install_packages build test cluster'
}

# The Windows ZIP is the same cross build as on this machine, tried there already.
suites() {
  echo "== debian 13: the pacemaker and ocf suites and the packages in $root"
  bash scripts/fresh-root.sh --suite trixie "$root" bash -c \
      'bash scripts/test-pacemaker.sh && bash scripts/test-ocf.sh &&
       bash scripts/test-packages.sh --linux-only'
}

mixed() {
  local here=build/pacemaker there=$root/src/build/pacemaker
  [ -f "$here/pacemaker/libhrxapi_mt.so" ] ||
    { echo "no build in $here: run scripts/test-ocf.sh first" >&2; exit 1; }
  echo "== mixed: local $(pkg-config --modversion pacemaker) (this machine) -> remote cluster in the Debian 13 root"
  bash tests/ocf/mixed.sh "$here" "$here/pacemaker/libhrxapi_mt.so" --b-root "$root"
  echo "== mixed: local cluster in the Debian 13 root -> remote $(pkg-config --modversion pacemaker) (this machine)"
  bash tests/ocf/mixed.sh "$there" "$there/pacemaker/libhrxapi_mt.so" --a-root "$root"
}

case $step in
  all) prepare; suites; mixed ;;
  prepare|suites|mixed) "$step" ;;
  *) echo "usage: test-debian13.sh [prepare|suites|mixed]" >&2; exit 2 ;;
esac
