#!/usr/bin/env bash
# End to end on real clusters: ocf:yondra:RemoteGroup in cluster A drives group app in
# cluster B. ocf-tester first, then the lifecycle; every step is checked against both
# clusters' state within a bound. Needs root.
#   e2e.sh BUILD_DIR API_LIBRARY
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(readlink -f "$1")
API=$(readlink -f "$2")
. "$ROOT/platform/ocf/two-clusters.sh"

failures=0
step() { echo; echo "== $*"; }
check() { wait_for "$@" || failures=$((failures + 1)); }
at() { # a|b RSC NODE|stopped: Started on the node (not starting), or Stopped
  local s want="Started $3"
  s=$(tc_state "$1" "$2")
  [ "$3" = stopped ] && want=Stopped
  [[ "$s" == "$want" || "$s" == "$want "* ]]
}
op_is() { [ "$(tc_op "$1" "$2" "$3")" = "$4" ]; }
op_not() { local v; v=$(tc_op "$1" "$2" "$3"); [ -n "$v" ] && [ "$v" != "$4" ]; }
reason_has() { tc_op "$1" "$2" exit-reason | grep -q -- "$3"; }
log_has() { grep -q -- "$1" "$(tc_log_a)"; }
no_constraints_in_b() { ! inb cibadmin -Q -o constraints 2>/dev/null | grep -q '<rsc_location'; }
b_untouched() { at b app1 nodeb && at b app2 nodeb && [ "$(b_starts)" = "$starts_before" ]; }
b_starts() { inb cibadmin -Q -o status 2>/dev/null | grep -o 'operation_key="app[12]_st[a-z]*_0"[^>]*call-id="[0-9]*"' | sort; }

