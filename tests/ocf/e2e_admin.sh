# The administrator's procedures of docs/administration.md and docs/pacemaker.md, run as the
# pages write them on the README's configuration (appdr, then webapp, in group web; app in B),
# each checked in both clusters. Sourced by e2e.sh, whose helpers it uses; E2E_ONLY=admin runs
# these rows alone.

# A block of a page as doc_block reads it, the first one that begins with PREFIX below the
# heading HEADING (a line of the page, whole).
doc_block_under() { # PAGE HEADING PREFIX
  awk -v h="$2" -v p="    $3" '$0 == h { under = 1; next } under && index($0, p) == 1 { on = 1 }
    on && /^ *$/ { exit } on { print }' "$ROOT/$1" | sed 's/^    //; s/  *# .*$//'
}
log_count() { grep -c -- "$1" "$(tc_log_a)"; }
a_results() { grep -c "Result of $1 operation for $2 on nodea" "$(tc_log_a)"; }
no_new_monitor_for() { # SECONDS: appdr's monitor gave no result for that long
  local before; before=$(grep -c 'Result of monitor operation for appdr on nodea: \(ok\|not running\|OCF_DEGRADED\)' "$(tc_log_a)")
  sleep "$1"
  [ "$(grep -c 'Result of monitor operation for appdr on nodea: \(ok\|not running\|OCF_DEGRADED\)' "$(tc_log_a)")" = "$before" ]
}
# The running monitor's own record: cancelled by maintenance, written again when it starts
# (its unchanged results are neither logged nor recorded again).
monitor_record() { ina cibadmin -Q -o status 2>/dev/null | grep -q "<lrm_rsc_op id=\"appdr_monitor_10000\""; }
run_block() { # NAME SCRIPT: a page's block in A, as a shell runs it, each command echoed
  echo "   \$ ${2//$'\n'/$'\n'   \$ }"
  ina bash -c "$2" >"$work/$1.out" 2>&1
  local rc=$?
  sed 's/^/     | /' "$work/$1.out"
  return $rc
}
b_constraints() { inb cibadmin -Q -o constraints 2>/dev/null | grep -o '<rsc_location [^>]*>' ; }
secret_file() { echo "$TC_BASE/$TC_A/nodea/lib-pacemaker/lrm/secrets/appdr/Password"; }

# The README's configuration with its password in a CIB secret, running (what the README's
# step of e2e.sh leaves; made here when these rows run alone).
admin_readme_config() {
  if at a webapp nodea && at a appdr nodea; then return 0; fi
  ina cibadmin --delete -o resources --xml-text '<group id="web"/>' >/dev/null 2>&1
  ina cibadmin --delete -o resources --xml-text '<primitive id="tester"/>' >/dev/null 2>&1
  check 60 "no appdr left in A" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r appdr -W >/dev/null 2>&1"
  ina bash -ec "$(doc_block README.md 'pcs resource create appdr ')" >"$work/adm-create.out" 2>&1 ||
    { cat "$work/adm-create.out"; failures=$((failures + 1)); }
  ina cibsecret set appdr Password "$(tc_encode "$TC_PASS")" >/dev/null 2>&1
  ina crm_resource -r appdr -p Password -v 'lrm://' >/dev/null 2>&1
  ina crm_resource --cleanup -r appdr >/dev/null 2>&1
  ina pcs resource enable appdr >/dev/null 2>&1
  check 90 "the README's appdr started in A" at a appdr nodea
  check 30 "webapp started after it" at a webapp nodea
}

