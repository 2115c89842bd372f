#!/usr/bin/env bash
# The agent against a remote cluster that presents a certificate and requires one
# (tests/ocf/x509.sh): B on Debian unstable's Pacemaker (certificates on the remote CIB came
# with 3.0.1; Debian 13 has 3.0.0), A on a cluster of each version the agent supports, each
# driven by its own build: this machine's (build/pacemaker, from scripts/test-ocf.sh) and the
# Debian 13 root's (left there by test-debian13.sh suites). The roots are kept for the next run
# (YONDRA_ROOTS, default /var/tmp/yondra-roots).
#
#   test-x509.sh [prepare|rows]    default: both in turn
#
# prepare makes the unstable root and installs the cluster packages there (downloads, little
# CPU); rows runs on clusters in a state folder of its own (PCMK_CLUSTER_DIR with -x509 added),
# so that it may run beside the mixed rows.
set -euo pipefail
cd "$(dirname "$0")/.."
roots=${YONDRA_ROOTS:-/var/tmp/yondra-roots}
sid=$roots/sid
trixie=$roots/trixie
mkdir -p "$roots"
step=${1:-all}

prepare() {
  echo "== x509: the unstable root in $sid and its cluster packages"
  bash scripts/fresh-root.sh --suite sid "$sid" bash -c \
      '. scripts/packages.sh && install_packages cluster'
}

rows() {
  local here=build/pacemaker there=$trixie/src/build/pacemaker rc=0
  export PCMK_CLUSTER_DIR=${PCMK_CLUSTER_DIR:-/tmp/yondra-pcmk}-x509
  [ -f "$here/pacemaker/libhrxapi_mt.so" ] ||
    { echo "no build in $here: run scripts/test-ocf.sh first" >&2; exit 1; }
  [ -f "$there/pacemaker/libhrxapi_mt.so" ] ||
    { echo "no build in $there: run scripts/test-debian13.sh suites first" >&2; exit 1; }
  echo "== x509: local $(pkg-config --modversion pacemaker) (this machine) -> remote cluster with certificates in $sid"
  bash tests/ocf/x509.sh "$here" "$here/pacemaker/libhrxapi_mt.so" --b-root "$sid" || rc=1
  echo "== x509: local cluster in the Debian 13 root -> remote cluster with certificates in $sid"
  bash tests/ocf/x509.sh "$there" "$there/pacemaker/libhrxapi_mt.so" --a-root "$trixie" \
      --b-root "$sid" || rc=1
  return $rc
}

case $step in
  all) prepare; rows ;;
  prepare|rows) "$step" ;;
  *) echo "usage: test-x509.sh [prepare|rows]" >&2; exit 2 ;;
esac
