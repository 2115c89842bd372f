#!/usr/bin/env bash
# End to end on real clusters: ocf:yondra:RemoteGroup in cluster A drives group app in
# cluster B. ocf-tester first, then the lifecycle; every step is checked against both
# clusters' state within a bound. Needs root.
#   e2e.sh BUILD_DIR API_LIBRARY
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(readlink -f "$1")
API=$(readlink -f "$2")
. "$ROOT/scripts/ocf-two-clusters.sh"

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
# Pacemaker's own words, in either version's case (2.1: "ok", 3.0: "OK").
log_has() { grep -qi -- "$1" "$(tc_log_a)"; }
no_constraints_in_b() { ! inb cibadmin -Q -o constraints 2>/dev/null | grep -q '<rsc_location'; }
b_untouched() { at b app1 nodeb && at b app2 nodeb && [ "$(b_starts)" = "$starts_before" ]; }
b_starts() { inb cibadmin -Q -o status 2>/dev/null | grep -o 'operation_key="app[12]_st[a-z]*_0"[^>]*call-id="[0-9]*"' | sort; }

# A block of commands from a page as a shell runs it: the indented lines from the one that
# begins with PREFIX to the next blank line, without their indent and trailing comments.
doc_block() { # PAGE PREFIX
  awk -v p="    $2" 'index($0, p) == 1 { on = 1 } on && /^ *$/ { exit } on { print }' "$ROOT/$1" |
    sed 's/^    //; s/  *# .*$//'
}
# appdr as a CIB holds it, ids aside: its group, parameters, target-role and the three
# operations the pages configure.
appdr_shape() { # CIB-FILE
  local x="//primitive[@id='appdr']" n
  xmllint --xpath "string(//group[primitive/@id='appdr']/@id)" "$1"; echo
  for n in $(xmllint --xpath "$x/instance_attributes/nvpair/@name" "$1" 2>/dev/null |
    sed 's/ name="\([^"]*\)"/\1 /g'); do
    echo "param $n=$(xmllint --xpath "string($x/instance_attributes/nvpair[@name='$n']/@value)" "$1")"
  done | sort
  echo "target-role $(xmllint --xpath "string($x/meta_attributes/nvpair[@name='target-role']/@value)" "$1")"
  for n in start stop monitor; do
    echo "op $n $(xmllint --xpath "concat(string($x/operations/op[@name='$n']/@interval), ' ',
      string($x/operations/op[@name='$n']/@timeout), ' ', string($x/operations/op[@name='$n']/@on-fail))" "$1")"
  done | sed 's/^\(op [a-z]*\) 0s /\1 0 /' # pcs writes a start's interval as 0s
}
same_appdr() { # CIB-FILE CIB-FILE
  diff <(appdr_shape "$1") <(appdr_shape "$2") >"$work/appdr.diff" && return 0
  cat "$work/appdr.diff"; return 1
}
# What crm_mon -A shows of appdr's remote group beside the node.
shown_a() { ina crm_mon -1 -A 2>/dev/null | grep -Eq "yondra-appdr-remote[[:space:]]*:[[:space:]]*$1"; }
b_log() { echo "$TC_BASE/$TC_B/nodeb/log/pacemaker.log"; }
# Logins B logged, one per channel, as 2.1 words them or 3.0 does; and those PAM refused.
b_logins() { grep -cE '\(cib_remote_auth\).*Login:|Remote connection accepted for authenticated user|Access for remote user .* denied' "$(b_log)"; }
b_failed_logins() { grep -cE '\(cib_remote_auth\).*PAM auth failed|Access for remote user .* denied' "$(b_log)"; }
# Runs the agent in A as the executor does, with the resource's parameters and the changes
# given; the exit reason lands in $work/reason. Returns the agent's exit code.
agent_in_a() { # ACTION [NAME=VALUE...]
  local action=$1 rc
  shift
  ina env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin OCF_ROOT=/usr/lib/ocf \
    OCF_RESOURCE_INSTANCE=appdr OCF_RESKEY_CRM_meta_timeout=20000 \
    OCF_RESKEY_IpAddress="$TC_B_ADDR" OCF_RESKEY_Port="$TC_PORT" OCF_RESKEY_Username="$TC_USER" \
    OCF_RESKEY_Password="$(tc_encode "$TC_PASS")" OCF_RESKEY_GroupName=app \
    OCF_RESKEY_HRXSysName=nodeb OCF_RESKEY_ControlMode=OnOff OCF_RESKEY_OfflineWaitTime=30 \
    "$@" /usr/lib/ocf/resource.d/yondra/RemoteGroup "$action" 2>"$work/agent.err" >/dev/null
  rc=$?
  sed -n 's/^ocf-exit-reason://p' "$work/agent.err" >"$work/reason"
  echo "   agent $action -> $rc: $(cat "$work/reason")"
  return $rc
}
row() { echo; echo "-- row: $*"; }
expect_rc() { # WANT DESCRIPTION ACTION [NAME=VALUE...]
  local want=$1 what=$2 rc
  shift 2
  agent_in_a "$@"; rc=$?
  if [ "$rc" = "$want" ]; then echo "ok: $what"; else echo "FAIL: $what (rc $rc, want $want)"; failures=$((failures + 1)); fi
}
reason_file_has() { grep -q -- "$1" "$work/reason"; }
b_app_stopped() { at b app1 stopped && at b app2 stopped; }

