#!/usr/bin/env bash
# The kept session on a WAN: cluster B behind 150 ms +- 50 ms each way and 2 % loss (vde_switch
# and wirefilter), N resources in A each driving a group of its own in B, monitored every 5 s.
# For the row's minutes no monitor answers 190 or 1 and nothing stops; one start and one stop
# take B's own time for them plus at most 3 round trips; then a real cut shows within 10 s.
# Clusters of their own names, so that it runs beside the end-to-end test. Needs root.
#   wan.sh BUILD_DIR API_LIBRARY
# WAN_RESOURCES (20), WAN_SECONDS (180), WAN_DELAY, WAN_JITTER (ms), WAN_LOSS (%) change it.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(readlink -f "$1")
API=$(readlink -f "$2")
. "$ROOT/scripts/ocf-two-clusters.sh"
TC_A=wana
TC_B=wanb
TC_LAN=wanlan
N=${WAN_RESOURCES:-20}
SPAN=${WAN_SECONDS:-180}
DELAY=${WAN_DELAY:-150}
JITTER=${WAN_JITTER:-50}
LOSS=${WAN_LOSS:-2}

# The quick start's ACL role and firewall in B, for this row's groups g1..gN.
tc_secure_b() {
  inb pcs acl role create yondra-wan description="ocf:yondra:RemoteGroup for groups g*" \
    read xpath /cib \
    write xpath "//group[starts-with(@id,'g')]/meta_attributes/nvpair[@name='target-role']" \
    write xpath "//constraints/rsc_location[starts-with(@rsc,'g')][starts-with(@id,'yondra-api-')]" &&
    inb pcs acl user create "$TC_USER" yondra-wan &&
    inb pcs acl enable &&
    inb nft -f - <<NFT
table inet yondra_remote {
  chain in {
    type filter hook input priority 0;
    tcp dport $TC_PORT ip saddr != $TC_A_ADDR drop;
  }
}
NFT
}

