#!/usr/bin/env bash
# One cluster of each Pacemaker version on one LAN: ocf:yondra:RemoteGroup in A drives group
# app in B, where A and B run different versions (A's or B's nodes on a Debian root of their
# own). The rows: probes with app stopped (7) and running (0), an OnOff start (0, app runs in
# B), a stop (0, app stopped in B), and a cut link (190, nothing stopped, healed by itself).
# Needs root. Prints one line per row for the version matrix and exits non-zero on a failure.
#   mixed.sh BUILD_DIR API_LIBRARY [--a-root DIR] [--b-root DIR]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(readlink -f "$1")
API=$(readlink -f "$2")
shift 2
while [ $# -gt 0 ]; do
  case "$1" in
  --a-root) TC_A_ROOT=$(readlink -f "$2"); shift 2 ;;
  --b-root) TC_B_ROOT=$(readlink -f "$2"); shift 2 ;;
  *) echo "mixed.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
. "$ROOT/scripts/ocf-two-clusters.sh"

failures=0
check() { wait_for "$@" || failures=$((failures + 1)); }
at() { # a|b RSC NODE|stopped
  local s want="Started $3"
  s=$(tc_state "$1" "$2")
  [ "$3" = stopped ] && want=Stopped
  [[ "$s" == "$want" || "$s" == "$want "* ]]
}
op_is() { [ "$(tc_op "$1" "$2" "$3")" = "$4" ]; }
b_app_stopped() { at b app1 stopped && at b app2 stopped; }
b_app_running() { at b app1 nodeb && at b app2 nodeb; }
b_starts() { inb cibadmin -Q -o status 2>/dev/null | grep -o 'operation_key="app[12]_start_0"[^>]*call-id="[0-9]*"' | sort; }
b_untouched() { [ "$(b_starts)" = "$starts_before" ]; }
reason_starts() { tc_op appdr appdr_monitor_5000 exit-reason | grep -q "^$1"; }
version_of() { "in$1" sh -c 'pacemakerd --version | head -n1' 2>/dev/null | awk '{ print $2 }'; }
matrix=()
row() { # DESCRIPTION WHAT-A-ANSWERED: one line of the matrix, ok or FAIL by the checks since
  local mark=ok
  [ "$failures" -gt "$row_failures" ] && mark=FAIL
  matrix+=("$(printf '%-44s %-5s %s' "$1" "$mark" "$2")")
  row_failures=$failures
}

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  cp "$TC_BASE/$TC_A/nodea/log/pacemaker.log" "$BUILD/ocf-mixed-a.log" 2>/dev/null
  cp "$TC_BASE/$TC_B/nodeb/log/pacemaker.log" "$BUILD/ocf-mixed-b.log" 2>/dev/null
  tc_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

tc_install "$BUILD" "$API" "$work/install" || exit 1
tc_start "$work" || exit 1
va=$(version_of a)
vb=$(version_of b)
echo "== A (local) on Pacemaker $va, B (remote) on Pacemaker $vb"
[ -n "$va" ] && [ -n "$vb" ] && [ "$va" != "$vb" ] || { echo "FAIL: not two versions"; exit 1; }
row_failures=0

check 60 "probe with app stopped in B: 7" op_is appdr appdr_monitor_0 rc-code 7
row "probe, remote group stopped" "$(tc_op appdr appdr_monitor_0 rc-code)"

tc_role a web Started
check 60 "OnOff start: appdr started in A" at a appdr nodea
check 30 "app runs on nodeb in B" b_app_running
check 30 "A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0
row "OnOff start, app runs in B" "start $(tc_op appdr appdr_start_0 rc-code), monitor $(tc_op appdr appdr_monitor_5000 rc-code)"

# A probe as the executor runs one (interval 0) while web runs here: a refresh would wipe the
# whole group's history, and with it the local group's state the answer depends on.
probe_rc=$(ina env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin OCF_ROOT=/usr/lib/ocf \
  OCF_RESOURCE_INSTANCE=appdr OCF_RESKEY_CRM_meta_timeout=20000 OCF_RESKEY_CRM_meta_interval=0 \
  OCF_RESKEY_CRM_meta_on_node=nodea OCF_RESKEY_IpAddress="$TC_B_ADDR" OCF_RESKEY_Port="$TC_PORT" \
  OCF_RESKEY_Username="$TC_USER" OCF_RESKEY_Password="$(tc_encode "$TC_PASS")" \
  OCF_RESKEY_GroupName=app OCF_RESKEY_HRXSysName=nodeb OCF_RESKEY_ControlMode=OnOff \
  OCF_RESKEY_OfflineWaitTime=30 OCF_RESKEY_ReturnIntOffline=RemoteFaulted \
  sh -c '/usr/lib/ocf/resource.d/yondra/RemoteGroup monitor >/dev/null 2>&1; echo $?')
check 1 "probe with app running in B: 0" test "$probe_rc" = 0
check 1 "appdr still started" at a appdr nodea
row "probe, remote group running" "$probe_rc"

starts_before=$(b_starts)
tc_partition
check 40 "a cut link: A's monitor answers degraded" op_is appdr appdr_monitor_5000 rc-code 190
check 1 "with the cause first" reason_starts "remote cluster $TC_B_ADDR:$TC_PORT"
cut_reason=$(tc_op appdr appdr_monitor_5000 exit-reason)
check 1 "appdr not stopped" at a appdr nodea
tc_heal
check 40 "healed: A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0
check 1 "app never restarted in B" b_untouched
row "cut link, then healed" "190 ($cut_reason), then $(tc_op appdr appdr_monitor_5000 rc-code)"

tc_role a web Stopped
check 60 "stop: appdr stopped in A" at a appdr stopped
check 30 "app stopped in B" b_app_stopped
row "stop, app stopped in B" "stop $(tc_op appdr appdr_stop_0 rc-code)"

echo
echo "== matrix: A $va -> B $vb"
printf '   %s\n' "${matrix[@]}"
echo "mixed: $([ $failures = 0 ] && echo passed || echo "$failures failed")"
[ "$failures" = 0 ]
