#!/usr/bin/env bash
# The two-cluster lifecycle on real Pacemaker clusters: web in cluster A holds appdr
# (ocf:yondra:RemoteGroup), which drives group app in cluster B. Prints a timeline with both
# clusters' state (crm_mon) after each step. Starts and stops everything itself; needs root.
# The build is installed privately, as the end-to-end test installs it (tc_install: mounted
# inside A only), so an installed package and the host's /var/lib/yondra are never touched.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${OCF_BUILD:-build/pacemaker}
JOBS=${JOBS:-$(nproc)}

. scripts/packages.sh
install_packages build test cluster >/dev/null || exit 1
echo "== building the pacemaker preset ($BUILD)"
cmake --preset pacemaker -B "$BUILD" >/dev/null || exit 1
cmake --build "$BUILD" -j "$JOBS" >/dev/null || exit 1

. scripts/ocf-two-clusters.sh
work=$(mktemp -d)
# Pacemaker runs some agent actions (meta-data) as another user: the install must be readable.
chmod 755 "$work"
cleanup() {
  echo
  echo "== stopping both clusters"
  tc_stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

tc_install "$BUILD" "$BUILD/pacemaker/libhrxapi_mt.so" "$work/install" || exit 1
echo "== starting cluster B (group app) and cluster A (group web with appdr)"
tc_start "$work" 2>/dev/null || exit 1
t0=$SECONDS

show() { # TITLE
  echo
  echo "t=$((SECONDS - t0))s $1"
  echo "  A (local):"
  tc_mon a | grep -v '^ *$' | sed 's/^/  /'
  echo "  B (remote):"
  tc_mon b | grep -v '^ *$' | sed 's/^/  /'
}
state_is() { [[ "$(tc_state "$1" "$2")" == "$3"* ]]; }
until_state() { # a|b RSC PREFIX SECONDS
  local end=$((SECONDS + $4))
  until state_is "$1" "$2" "$3"; do
    [ $SECONDS -ge $end ] && { echo "  (still not $3 after $4 s)"; return 1; }
    sleep 1
  done
}
until_op() { # RSC OPKEY RC SECONDS
  local end=$((SECONDS + $4))
  until [ "$(tc_op "$1" "$2" rc-code)" = "$3" ]; do
    [ $SECONDS -ge $end ] && { echo "  (no result $3 after $4 s)"; return 1; }
    sleep 1
  done
}

show "both clusters up, web and app stopped"

echo; echo "# start web in A: appdr brings app online on nodeb"
tc_role a web Started
until_state a appdr "Started nodea" 60
until_state b app2 "Started nodeb" 10
show "web online in A, app online in B"

echo; echo "# a member of app fails in B: appdr reports degraded (RemoteFaulted), no recovery"
touch "$TC_BASE/$TC_B/faults/app2"
until_op appdr appdr_monitor_5000 190 40
show "app2 failed in B; A's monitor: $(tc_op appdr appdr_monitor_5000 exit-reason)"
rm -f "$TC_BASE/$TC_B/faults/app2"
inb crm_resource --cleanup -r app2 >/dev/null 2>&1
until_state b app2 "Started nodeb" 40
# The degraded answers left a failure record in A; the administrator clears it.
ina crm_resource --cleanup -r appdr >/dev/null 2>&1
until_state a appdr "Started nodea" 60
until_op appdr appdr_monitor_5000 0 30
show "app2 repaired in B, failure cleared in A; A's monitor answers running again"

echo; echo "# the link to B goes down (nftables drops B's address inside A)"
tc_partition
until_op appdr appdr_monitor_5000 190 40
show "A's monitor answers degraded: $(tc_op appdr appdr_monitor_5000 exit-reason); nothing stopped, app untouched in B"
tc_heal
# Degraded needs no recovery and leaves no fail count: the next monitor reads B again.
until_op appdr appdr_monitor_5000 0 40
show "link back; A's monitor answers running, nothing to clean up"

echo; echo "# stop web in A: appdr takes app offline"
tc_role a web Stopped
until_state a appdr Stopped 60
until_state b app1 Stopped 10
show "web and app offline"