failures=0
step() { echo; echo "== $*"; }
check() { wait_for "$@" || failures=$((failures + 1)); }
verdict() { # DESCRIPTION CMD...: checked once
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
started_in_a() { [[ "$(tc_state a "$1")" == "Started nodea"* ]]; }
stopped_in_a() { [[ "$(tc_state a "$1")" == Stopped* ]]; }
all_started() { local i; for i in $(seq 2 "$N"); do started_in_a "r$i" || return 1; done; }
log_a() { echo "$TC_BASE/$TC_A/nodea/log/pacemaker.log"; }
lines_a() { wc -l <"$(log_a)"; }
# The controller logs a recurring result when it changes: every answer other than ok shows.
after() { tail -n "+$(($1 + 1))" "$(log_a)"; } # LINE
monitor_results() { after "$1" | grep -E 'Result of monitor operation for r[0-9]+ on .* rc=[0-9]+$'; }
bad_monitors() { monitor_results "$1" | grep -cv ' rc=0$'; }
stops_after() { after "$1" | grep -cE 'Result of stop operation for r[0-9]+ on'; }
# exec-time of an operation's latest record in a cluster's status, in ms.
exec_ms() { # a|b RSC OPKEY
  "in$1" cibadmin -Q -o status 2>/dev/null |
    xmllint --xpath "string((//lrm_resource[@id='$2']/lrm_rsc_op[@operation_key='$3'])[last()]/@exec-time)" - 2>/dev/null
}

write_configs() { # DIR
  local i
  { for i in $(seq "$N"); do cat <<R
<group id="g$i">
  <meta_attributes id="g$i-meta"><nvpair id="g$i-role" name="target-role" value="Stopped"/></meta_attributes>
  <primitive id="s$i" class="ocf" provider="yondra-test" type="Slow">
    <instance_attributes id="s$i-params"><nvpair id="s$i-delay" name="delay" value="2"/>
      <nvpair id="s$i-faultdir" name="faultdir" value="$TC_BASE/$TC_B/faults"/></instance_attributes>
    <operations><op id="s$i-monitor" name="monitor" interval="10s" timeout="20s"/></operations>
  </primitive>
</group>
R
  done; } >"$1/b.xml"
  { for i in $(seq "$N"); do
      role=Started
      [ "$i" = 1 ] && role=Stopped
      cat <<R
<group id="w$i">
  <meta_attributes id="w$i-meta"><nvpair id="w$i-role" name="target-role" value="$role"/></meta_attributes>
  <primitive id="r$i" class="ocf" provider="yondra" type="RemoteGroup">
$(tc_params "r$i" | sed "s/value=\"app\"/value=\"g$i\"/")
    <operations>
      <op id="r$i-start" name="start" interval="0" timeout="40s"/>
      <op id="r$i-stop" name="stop" interval="0" timeout="60s"/>
      <op id="r$i-monitor" name="monitor" interval="5s" timeout="20s"/>
    </operations>
  </primitive>
</group>
R
    done; } >"$1/a.xml"
}

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  echo "== cleanup (cluster logs kept in $BUILD/ocf-wan-{a,b}.log)"
  cp "$(log_a)" "$BUILD/ocf-wan-a.log" 2>/dev/null
  cp "$TC_BASE/$TC_B/nodeb/log/pacemaker.log" "$BUILD/ocf-wan-b.log" 2>/dev/null
  tc_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

tc_install "$BUILD" "$API" "$work/install" || exit 1
# tc_start writes the end-to-end test's configs: this row's replace them before the clusters read
# them (tc_start copies nothing else from them).
tc_write_configs() { write_configs "$1"; }
tc_start "$work" || exit 1

step "$((N - 1)) resources started on the LAN"
check 180 "r2..r$N started in A" all_started

step "B behind a WAN: ${DELAY} ms +- ${JITTER} ms each way, ${LOSS} % loss"
tc_wan_start "$DELAY" "$JITTER" "$LOSS" || exit 1
rtt=$(ina ping -c 10 -i 0.2 -q "$TC_B_ADDR" | sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p')
rtt=${rtt%.*}
echo "   round trip ${rtt:-?} ms (ping, average of 10)"
rtt=${rtt:-$((2 * DELAY))}
from=$(lines_a)

# What r1's OP took in A against its member's own OP in B: at most 3 round trips more.
op_took() { # start|stop
  local a b
  a=$(exec_ms a r1 "r1_$1_0")
  b=$(exec_ms b s1 "s1_$1_0")
  echo "   $1: ${a:-?} ms in A, B's own ${b:-?} ms (3 round trips: $((3 * rtt)) ms)"
  verdict "the $1 took B's time plus at most 3 round trips" test "${a:-999999}" -le $((${b:-0} + 3 * rtt))
}

step "one start and one stop over the WAN"
tc_role a w1 Started
check 60 "r1 started" started_in_a r1
op_took start

step "$N resources monitored for $SPAN s"
sleep "$SPAN"
bad=$(bad_monitors "$from")
stops=$(stops_after "$from")
monitors=$((N * SPAN / 5))
echo "   about $monitors monitors: $bad answered other than 0, $stops stop(s)"
monitor_results "$from" | grep -v ' rc=0$' | head -5 | sed 's/^/   /'
verdict "no monitor answered 190 or 1" test "$bad" -eq 0
verdict "nothing stopped" test "$stops" -eq 0

tc_role a w1 Stopped
check 60 "r1 stopped" stopped_in_a r1
op_took stop

step "a real cut, on the WAN"
# Both ways, as a link that goes down: nothing of B reaches A either.
cut_both() { ina nft -f - <<NFT
table inet yondra_wan_cut {
  chain out { type filter hook output priority 0; ip daddr $TC_B_ADDR drop; }
  chain in { type filter hook input priority 0; ip saddr $TC_B_ADDR drop; }
}
NFT
}
cut_from=$(lines_a)
cut_both
cut_at=$SECONDS
noticed() { after "$cut_from" | grep -qE 'Result of monitor operation for r[0-9]+ on .* rc=190'; }
check 10 "a monitor answers 190 within 10 s of the cut" noticed
after "$cut_from" | grep -E 'rc=190' | head -1 | sed 's/^/   /'
echo "   noticed after $((SECONDS - cut_at)) s"
ina nft delete table inet yondra_wan_cut

echo
if [ "$failures" -eq 0 ]; then
  echo "WAN row: all steps passed"
  exit 0
fi
echo "WAN row: $failures check(s) failed; A's log: $(log_a)"
exit 1
