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
# CPU); rows runs on clusters in state folders of its own (PCMK_CLUSTER_DIR with -x509 and
# -x509-13 added), so that it may run beside the mixed rows.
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

# Both at once, each on clusters in a state folder of its own: they mostly wait on clusters.
rows() {
  local here=build/pacemaker there=$trixie/src/build/pacemaker rc=0 out p_here p_there
  local base=${PCMK_CLUSTER_DIR:-/tmp/yondra-pcmk}
  [ -f "$here/pacemaker/libhrxapi_mt.so" ] ||
    { echo "no build in $here: run scripts/test-ocf.sh first" >&2; exit 1; }
  [ -f "$there/pacemaker/libhrxapi_mt.so" ] ||
    { echo "no build in $there: run scripts/test-debian13.sh suites first" >&2; exit 1; }
  # The root is shared by the trees of this machine: its build must be of this very commit.
  [ "$(git -C "$trixie/src" rev-parse HEAD 2>/dev/null)" = "$(git rev-parse HEAD)" ] ||
    { echo "the build in $there is of another commit: run test-debian13.sh suites first" >&2
      exit 1; }
  out=$(mktemp -d)
  PCMK_CLUSTER_DIR=$base-x509 bash tests/ocf/x509.sh "$here" "$here/pacemaker/libhrxapi_mt.so" \
      --b-root "$sid" >"$out/here" 2>&1 &
  p_here=$!
  PCMK_CLUSTER_DIR=$base-x509-13 bash tests/ocf/x509.sh "$there" \
      "$there/pacemaker/libhrxapi_mt.so" --a-root "$trixie" --b-root "$sid" >"$out/there" 2>&1 &
  p_there=$!
  # Told to stop, each stops its clusters on its way out: waited for.
  trap 'kill -TERM $p_here $p_there 2>/dev/null; wait; rm -rf "$out"; exit 1' INT TERM
  wait $p_here || rc=1
  wait $p_there || rc=1
  trap - INT TERM
  echo "== x509: local $(pkg-config --modversion pacemaker) (this machine) -> remote cluster" \
      "with certificates in $sid"
  cat "$out/here"
  echo "== x509: local cluster in the Debian 13 root -> remote cluster with certificates in $sid"
  cat "$out/there"
  rm -rf "$out"
  return $rc
}

case $step in
  all) prepare; rows ;;
  prepare|rows) "$step" ;;
  *) echo "usage: test-x509.sh [prepare|rows]" >&2; exit 2 ;;
esac