work=$(mktemp -d)
cleanup() {
  echo "== cleanup (cluster logs kept in $BUILD/ocf-e2e-{a,b}.log)"
  cp "$TC_BASE/$TC_A/nodea/log/pacemaker.log" "$BUILD/ocf-e2e-a.log" 2>/dev/null
  cp "$TC_BASE/$TC_B/nodeb/log/pacemaker.log" "$BUILD/ocf-e2e-b.log" 2>/dev/null
  tc_stop
  bash "$ROOT/platform/ocf/install.sh" --remove
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

bash "$ROOT/platform/ocf/install.sh" "$BUILD" "$API" || exit 1
# The module Pacemaker loads is the one every other test loads.
cmp "$BUILD/bin/libyondra.so" /usr/lib/yondra/libyondra.so || exit 1
tc_start "$work" || exit 1

step "ocf-tester against ocf:yondra:RemoteGroup (resource tester in A, group app in B)"
if ina ocf-tester -n tester $(printf -- '-o %s ' IpAddress="$TC_B_ADDR" Port="$TC_PORT" \
    Username="$TC_USER" Password="$(tc_encode "$TC_PASS")" GroupName=app HRXSysName=nodeb \
    ControlMode=OnOff OfflineWaitTime=30) /usr/lib/ocf/resource.d/yondra/RemoteGroup; then
  echo "ok: ocf-tester passed"
else
  echo "FAIL: ocf-tester"; failures=$((failures + 1))
fi
check 30 "app offline in B after ocf-tester" at b app1 stopped

step "start web: app online on the named node"
tc_role a web Started
check 60 "appdr started in A" at a appdr nodea
check 5 "app1 online on nodeb" at b app1 nodeb
check 5 "app2 online on nodeb" at b app2 nodeb

step "stop web: app offline"
tc_role a web Stopped
check 60 "appdr stopped in A" at a appdr stopped
check 5 "app1 offline in B" at b app1 stopped
check 5 "app2 offline in B" at b app2 stopped

step "start web with HRXSysName ANY"
tc_param appdr HRXSysName ANY
tc_role a web Started
check 60 "appdr started in A" at a appdr nodea
check 5 "app1 online in B" at b app1 nodeb
check 5 "app2 online in B" at b app2 nodeb
check 20 "A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0

step "a member of app fails in B (ReturnIntOffline RemoteFaulted)"
touch "$TC_BASE/$TC_B/faults/app2"
check 40 "A's monitor answers degraded" op_is appdr appdr_monitor_5000 rc-code 190
check 5 "degraded names RemoteFaulted" reason_has appdr appdr_monitor_5000 RemoteFaulted
tc_param appdr ReturnIntOffline
check 30 "the policy change is reloaded, not restarted" \
  log_has "Result of reload-agent operation for appdr on nodea: ok"
check 40 "without the policy, A's monitor answers a failure" op_is appdr appdr_monitor_5000 rc-code 7
check 5 "B's group was not restarted by A" at b app1 nodeb
rm -f "$TC_BASE/$TC_B/faults/app2"
inb crm_resource --cleanup -r app2 >/dev/null 2>&1
check 40 "app2 online again in B" at b app2 nodeb
# This node reported offline: it keeps doing so until the failure is cleared here.
tc_param appdr ReturnIntOffline RemoteFaulted
ina crm_resource --cleanup -r appdr >/dev/null 2>&1
check 30 "after the cleanup in A, A's monitor answers running again" \
  op_is appdr appdr_monitor_5000 rc-code 0

step "B dropped by nftables"
check 20 "A's monitor answers running before the cut" op_is appdr appdr_monitor_5000 rc-code 0
starts_before=$(b_starts)
tc_partition
check 40 "A's monitor fails within its timeout" op_not appdr appdr_monitor_5000 rc-code 0
check 5 "the failure says why" reason_has appdr appdr_monitor_5000 .
tc_heal
check 40 "after the heal the next monitor reads B again" op_not appdr appdr_monitor_5000 rc-code 1
check 5 "app was not touched in B" b_untouched
# The failed monitor left a fail count; cleared as an administrator would.
ina crm_resource --cleanup -r appdr >/dev/null 2>&1
check 30 "after the cleanup in A, A's monitor answers running" \
  op_is appdr appdr_monitor_5000 rc-code 0

step "wrong password: start fails and the log says why"
tc_role a web Stopped
check 60 "appdr stopped in A" at a appdr stopped
check 20 "app offline in B" at b app1 stopped
tc_param appdr Password "$(tc_encode not-the-password)"
tc_role a web Started
check 60 "start of appdr fails" op_is appdr appdr_start_0 rc-code 1
check 5 "exit reason: did not come online" reason_has appdr appdr_start_0 "did not come online"
check 5 "A's log: the agent's error" log_has "RemoteGroup(appdr)\[[0-9]*\]: ERROR: \["
check 5 "A's log: the login was refused" log_has "ERROR: .*refused the login"
check 5 "app stays offline in B" at b app1 stopped
tc_role a web Stopped
tc_param appdr Password "$(tc_encode "$TC_PASS")"
ina crm_resource --cleanup -r appdr >/dev/null 2>&1
check 30 "appdr stopped and clean" at a appdr stopped

step "MonitorOnly: A follows B and sends nothing"
tc_param appdr ControlMode MonitorOnly
inb crm_resource --clear -r app >/dev/null 2>&1
tc_role b app Started
check 40 "B runs app by itself" at b app2 nodeb
tc_role a web Started
check 60 "appdr started in A, following B" at a appdr nodea
tc_role a web Stopped
check 60 "appdr stopped in A" at a appdr stopped
check 5 "app still online in B" at b app1 nodeb
check 5 "A made no constraint in B" no_constraints_in_b
check 5 "B's target-role is still its own" \
  sh -c "bash '$TC_SCRIPT' exec $TC_B -- crm_resource -r app --meta -g target-role 2>/dev/null | grep -qx Started"

step "web removed from A's configuration while running: appdr stopped, then closed"
tc_param appdr ControlMode OnOff
tc_role a web Started
check 60 "appdr started in A" at a appdr nodea
check 5 "registered for change reports" test -e "$TC_STATE/framework/appdr.registrations"
# The whole group: a group may not be left empty.
ina cibadmin --delete -o resources --xml-text '<group id="web"/>' >/dev/null 2>&1
check 60 "app offline in B" at b app1 stopped
check 10 "closed: no registrations left" test ! -e "$TC_STATE/framework/appdr.registrations"
check 5 "closed: no open record left" test ! -e "$TC_STATE/framework/appdr.open"

echo
if [ "$failures" -eq 0 ]; then
  echo "end-to-end: all steps passed"
  exit 0
fi
echo "end-to-end: $failures check(s) failed; A's log: $(tc_log_a)"
tail -n 40 "$(tc_log_a)" | grep -i 'appdr\|RemoteGroup' | tail -n 20
exit 1