work=$(mktemp -d)
# The installed agent lies in it: ocf-tester runs its meta-data as nobody.
chmod 755 "$work"
cleanup() {
  echo "== cleanup (cluster logs kept in $BUILD/ocf-e2e-{a,b}.log)"
  cp "$TC_BASE/$TC_A/nodea/log/pacemaker.log" "$BUILD/ocf-e2e-a.log" 2>/dev/null
  cp "$TC_BASE/$TC_B/nodeb/log/pacemaker.log" "$BUILD/ocf-e2e-b.log" 2>/dev/null
  tc_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

tc_install "$BUILD" "$API" "$work/install" || exit 1
# The module Pacemaker loads is the one every other test loads.
cmp "$BUILD/bin/libyondra.so" "$work/install/lib/libyondra.so" || exit 1
tc_start "$work" || exit 1
check 1 "A runs this build's agent" \
  sh -c "[ \"\$(bash '$TC_SCRIPT' exec $TC_A -- readlink -f /usr/lib/ocf/resource.d/yondra/RemoteGroup)\" = '$work/install/lib/yondra-ocf' ]"

step "the agent's user in B holds only its ACL role (pcs acl), and every later step works within it"
as_agent_user() {
  ina env CIB_server="$TC_B_ADDR" CIB_port="$TC_PORT" CIB_user="$TC_USER" CIB_passwd="$TC_PASS" \
    CIB_encrypted=true "$@" >/dev/null 2>&1
}
refused_to_agent_user() { ! as_agent_user "$@"; }
check 1 "pcs acl shows the role of the agent's user" \
  sh -c "bash '$TC_SCRIPT' exec $TC_B -- pcs acl | grep -q 'Roles: yondra-app'"
check 5 "the agent's user reads B's CIB" as_agent_user cibadmin -Q -o nodes
check 5 "the agent's user may not write a member's meta attribute" \
  refused_to_agent_user crm_resource -r app1 --meta -p is-managed -v false
check 5 "the agent's user may not make a constraint of its own id" refused_to_agent_user \
  cibadmin --create -o constraints --xml-text '<rsc_location id="admin-x" rsc="app" node="nodeb" score="1"/>'


# A stop during a cut and a start after the heal (from a cluster where appdr never failed).
stop_then_heal() {
  row "B unreachable during stop: the stop answers within its timeout and says why"
  # First, while no failure is on record (a node that reported offline before answers offline
  # without asking B, and a failed start bans the resource from the node until a cleanup).
  tc_role a web Started
  check 60 "appdr started in A" at a appdr nodea
  check 30 "A's monitor answers running before the cut" op_is appdr appdr_monitor_5000 rc-code 0
  sleep 3 # the transitions of the cleanup settle
  stop_call=$(tc_op appdr appdr_stop_0 call-id)
  echo "   last stop before the cut: call ${stop_call:-none}"
  # tc_op passes over a stop still in flight: only an answer counts.
  stop_answered() { local c; c=$(tc_op appdr appdr_stop_0 call-id); [ -n "$c" ] && [ "$c" != "$stop_call" ]; }
  tc_partition
  started=$SECONDS
  tc_role a web Stopped
  check 75 "the stop answers" stop_answered
  check 1 "it failed" op_is appdr appdr_stop_0 rc-code 1
  check 1 "within its timeout (60 s)" test $((SECONDS - started)) -le 62
  check 5 "it failed and says why: no answer" reason_has appdr appdr_stop_0 "no answer"
  check 1 "not through the watchdog" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- cibadmin -Q -o status 2>/dev/null | grep -q 'ran out of time'"
  check 5 "app was not touched in B" at b app2 nodeb
  tc_heal
  healed=$SECONDS
  ina crm_resource --cleanup -r appdr >/dev/null 2>&1
  tc_role a web Started
  # The holder's session gave its streams up during the cut (nothing they held is sent later):
  # the start signs on afresh.
  check 120 "after the heal and a cleanup appdr runs again" at a appdr nodea
  echo "   it runs $((SECONDS - healed)) s after the heal"
  tc_role a web Stopped
  check 60 "and stops" at a appdr stopped
  check 30 "app offline in B" b_app_stopped
}

# E2E_ONLY=stop-heal runs only that row.
if [ "${E2E_ONLY:-}" = stop-heal ]; then
  stop_then_heal
  echo
  [ "$failures" -eq 0 ] && { echo "end-to-end (stop and heal): all steps passed"; exit 0; }
  echo "end-to-end (stop and heal): $failures check(s) failed; A's log: $(tc_log_a)"
  exit 1
fi
# E2E_ONLY=admin runs only the administrator's procedures (tests/ocf/e2e_admin.sh).
. "$ROOT/tests/ocf/e2e_admin.sh"
if [ "${E2E_ONLY:-}" = admin ]; then
  admin_rows
  echo
  [ "$failures" -eq 0 ] && { echo "end-to-end (admin rows): all steps passed"; exit 0; }
  echo "end-to-end (admin rows): $failures check(s) failed; A's log: $(tc_log_a)"
  exit 1
fi

# E2E_ONLY_OUTAGE=1 runs only the link-outage rows (for work on them).
if [ -z "${E2E_ONLY_OUTAGE:-}" ]; then
step "ocf-tester against ocf:yondra:RemoteGroup (resource tester in A, group app in B)"
# As docs/pacemaker.md sets it up: tester disabled in a group beside a running member. The stock DTD
# predates OCF 1.1, so its meta-data check is the one failure allowed (reloadable,
# reload-agent); every action must pass.
ina ocf-tester -n tester $(printf -- '-o %s ' IpAddress="$TC_B_ADDR" Port="$TC_PORT" \
    Username="$TC_USER" Password="$(tc_encode "$TC_PASS")" GroupName=app HRXSysName=nodeb \
    ControlMode=OnOff OfflineWaitTime=30) /usr/lib/ocf/resource.d/yondra/RemoteGroup \
    >"$work/ocf-tester.out" 2>&1
cat "$work/ocf-tester.out"
if grep -q 'passed all tests' "$work/ocf-tester.out" ||
   { [ "$(grep -c '^\* rc=' "$work/ocf-tester.out")" = 1 ] &&
     grep -q '^\* rc=.*does not conform to ra-api-1.dtd' "$work/ocf-tester.out" &&
     grep -q 'failed 1 tests' "$work/ocf-tester.out"; }; then
  echo "ok: ocf-tester passed every action"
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
# The cluster API names every library it needs: nothing is left to bind at a first call.
expect_rc 0 "a monitor that binds every symbol as it loads (LD_BIND_NOW=1) answers running" \
  monitor OCF_RESKEY_HRXSysName=ANY LD_BIND_NOW=1

step "a member of app fails in B (ReturnIntOffline RemoteFaulted)"
touch "$TC_BASE/$TC_B/faults/app2"
check 40 "A's monitor answers degraded" op_is appdr appdr_monitor_5000 rc-code 190
check 5 "degraded names RemoteFaulted" reason_has appdr appdr_monitor_5000 RemoteFaulted
# HRXSysName ANY: the state over all of B's nodes, no node named.
check 5 "crm_mon -A shows the remote group faulted" shown_a '[A-Z|]*FAULTED[A-Z|]*$'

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

step "administrators' table: each row checked in both clusters"
tc_role a web Stopped
check 60 "appdr stopped in A before the table" at a appdr stopped
check 20 "app offline in B before the table" b_app_stopped

# E2E_SKIP_STOP_THEN_HEAL=1 leaves out the next row (for work on the rows after it: it takes a
# minute and a half).
if [ -z "${E2E_SKIP_STOP_THEN_HEAL:-}" ]; then
stop_then_heal
else
echo "   (row left out: E2E_SKIP_STOP_THEN_HEAL)"
fi

row "pcs on Debian: describe and create in a group without --force"
check 30 "pcs resource describe ocf:yondra:RemoteGroup" \
  sh -c "bash '$TC_SCRIPT' exec $TC_A -- pcs resource describe ocf:yondra:RemoteGroup >'$work/pcs.out' 2>&1"
ina cibadmin -Q >"$work/pcs-cib.xml" 2>/dev/null
check 30 "pcs -f CIB resource create ... --group G" \
  ina pcs -f "$work/pcs-cib.xml" resource create appdr2 ocf:yondra:RemoteGroup IpAddress=192.0.2.10 \
    Port=14141 Username=yondra Password="$(tc_encode "$TC_PASS")" GroupName=app HRXSysName=nodeb \
    ControlMode=OnOff OfflineWaitTime=30 ReturnIntOffline=RemoteFaulted \
    op stop timeout=120s on-fail=block --group web2
check 5 "the file holds the new primitive in its group" \
  grep -q '<group id="web2">' "$work/pcs-cib.xml"

row "crmsh on Debian: ra info, and configure primitive and group on a copy of the CIB"
check 30 "crm ra info ocf:yondra:RemoteGroup" \
  sh -c "bash '$TC_SCRIPT' exec $TC_A -- crm ra info ocf:yondra:RemoteGroup 2>&1 | grep -q 'Group in a remote cluster'"
ina cibadmin -Q >"$work/crm-cib.xml" 2>/dev/null
check 30 "crm configure primitive ... (CIB_file)" \
  ina env CIB_file="$work/crm-cib.xml" crm configure primitive appdr3 ocf:yondra:RemoteGroup \
    params IpAddress=192.0.2.10 Port=14141 Username=yondra Password=lrm:// GroupName=app \
    HRXSysName=nodeb ControlMode=OnOff OfflineWaitTime=30 ReturnIntOffline=RemoteFaulted \
    op start timeout=120s op stop timeout=120s on-fail=block \
    op monitor interval=30s timeout=30s meta target-role=Stopped
check 30 "crm configure group" ina env CIB_file="$work/crm-cib.xml" crm configure group web3 appdr3
check 5 "the file holds the new primitive in its group" \
  sh -c "grep -q '<group id=\"web3\">' '$work/crm-cib.xml' && grep -q 'id=\"appdr3\"' '$work/crm-cib.xml'"

row "Port 70020, a Password that does not decode: validate-all 6, stop 0, no remote login"
logins_before=$(b_logins)
expect_rc 6 "validate-all refuses Port 70020" validate-all OCF_RESKEY_Port=70020
check 1 "the reason names the port" reason_file_has 'Port "70020"'
clear=not-encoded-Secret7
expect_rc 6 "validate-all refuses a clear password" validate-all OCF_RESKEY_Password="$clear"
check 1 "the reason names the attribute, never the value" \
  sh -c "grep -q 'Password does not decode' '$work/reason' && ! grep -q -- '$clear' '$work/reason'"
expect_rc 0 "stop of that configuration answers 0" stop OCF_RESKEY_Password="$clear"
tc_param appdr Password "$clear"
ina crm_resource --refresh -r appdr >/dev/null 2>&1
check 30 "Pacemaker's probe answers 6" op_is appdr appdr_monitor_0 rc-code 6
check 5 "not one login in B" test "$(b_logins)" = "$logins_before"
check 5 "app untouched (stopped) in B" b_app_stopped
tc_param appdr Password "$(tc_encode "$TC_PASS")"
ina crm_resource --refresh -r appdr >/dev/null 2>&1
check 30 "probe answers 7 again" op_is appdr appdr_monitor_0 rc-code 7

row "a primitive outside any group: 6, remote untouched"
logins_before=$(b_logins)
ina cibadmin --create -o resources --xml-text "<primitive id=\"loner\" class=\"ocf\" provider=\"yondra\" type=\"RemoteGroup\">
$(tc_params loner)
</primitive>" >/dev/null 2>&1
check 30 "the probe of loner answers 6" op_is loner loner_monitor_0 rc-code 6
check 5 "the reason says it is in no group" reason_has loner loner_monitor_0 "in no group"
logins_unchanged() { [ "$(b_logins)" = "$logins_before" ]; }
check 5 "not one login in B, app untouched" logins_unchanged
check 5 "app untouched (stopped) in B" b_app_stopped
ina crm_resource --delete -r loner -t primitive >/dev/null 2>&1
check 30 "loner gone from A" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r loner -W >/dev/null 2>&1"

row "a wrong password at start: fails in seconds, at most two logins"
logins_before=$(b_failed_logins)
tc_param appdr Password "$(tc_encode not-the-password)"
started=$SECONDS
tc_role a web Started
check 30 "start of appdr fails" op_is appdr appdr_start_0 rc-code 1
check 1 "within 15 s" test $((SECONDS - started)) -le 15
check 5 "the reason names the user and the address first" \
  reason_has appdr appdr_start_0 "^login refused by $TC_B_ADDR:$TC_PORT for user $TC_USER"
check 5 "at most two refused logins in B" test $(($(b_failed_logins) - logins_before)) -le 2
check 5 "app stays offline in B" b_app_stopped
tc_role a web Stopped
tc_param appdr Password "$(tc_encode "$TC_PASS")"
ina crm_resource --cleanup -r appdr >/dev/null 2>&1
check 30 "appdr stopped and clean" at a appdr stopped

row "ControlMode changed while running: reloaded, the remote group stays online"
tc_role a web Started
check 60 "appdr started in A" at a appdr nodea
check 5 "app online in B" at b app2 nodeb
check 20 "A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0
sleep 2 # a change while the start's transition is still open is scheduled as a restart
starts_before=$(b_starts)
reloads_before=$(grep -c 'Result of reload-agent operation for appdr' "$(tc_log_a)")
stops_before=$(grep -c 'Result of stop operation for appdr' "$(tc_log_a)")
tc_param appdr ControlMode MonitorOnly
check 30 "the change is reloaded" \
  sh -c "[ \"\$(grep -c 'Result of reload-agent operation for appdr' '$(tc_log_a)')\" -gt $reloads_before ]"
check 5 "appdr not restarted" test "$(grep -c 'Result of stop operation for appdr' "$(tc_log_a)")" = "$stops_before"
check 5 "app online and untouched in B" b_untouched
check 20 "A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0
tc_param appdr ControlMode OnOff
check 30 "and back: still running" op_is appdr appdr_monitor_5000 rc-code 0
check 5 "app untouched in B" b_untouched

row "a member that recovers in place: RemoteFaulted degraded, then 0"
touch "$TC_BASE/$TC_B/faults/app2"
check 20 "B sees app2 fail" sh -c "bash '$TC_SCRIPT' exec $TC_B -- cibadmin -Q -o status 2>/dev/null |
  grep -q 'operation_key=\"app2_monitor_2000\"[^>]*rc-code=\"1\"'"
rm -f "$TC_BASE/$TC_B/faults/app2"
# B bans a member after one failure: its administrator's cleanup lets it start again in place.
inb crm_resource --cleanup -r app2 >/dev/null 2>&1
check 40 "app2 online again in B, in place" at b app2 nodeb
# A node that answered offline keeps doing so (its offline marker) until its failure is cleared.
ina crm_resource --cleanup -r appdr >/dev/null 2>&1
check 40 "A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0

row "CIB secret: Password=lrm:// with cibsecret set"
ina cibsecret set appdr Password "$(tc_encode "$TC_PASS")" >"$work/cibsecret.out" 2>&1
cat "$work/cibsecret.out"
# On a single node cibsecret finds no peer to copy the file to and fails after writing it,
# before it sets the parameter: that is done here, as the README says.
check 5 "the secret is in A's secrets folder" \
  test -s "$TC_BASE/$TC_A/nodea/lib-pacemaker/lrm/secrets/appdr/Password"
ina crm_resource -r appdr -p Password -v 'lrm://' >/dev/null 2>&1
check 10 "the CIB holds lrm://, not the password" \
  sh -c "bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r appdr -g Password 2>/dev/null | grep -qx 'lrm://'"
log_lines_before=$(wc -l <"$(tc_log_a)")
tc_role a web Started
check 60 "appdr starts with the secret" at a appdr nodea
check 5 "app online in B" at b app2 nodeb
check 1 "Pacemaker's log since then holds no password" \
  sh -c "! tail -n +$log_lines_before '$(tc_log_a)' | grep -qF -- '$(tc_encode "$TC_PASS")'"
tc_role a web Stopped
check 60 "appdr stopped" at a appdr stopped
check 30 "app offline in B" b_app_stopped
ina cibsecret delete appdr Password >/dev/null 2>&1
tc_param appdr Password "$(tc_encode "$TC_PASS")"

row "every exit reason the agent gave is cause first within 128 characters"
reasons=$(ina cibadmin -Q -o status 2>/dev/null | grep -o 'exit-reason="[^"]*"' | sed 's/^exit-reason="//; s/"$//' | grep .)
echo "$reasons" | sed 's/^/   /'
too_long=$(echo "$reasons" | awk 'length($0) > 128 || (length($0) == 128 && $0 !~ /\.\.\.$/)')
check 1 "no reason beyond 128 characters or cut by Pacemaker" test -z "$too_long"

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

fi

step "the README's configuration: a minute without the link to B stops nothing, blocks nothing"
# Exactly the README's commands, read from it.
ina cibadmin --delete -o resources --xml-text '<group id="web"/>' >/dev/null 2>&1
# One resource per remote group (unique-group): ocf-tester's is done with.
ina cibadmin --delete -o resources --xml-text '<primitive id="tester"/>' >/dev/null 2>&1
check 60 "no appdr left in A" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r appdr -W >/dev/null 2>&1"
check 30 "app offline in B" b_app_stopped
# The README's crmsh commands and docs/pacemaker.md's XML, each on a copy of A's CIB, make the
# same appdr as its pcs commands make in A.
ina cibadmin -Q >"$work/readme-crm.xml" 2>/dev/null
cp "$work/readme-crm.xml" "$work/readme-xml.xml"
ina env CIB_file="$work/readme-crm.xml" bash -ec "$(doc_block README.md 'crm configure primitive appdr ')" \
  >"$work/readme-crm.out" 2>&1 || { cat "$work/readme-crm.out"; failures=$((failures + 1)); }
ina env CIB_file="$work/readme-xml.xml" bash -ec "$(doc_block docs/pacemaker.md "cibadmin --create -o resources --xml-text '")" \
  >"$work/readme-xml.out" 2>&1 || { cat "$work/readme-xml.out"; failures=$((failures + 1)); }
ina bash -ec "$(doc_block README.md 'pcs resource create appdr ')" >"$work/pcs-create.out" 2>&1 ||
  { cat "$work/pcs-create.out"; failures=$((failures + 1)); }
ina cibadmin -Q >"$work/readme-pcs.xml" 2>/dev/null
check 1 "the README's pcs commands made appdr in group web" grep -q 'primitive id="appdr"' "$work/readme-pcs.xml"
check 1 "its crmsh commands make the same appdr" same_appdr "$work/readme-pcs.xml" "$work/readme-crm.xml"
check 1 "docs/pacemaker.md's XML makes the same appdr" same_appdr "$work/readme-pcs.xml" "$work/readme-xml.xml"
ina cibsecret set appdr Password "$(tc_encode "$TC_PASS")" >/dev/null 2>&1
ina crm_resource -r appdr -p Password -v 'lrm://' >/dev/null 2>&1
ina crm_resource --cleanup -r appdr >/dev/null 2>&1
ina pcs resource enable appdr >/dev/null 2>&1
check 90 "appdr started in A" at a appdr nodea
check 30 "webapp started after it" at a webapp nodea
check 30 "app online on nodeb" at b app2 nodeb
check 30 "A's monitor answers running" op_is appdr appdr_monitor_10000 rc-code 0
check 10 "crm_mon -A shows the remote group online on nodeb" shown_a 'ONLINE@nodeb'
sleep 2
starts_before=$(b_starts)
stops_of() { grep -c "Result of stop operation for $1 on" "$(tc_log_a)"; }
appdr_stops=$(stops_of appdr)
webapp_stops=$(stops_of webapp)
webapp_starts=$(grep -c "Result of start operation for webapp on" "$(tc_log_a)")
# The resources' line in crm_mon, each change with the seconds since the cut.
timeline=$work/outage-timeline
: >"$timeline"
last_seen=""
watch_a() { # SECONDS-SINCE-CUT
  local now
  now="$(tc_state a appdr) | $(tc_state a webapp) | $(tc_op appdr appdr_monitor_10000 rc-code) $(tc_op appdr appdr_monitor_10000 exit-reason)"
  if [ "$now" != "$last_seen" ]; then
    echo "t=$1s appdr: ${now%% | *} | webapp: ${now#* | }" | tee -a "$timeline" | sed 's/^/   /'
    last_seen=$now
  fi
}
# The refresh of a member wipes its group's history: crm_mon shows both Stopped until their
# new probes answer, and no stop or start is run for them.
never_down() { ! grep -q 'FAILED\|blocked\|Stopping\|Starting' "$timeline"; }
starts_of() { grep -c "Result of start operation for $1 on" "$(tc_log_a)"; }
tc_partition
cut=$SECONDS
refreshed=0
while [ $((SECONDS - cut)) -lt 60 ]; do
  watch_a $((SECONDS - cut))
  if [ $refreshed = 0 ] && [ $((SECONDS - cut)) -ge 30 ]; then
    ina crm_resource --refresh -r appdr >/dev/null 2>&1
    echo "t=$((SECONDS - cut))s crm_resource --refresh -r appdr" | tee -a "$timeline" | sed 's/^/   /'
    refreshed=1
  fi
  sleep 1
done
check 1 "during the cut A's monitor answered degraded" grep -q '| 190 remote cluster' "$timeline"
check 1 "with the cause first and the last state seen" \
  grep -q '190 remote cluster 10.211.9.2:14141: .* since [0-9:]*; remote group app last seen ONLINE at' "$timeline"
check 1 "the re-probe answered degraded" op_is appdr appdr_monitor_0 rc-code 190
check 1 "crm_mon -A shows the remote group unknown since the cut" shown_a 'unknown since [0-9][0-9]:[0-9][0-9]$'
tc_heal
healed=$SECONDS
while [ $((SECONDS - healed)) -lt 40 ]; do
  watch_a $((SECONDS - cut))
  sleep 1
done
check 1 "appdr and webapp never stopped, failed or blocked" never_down
check 1 "no stop of appdr in A" test "$(stops_of appdr)" = "$appdr_stops"
check 1 "no stop of webapp in A" test "$(stops_of webapp)" = "$webapp_stops"
check 1 "and no start of it" test "$(starts_of webapp)" = "$webapp_starts"
check 1 "40 s after the heal A's monitor answers running" op_is appdr appdr_monitor_10000 rc-code 0
check 1 "appdr runs" at a appdr nodea
check 1 "webapp runs" at a webapp nodea
ina crm_mon -1 -r --failcounts >"$work/after-heal" 2>&1
# Pacemaker lists degraded results among its failed actions as history; what needs a
# cleanup is a fail count (recovery, bans), and there must be none.
no_failures() {
  local r
  for r in appdr webapp; do
    ina crm_failcount --query -r "$r" -N nodea 2>/dev/null | grep -q 'value=0$' || return 1
  done
  ! sed -n '/Migration Summary/,/Failed Resource Actions/p' "$work/after-heal" | grep -q 'fail-count'
}
check 1 "no failure to clean up" no_failures
no_failures || sed 's/^/     /' "$work/after-heal"
check 1 "app in B never stopped" b_untouched
check 1 "crm_mon -A shows it online again" shown_a 'ONLINE@nodeb'
echo "   timeline (crm_mon in A):"; sed 's/^/     /' "$timeline"

step "a wrong secret where appdr runs: the monitor degrades, nothing stops, no fail count"
# As on a real cluster: cibsecret set with a wrong password while the resource runs.
check 30 "A's monitor answers running before" op_is appdr appdr_monitor_10000 rc-code 0
starts_before=$(b_starts)
appdr_stops=$(stops_of appdr)
webapp_stops=$(stops_of webapp)
webapp_starts=$(starts_of webapp)
refused_before=$(b_failed_logins)
timeline=$work/refused-timeline
: >"$timeline"
last_seen=""
ina cibsecret set appdr Password "$(tc_encode not-the-password)" >/dev/null 2>&1
changed=$SECONDS
# Under a minute: one sign-on at most, since the same password waits 60 s.
while [ $((SECONDS - changed)) -lt 45 ]; do
  watch_a $((SECONDS - changed))
  sleep 1
done
check 1 "A's monitor answered degraded" op_is appdr appdr_monitor_10000 rc-code 190
check 1 "with the refused login first, then the last state seen" reason_has appdr \
  appdr_monitor_10000 "^login refused by 10.211.9.2:14141 for user yondra since [0-9:]*; remote group app last seen ONLINE at"
check 1 "crm_mon -A shows the login refused" shown_a 'login refused since [0-9][0-9]:[0-9][0-9]$'
ina crm_mon -1 -r -A >"$work/refused-mon" 2>&1
echo "   crm_mon in A with the wrong secret:"; sed 's/^/     /' "$work/refused-mon"
check 1 "one sign-on at most (two refused PAM logins) in 45 s" \
  test $(($(b_failed_logins) - refused_before)) -le 2
check 1 "appdr and webapp never stopped, failed or blocked" never_down
check 1 "no stop of appdr or webapp, no start of webapp" sh -c "[ $(stops_of appdr) = $appdr_stops ] &&
  [ $(stops_of webapp) = $webapp_stops ] && [ $(starts_of webapp) = $webapp_starts ]"
ina crm_mon -1 -r --failcounts >"$work/after-heal" 2>&1
check 1 "no fail count" no_failures
check 1 "app in B untouched" b_untouched
ina cibsecret set appdr Password "$(tc_encode "$TC_PASS")" >/dev/null 2>&1
check 30 "the right secret: A's monitor answers running" op_is appdr appdr_monitor_10000 rc-code 0
check 10 "crm_mon -A shows the remote group online again" shown_a 'ONLINE@nodeb'
watch_a $((SECONDS - changed))
check 1 "appdr runs" at a appdr nodea
check 1 "webapp runs" at a webapp nodea
echo "   timeline (crm_mon in A, seconds since the wrong secret):"; sed 's/^/     /' "$timeline"

step "a new resource with a wrong password ends Stopped with the cause first, never blocked"
# Another remote group than appdr's: one resource per remote group (unique-group).
refused_before=$(b_failed_logins)
ina pcs resource create badpw ocf:yondra:RemoteGroup IpAddress=10.211.9.2 Port=14141 \
    Username=yondra Password="$(tc_encode not-the-password)" GroupName=db HRXSysName=nodeb \
    ControlMode=OnOff OfflineWaitTime=30 ReturnIntOffline=RemoteFaulted \
    op start timeout=120s op stop timeout=120s on-fail=block \
    op monitor interval=10s timeout=30s --group badweb >"$work/pcs-bad.out" 2>&1 ||
  { cat "$work/pcs-bad.out"; failures=$((failures + 1)); }
check 60 "its start failed" op_is badpw badpw_start_0 rc-code 1
check 5 "the reason says why first" reason_has badpw badpw_start_0 "^login refused by 10.211.9.2:14141 for user yondra"
check 30 "badpw ends Stopped" sh -c "[ \"\$(bash '$TC_SCRIPT' exec $TC_A -- crm_mon -1 -r 2>/dev/null | awk '\$2 == \"badpw\"' | grep -c 'Stopped')\" = 1 ]"
check 1 "not blocked" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_mon -1 -r 2>/dev/null | grep badpw | grep -q blocked"
ina crm_mon -1 -r >"$work/bad-mon" 2>&1
failed_start_shown() { sed -n '/Failed Resource Actions/,$p' "$work/bad-mon" | grep 'badpw' | grep 'start' | grep -q 'login refused by'; }
check 1 "crm_mon lists the failed start with the cause" failed_start_shown
failed_start_shown || sed 's/^/     /' "$work/bad-mon"
check 1 "at most 4 refused logins in B" test $(($(b_failed_logins) - refused_before)) -le 4
check 1 "app untouched in B" b_untouched
ina pcs resource delete badpw >/dev/null 2>&1

admin_rows

echo
if [ "$failures" -eq 0 ]; then
  echo "end-to-end: all steps passed"
  exit 0
fi
echo "end-to-end: $failures check(s) failed; A's log: $(tc_log_a)"
tail -n 40 "$(tc_log_a)" | grep -i 'appdr\|RemoteGroup' | tail -n 20
exit 1