admin_rows() {
  step "the administrator's procedures, as the pages write them"
  admin_readme_config
  ina crm_resource --cleanup -r appdr >/dev/null 2>&1
  check 40 "appdr runs, its monitor answers 0" op_is appdr appdr_monitor_10000 rc-code 0
  check 30 "app online on nodeb" at b app2 nodeb

  row "maintenance after an outage: the monitor comes back after the documented steps"
  tc_partition
  check 40 "during the cut the monitor answers degraded" op_is appdr appdr_monitor_10000 rc-code 190
  reason=$(tc_op appdr appdr_monitor_10000 exit-reason)
  echo "   reason: $reason"
  since=$(sed -n 's/.* since \([0-9:]*\); remote group app last seen ONLINE at \([0-9:]*\)$/\1 \2/p' <<<"$reason")
  check 1 "'since' is the moment of the last successful read" \
    test -n "$since" -a "${since% *}" = "${since#* }"
  tc_heal
  check 40 "after the heal the monitor answers 0" op_is appdr appdr_monitor_10000 rc-code 0
  check 1 "the degraded answer stays on record" \
    sh -c "bash '$TC_SCRIPT' exec $TC_A -- cibadmin -Q -o status 2>/dev/null | grep -q 'appdr_last_failure_0[^>]*rc-code=\"190\"'"
  # The fault the page warns of: maintenance on and off with that record left.
  ina crm_resource -r appdr --meta -p maintenance -v true >/dev/null 2>&1
  sleep 5
  ina crm_resource -r appdr --meta -d maintenance >/dev/null 2>&1
  check 1 "without the cleanup, maintenance leaves appdr without a monitor (25 s)" no_new_monitor_for 25
  check 1 "and without the monitor's record" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- cibadmin -Q -o status 2>/dev/null | grep -q '<lrm_rsc_op id=\"appdr_monitor_10000\"'"
  # crm_mon still lists the monitor, from the failure's record: only the log shows none ran.
  ina crm_mon -1 -o 2>/dev/null | sed -n '/Operations/,$p' | grep -A3 'appdr:' | sed 's/^/     /'
  # The documented steps: the cleanup first, then maintenance on and off.
  run_block adm-maint "$(doc_block_under docs/administration.md '### Maintenance and the monitor after it' 'crm_resource --cleanup -r appdr')
crm_resource -r appdr --meta -p maintenance -v true
sleep 5
crm_resource -r appdr --meta -d maintenance"
  check 25 "after the documented steps the monitor runs again (its record is back)" monitor_record
  local noticed
  noticed=$(log_count 'key=appdr_monitor_10000 rc=7')
  tc_role b app Stopped
  started=$SECONDS
  check 40 "app stopped in B behind A's back" b_app_stopped
  check 30 "A's monitor notices: not running" sh -c "[ \$(grep -c 'key=appdr_monitor_10000 rc=7' '$(tc_log_a)') -gt $noticed ]"
  echo "   noticed $((SECONDS - started)) s after the stop in B"
  # The test clusters' migration-threshold is 1: the failure keeps appdr off the node until a
  # cleanup, whose start brings app online again.
  check 60 "the failure stops appdr here" at a appdr stopped
  ina crm_resource --cleanup -r appdr >/dev/null 2>&1
  check 120 "after a cleanup appdr starts, which brings app online again" at b app2 nodeb
  check 60 "appdr runs again" at a appdr nodea
  check 40 "and its monitor answers 0" op_is appdr appdr_monitor_10000 rc-code 0
  check 30 "webapp runs" at a webapp nodea

  row "a reloadable parameter: reloaded, or webapp restarted once after a probe, as the page says"
  sleep 3
  local wstops wstarts astops reloads
  wstops=$(a_results stop webapp); wstarts=$(a_results start webapp)
  astops=$(a_results stop appdr); reloads=$(a_results reload-agent appdr)
  starts_before=$(b_starts)
  # The record begins with appdr's start (the recovery above): a plain update reloads.
  ina pcs resource update appdr OfflineWaitTime=31 >/dev/null 2>&1
  check 30 "reloaded" sh -c "[ \$(grep -c 'Result of reload-agent operation for appdr on nodea' '$(tc_log_a)') -gt $reloads ]"
  ina crm_resource --wait >/dev/null 2>&1
  check 1 "webapp not stopped" test "$(a_results stop webapp)" = "$wstops"
  check 1 "appdr not stopped" test "$(a_results stop appdr)" = "$astops"
  # After a probe of the running appdr: the page's restart of webapp.
  ina crm_resource --refresh -r appdr >/dev/null 2>&1
  ina crm_resource --wait >/dev/null 2>&1
  check 30 "the refresh's probe found appdr running" op_is appdr appdr_monitor_0 rc-code 0
  reloads=$(a_results reload-agent appdr)
  local restarts
  restarts=$(log_count 'Restart *webapp *( nodea ) *due to required appdr start')
  ina pcs resource update appdr OfflineWaitTime=30 >/dev/null 2>&1
  check 30 "reloaded" sh -c "[ \$(grep -c 'Result of reload-agent operation for appdr on nodea' '$(tc_log_a)') -gt $reloads ]"
  ina crm_resource --wait >/dev/null 2>&1
  check 1 "webapp stopped once" test "$(a_results stop webapp)" = $((wstops + 1))
  check 1 "and started once" test "$(a_results start webapp)" = $((wstarts + 1))
  check 1 "appdr not stopped" test "$(a_results stop appdr)" = "$astops"
  check 1 "the log names the restart the page quotes" \
    test "$(log_count 'Restart *webapp *( nodea ) *due to required appdr start')" -gt "$restarts"
  check 5 "app untouched in B" b_untouched
  check 30 "webapp runs" at a webapp nodea
  # The page's way, from the same state: nothing restarts.
  ina crm_resource --refresh -r appdr >/dev/null 2>&1
  ina crm_resource --wait >/dev/null 2>&1
  wstops=$(a_results stop webapp); wstarts=$(a_results start webapp)
  run_block adm-reload "$(doc_block_under docs/administration.md '### Changing a reloadable parameter' 'crm_resource -r appdr --meta -p maintenance -v true')" ||
    failures=$((failures + 1))
  check 1 "the new value is in the CIB" \
    sh -c "[ \"\$(bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r appdr -g ControlMode 2>/dev/null)\" = MonitorOnly ]"
  # Its next run comes within an interval or two of maintenance off (longer on a loaded machine).
  check 60 "the monitor runs again (its record is back)" monitor_record
  check 1 "and answered 0" op_is appdr appdr_monitor_10000 rc-code 0
  check 5 "webapp neither stopped nor started" \
    test "$(a_results stop webapp) $(a_results start webapp)" = "$wstops $wstarts"
  check 1 "appdr neither stopped nor restarted" test "$(a_results stop appdr)" = "$astops"
  check 1 "app untouched in B" b_untouched
  ina crm_mon -1 -r 2>/dev/null | sed -n '/Full List/,/^$/p' | sed 's/^/     /'

  row "rotating the password as the page says, ended by its check: validate-all signs on afresh"
  local newpass=Rotated-$RANDOM-pw logins
  validate_a() { ina crm_resource --validate -r appdr >"$work/adm-validate.out" 2>&1; }
  # The kept session stays signed on across the change in B: only a fresh sign-on tells.
  rotate() { # PASSWORD new|back: the page's steps, the check last, answering 1 before the secret and 0 after
    ina crm_resource --cleanup -r appdr >/dev/null 2>&1
    ina crm_resource -r appdr --meta -p maintenance -v true >/dev/null 2>&1
    inb sh -c "echo '$TC_USER:$1' | chpasswd"
    validate_a
    local rc=$?
    echo "   before the secret: crm_resource --validate -> $rc: $(grep -o 'login refused[^)]*' "$work/adm-validate.out" | head -n 1)"
    check 1 "before the secret the check answers 1" test "$rc" = 1
    check 1 "with the refused login first" grep -q "login refused by $TC_B_ADDR:$TC_PORT for user $TC_USER" "$work/adm-validate.out"
    ina cibsecret set appdr Password "$(tc_encode "$1")" >/dev/null 2>&1
    check 1 "cibsecret get shows the new secret" sh -c "[ \"\$(bash '$TC_SCRIPT' exec $TC_A -- cibsecret get appdr Password 2>/dev/null)\" = '$(tc_encode "$1")' ]"
    validate_a
    rc=$?
    echo "   after the secret: crm_resource --validate -> $rc"
    check 1 "after the secret the check answers 0" test "$rc" = 0
    logins=$(b_logins)
    ina crm_resource -r appdr --meta -d maintenance >/dev/null 2>&1
    # A password never used before: the holder of the old one is not asked, a new one signs
    # on (the check's own logins came before). Back to an earlier password, the holder kept
    # for it may answer, signed on since then.
    [ "$2" = new ] && check 40 "the next action signed on anew in B" logins_grew
    check 20 "the monitor runs again and answers 0" op_is appdr appdr_monitor_10000 rc-code 0
  }
  logins_grew() { [ "$(b_logins)" -gt "$logins" ]; }
  started=$SECONDS
  rotate "$newpass" new
  rotate "$TC_PASS" back # for the rows after this one
  echo "   the rotations took $((SECONDS - started)) s"
  check 1 "app untouched in B" b_untouched

  row "a GroupName B does not have: the probe answers 6, it ends Stopped (never blocked), a start 6 at once"
  starts_before=$(b_starts)
  ina cibadmin --create -o resources --xml-text "<group id=\"nogrp\"><primitive id=\"nosuchdr\" class=\"ocf\" provider=\"yondra\" type=\"RemoteGroup\">
$(tc_params nosuchdr | sed 's/name="GroupName" value="app"/name="GroupName" value="nosuch"/')
<operations><op id=\"nosuchdr-stop\" name=\"stop\" interval=\"0\" timeout=\"60s\" on-fail=\"block\"/></operations>
</primitive></group>" >/dev/null 2>&1
  started=$SECONDS
  check 30 "the probe answers 6" op_is nosuchdr nosuchdr_monitor_0 rc-code 6
  check 5 "with the missing group first" reason_has nosuchdr nosuchdr_monitor_0 "^no group nosuch in remote cluster $TC_B_ADDR:$TC_PORT"
  nosuch_stopped() { [ "$(bash "$TC_SCRIPT" exec $TC_A -- crm_mon -1 -r 2>/dev/null | awk '$2 == "nosuchdr"' | grep -c 'Stopped')" = 1 ]; }
  check 10 "it ends Stopped within 10 s" nosuch_stopped
  echo "   Stopped $((SECONDS - started)) s after its creation"
  ina crm_mon -1 -r >"$work/adm-nosuch-mon" 2>&1
  sed -n '/nosuchdr/p' "$work/adm-nosuch-mon" | sed 's/^/     /'
  check 1 "not blocked" sh -c "! grep nosuchdr '$work/adm-nosuch-mon' | grep -q blocked"
  local t0=$SECONDS
  expect_rc 6 "a start answers 6" start OCF_RESOURCE_INSTANCE=nosuchdr OCF_RESKEY_GroupName=nosuch
  check 1 "at once (within 5 s)" test $((SECONDS - t0)) -le 5
  check 1 "with the missing group first" reason_file_has "^no group nosuch in remote cluster $TC_B_ADDR:$TC_PORT"
  expect_rc 0 "its stop answers 0" stop OCF_RESOURCE_INSTANCE=nosuchdr OCF_RESKEY_GroupName=nosuch
  expect_rc 6 "validate-all answers 6" validate-all OCF_RESOURCE_INSTANCE=nosuchdr OCF_RESKEY_GroupName=nosuch
  check 1 "with the missing group first" reason_file_has "^no group nosuch in remote cluster $TC_B_ADDR:$TC_PORT"
  check 1 "app untouched in B" b_untouched
  ina cibadmin --delete -o resources --xml-text '<group id="nogrp"/>' >/dev/null 2>&1
  check 30 "nosuchdr gone" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r nosuchdr -W >/dev/null 2>&1"

  row "uninstalling as the page says: nothing left in either cluster"
  check 10 "before: crm_mon -A shows the node attribute" shown_a 'ONLINE@nodeb'
  check 1 "before: the secret's file" test -e "$(secret_file)"
  check 1 "before: appdr's preference in B" sh -c "bash '$TC_SCRIPT' exec $TC_B -- cibadmin -Q -o constraints 2>/dev/null | grep -q 'id=\"yondra-api-online-app\"'"
  # An administrator's own constraint of app, and a second resource of this cluster that names
  # nodeb for group app: remove-constraints leaves its preference, and says so.
  inb cibadmin --create -o constraints --xml-text '<rsc_location id="admin-app-nodeb" rsc="app" node="nodeb" score="100"/>' >/dev/null 2>&1
  ina cibadmin --create -o resources --xml-text "<group id=\"web2\"><primitive id=\"appdr2\" class=\"ocf\" provider=\"yondra\" type=\"RemoteGroup\">
<meta_attributes id=\"appdr2-meta\"><nvpair id=\"appdr2-role\" name=\"target-role\" value=\"Stopped\"/></meta_attributes>
$(tc_params appdr2)
</primitive></group>" >/dev/null 2>&1
  ina /usr/lib/ocf/resource.d/yondra/RemoteGroup remove-constraints appdr >"$work/adm-keep.out" 2>&1
  sed 's/^/     | /' "$work/adm-keep.out"
  check 1 "with appdr2 naming nodeb, the preference is kept and the reason given" \
    grep -q '^kept yondra-api-online-app (app on nodeb): appdr2 still names nodeb for group app' "$work/adm-keep.out"
  check 1 "and is still in B" sh -c "bash '$TC_SCRIPT' exec $TC_B -- cibadmin -Q -o constraints 2>/dev/null | grep -q 'id=\"yondra-api-online-app\"'"
  ina cibadmin --delete -o resources --xml-text '<group id="web2"/>' >/dev/null 2>&1
  check 30 "appdr2 gone" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r appdr2 -W >/dev/null 2>&1"
  wstarts=$(a_results start webapp)
  starts_before=$(b_starts)
  run_block adm-uninstall "$(doc_block_under docs/administration.md '### Uninstalling' 'crm_resource -r appdr --meta -p maintenance -v true')"
  check 1 "remove-constraints named what it removed" \
    grep -q '^removed yondra-api-online-app (app on nodeb, INFINITY) in 10.211.9.2:14141' "$work/adm-uninstall.out"
  check 1 "cibsecret -C delete said what the page says (one node)" grep -q 'delete(): failed' "$work/adm-uninstall.out"
  check 1 "its stop ran with its parameters and answered 0" \
    sh -c "grep 'Result of stop operation for appdr on nodea' '$(tc_log_a)' | tail -n 1 | grep -qi ': ok'"
  check 30 "appdr is gone from A" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r appdr -W >/dev/null 2>&1"
  check 1 "no secret left" test ! -e "$(secret_file)"
  check 10 "no node attribute left in crm_mon -A" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_mon -1 -A 2>/dev/null | grep -q yondra-appdr-remote"
  check 1 "no yondra-api- constraint left in B" sh -c "! bash '$TC_SCRIPT' exec $TC_B -- cibadmin -Q -o constraints 2>/dev/null | grep -q 'yondra-api-'"
  check 1 "the administrator's constraint stays" sh -c "bash '$TC_SCRIPT' exec $TC_B -- cibadmin -Q -o constraints 2>/dev/null | grep -q 'id=\"admin-app-nodeb\"'"
  check 1 "app still runs in B, untouched (MonitorOnly)" b_untouched
  check 1 "webapp was started again once (pcs disables appdr before it deletes it)" \
    test "$(a_results start webapp)" = $((wstarts + 1))
  check 30 "webapp runs" at a webapp nodea
  check 1 "the stop left no state of appdr" test ! -e "$TC_STATE/framework/appdr.remote"
  b_constraints | sed 's/^/     B: /'
  inb cibadmin --delete -o constraints --xml-text '<rsc_location id="admin-app-nodeb"/>' >/dev/null 2>&1

  row "ocf-tester as docs/pacemaker.md runs it"
  # The page's names are free once the test's own ocf-tester group is gone.
  ina cibadmin --delete -o resources --xml-text '<group id="tgrp"/>' >/dev/null 2>&1
  check 30 "the test's own tgrp gone" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r tdummy -W >/dev/null 2>&1"
  # What the page warns of: app running (here: left running by the uninstall).
  check 1 "app runs in B" at b app2 nodeb
  run_block adm-ocft-running "$(doc_block docs/pacemaker.md 'pcs resource create tdummy ')"
  check 1 "with app running, ocf-tester counts 3 failures (the page's two, and the DTD)" \
    grep -q 'failed 3 tests' "$work/adm-ocft-running.out"
  check 30 "the page's resources are gone again" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r tester -W >/dev/null 2>&1"
  # The ACL role writes target-role where app has no meta_attributes block: the agent makes it.
  inb cibadmin --delete --xml-text '<meta_attributes id="app-meta"/>' >/dev/null 2>&1
  check 5 "app has no meta_attributes block in B" sh -c "! bash '$TC_SCRIPT' exec $TC_B -- cibadmin -Q -o resources 2>/dev/null | grep -q '<meta_attributes'"
  ina pcs resource create tdummy ocf:pacemaker:Dummy --group tgrp >/dev/null 2>&1
  check 30 "tdummy runs" at a tdummy nodea
  # The agent run as the executor runs it, for a resource named as tdummy (in a group, running).
  expect_rc 0 "the agent's start writes target-role within its ACL role" start \
    OCF_RESOURCE_INSTANCE=tdummy
  expect_rc 0 "and its stop too" stop OCF_RESOURCE_INSTANCE=tdummy
  check 30 "app stopped in B" b_app_stopped
  inb crm_resource -r app --meta -g target-role >"$work/adm-role.out" 2>&1
  check 1 "app's target-role, in the block the agent made, is Stopped" grep -qx Stopped "$work/adm-role.out"
  ina pcs resource delete tdummy >/dev/null 2>&1
  check 30 "tdummy gone" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r tdummy -W >/dev/null 2>&1"
  run_block adm-ocft "$(doc_block docs/pacemaker.md 'pcs resource create tdummy ')"
  if grep -q 'passed all tests' "$work/adm-ocft.out" ||
     { [ "$(grep -c '^\* rc=' "$work/adm-ocft.out")" = 1 ] &&
       grep -q '^\* rc=.*does not conform to ra-api-1.dtd' "$work/adm-ocft.out" &&
       grep -q 'failed 1 tests' "$work/adm-ocft.out"; }; then
    echo "ok: ocf-tester as the page runs it: every action passed"
  else
    echo "FAIL: ocf-tester as the page runs it"; failures=$((failures + 1))
  fi
  check 30 "the page's resources are gone again" sh -c "! bash '$TC_SCRIPT' exec $TC_A -- crm_resource -r tester -W >/dev/null 2>&1"
  check 30 "app offline in B after it" b_app_stopped
}
