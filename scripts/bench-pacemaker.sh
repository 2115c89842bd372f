#!/bin/bash
# What the remote link costs, measured as a site runs it: twenty resources of the OCF program
# (MonitorOnly, each in a group of its own, a monitor every 10 s) on one node, all following
# the group `app` of one remote cluster; one monitor beside `crm_resource --locate` against the
# same remote cluster (whole processes, in alternation, medians of N pairs, wall and CPU: user +
# system of the process and every descendant it waited for, from bash's `time`); how soon a
# monitor sees the remote group stopped, and the remote cluster cut off (nftables drops every
# packet to it in the local node's namespace); one monitor beside `ocf:pacemaker:Dummy monitor`
# on the local node (alternating, medians of the wall time). Prints each goal as met or missed and writes the
# figures as Markdown. Starts two throwaway clusters of its own (yisoa, local; yisob, remote)
# on LAN yisolan and stops them by PID on exit. Not a test.
#
#   scripts/bench-pacemaker.sh [--pairs N] [--out FILE] [--build DIR]
#
# Needs the preset pacemaker built (cmake --build --preset pacemaker) and root.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PAIRS=30
OUT=$ROOT/docs/pacemaker-cost.md
BUILD=$ROOT/build/pacemaker
while [ $# -gt 0 ]; do
  case $1 in
    --pairs) PAIRS=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    *) echo "usage: $0 [--pairs N] [--out FILE] [--build DIR]" >&2; exit 2 ;;
  esac
done
BUILD=$(readlink -f "$BUILD") # the staged links must hold from anywhere
export PCMK_CLUSTER_DIR=${PCMK_CLUSTER_DIR:-/tmp/yondra-pcmk-bench}
A=yisoa B=yisob LAN=yisolan
A_ADDR=10.211.30.1 B_ADDR=10.211.30.2 PORT=14141 USER_NAME=yondra PASS=yondra-pass
RESOURCES=${BENCH_RESOURCES:-20} STEADY_S=${BENCH_STEADY_S:-120} INTERVAL_S=10
CLUSTER="$ROOT/scripts/pacemaker-cluster.sh"
for f in "$BUILD/ocf/yondra-ocf" "$BUILD/ocf/libhrxagfw.so" "$BUILD/pacemaker/libhrxapi_mt.so" \
  "$BUILD/pacemaker/yondra-cib-proxy" "$BUILD/bin/libyondra.so" "$BUILD/bin/yondra-password"; do
  [ -e "$f" ] || { echo "missing $f: build the preset pacemaker first" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/yondra-bench.XXXXXX)
cleanup() {
  bash "$CLUSTER" stop "$A" >/dev/null 2>&1 || true
  bash "$CLUSTER" stop "$B" >/dev/null 2>&1 || true
  bash "$CLUSTER" lan stop "$LAN" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The OCF program's folder: what it loads lies beside it (the API finds its holder beside itself).
STAGE=$WORK/lib
mkdir -p "$STAGE" "$WORK/state"
ln -s "$BUILD/ocf/yondra-ocf" "$BUILD/ocf/libhrxagfw.so" "$BUILD/pacemaker/libhrxapi_mt.so" \
  "$BUILD/pacemaker/yondra-cib-proxy" "$BUILD/bin/libyondra.so" "$STAGE/"

cat >"$WORK/b.xml" <<EOF
<group id="app">
$(for r in app1 app2; do cat <<R
  <primitive id="$r" class="ocf" provider="yondra-test" type="Slow">
    <instance_attributes id="$r-params"><nvpair id="$r-delay" name="delay" value="0"/></instance_attributes>
    <operations><op id="$r-monitor" name="monitor" interval="10s" timeout="20s"/></operations>
  </primitive>
R
done)
</group>
EOF
# The local groups: each holds a placeholder of the resource the OCF program plays.
for i in $(seq "$RESOURCES"); do cat <<EOF
<group id="web$i">
  <primitive id="appdr$i" class="ocf" provider="yondra-test" type="Slow">
    <instance_attributes id="appdr$i-params"><nvpair id="appdr$i-delay" name="delay" value="0"/></instance_attributes>
  </primitive>
</group>
EOF
done >"$WORK/a.xml"

echo "== starting the clusters $B (remote) and $A (local)"
bash "$CLUSTER" lan start "$LAN" >/dev/null
bash "$CLUSTER" start "$B" --nodes isob1 --addr "$B_ADDR" --lan "$LAN" --tls-port "$PORT" \
  --user "$USER_NAME:$PASS" --resources "$WORK/b.xml" >/dev/null
bash "$CLUSTER" start "$A" --nodes isoa1 --addr "$A_ADDR" --lan "$LAN" --resources "$WORK/a.xml" \
  >/dev/null
inb() { bash "$CLUSTER" exec "$B" -- "$@"; }
ina() { bash "$CLUSTER" exec "$A" -- "$@"; }
inb crm_resource --wait --timeout 120s >/dev/null 2>&1 || true
ina crm_resource --wait --timeout 120s >/dev/null 2>&1 || true

ENCODED=$(printf "%s\n" "$PASS" | "$BUILD/bin/yondra-password")
# Runs inside the local node. `ocf.sh N ACTION` runs the OCF program for resource appdrN;
# `ocf.sh pairs N` times N pairs in alternation, one line "which wall user sys" per run.
cat >"$WORK/ocf.sh" <<EOF
set -u
export OCF_ROOT=/usr/lib/ocf OCF_RESKEY_CRM_meta_timeout=20000
export OCF_RESKEY_CRM_meta_interval=${INTERVAL_S}000 OCF_RESKEY_CRM_meta_on_node=isoa1
export OCF_RESKEY_IpAddress=$B_ADDR OCF_RESKEY_Port=$PORT OCF_RESKEY_Username=$USER_NAME
export OCF_RESKEY_Password='$ENCODED' OCF_RESKEY_GroupName=app OCF_RESKEY_HRXSysName=isob1
export OCF_RESKEY_ControlMode=MonitorOnly OCF_RESKEY_OfflineWaitTime=30
export YONDRA_STATE_DIR=$WORK/state YONDRA_OCF_LIBDIR=$STAGE
LOCATE="env CIB_server=$B_ADDR CIB_port=$PORT CIB_user=$USER_NAME CIB_passwd=$PASS CIB_encrypted=true crm_resource --locate --resource app"
if [ "\$1" = locate ]; then \$LOCATE; exit; fi
if [ "\$1" = dummy ]; then # N pairs: our monitor and Dummy's, wall in µs from the clock
  export OCF_RESOURCE_INSTANCE=appdr1
  DUMMY="env OCF_RESOURCE_INSTANCE=benchdummy OCF_RESKEY_state=$WORK/dummy.state /usr/lib/ocf/resource.d/pacemaker/Dummy"
  \$DUMMY start >/dev/null 2>&1
  for i in \$(seq "\$2"); do
    t0=\$(date +%s%N); $STAGE/yondra-ocf monitor >/dev/null 2>&1; t1=\$(date +%s%N)
    echo "ymonitor \$(( (t1 - t0) / 1000 ))" >>$WORK/dtimes
    t0=\$(date +%s%N); \$DUMMY monitor >/dev/null 2>&1; t1=\$(date +%s%N)
    echo "dummy \$(( (t1 - t0) / 1000 ))" >>$WORK/dtimes
  done
  exit
fi
if [ "\$1" != pairs ]; then OCF_RESOURCE_INSTANCE=appdr\$1 exec $STAGE/yondra-ocf "\$2"; fi
export OCF_RESOURCE_INSTANCE=appdr1
for i in \$(seq "\$2"); do
  TIMEFORMAT="monitor %3R %3U %3S"
  { time $STAGE/yondra-ocf monitor >/dev/null 2>&1; } 2>>$WORK/times
  TIMEFORMAT="locate %3R %3U %3S"
  { time \$LOCATE >/dev/null 2>&1; } 2>>$WORK/times
done
EOF
# A monitor of appdr1 answering 0 (running) or not, as fast as they come; prints the seconds
# from the moment named by the file DIR/go until the first answer that is not WANT.
cat >"$WORK/until.sh" <<EOF
set -u
want=\$1
until [ -e $WORK/go ]; do sleep 0.01; done
t0=\$(cat $WORK/go)
while :; do
  rc=0; bash $WORK/ocf.sh 1 monitor >$WORK/said 2>&1 || rc=\$?
  if { [ "\$want" = running ] && [ \$rc -ne 0 ]; } || { [ "\$want" = stopped ] && [ \$rc -eq 0 ]; }; then
    awk -v a="\$(date +%s.%N)" -v b="\$t0" 'BEGIN { printf "%.2f\n", a - b }'
    echo "  the monitor answered \$rc: \$(tail -n 1 $WORK/said)" >&2
    exit 0
  fi
  awk -v a="\$(date +%s.%N)" -v b="\$t0" 'BEGIN { exit !(a - b > 60) }' && { echo 60; exit 1; }
done
EOF

# Medians of wall and CPU (user + system) per kind, in ms.
medians() { # KIND
  awk -v k="$1" '$1 == k { print $2 * 1000 }' "$WORK/times" |
    sort -n | awk '{ w[NR] = $1 } END { printf "%d ", w[int((NR + 1) / 2)] }'
  awk -v k="$1" '$1 == k { print ($3 + $4) * 1000 }' "$WORK/times" |
    sort -n | awk '{ c[NR] = $1 } END { printf "%d\n", c[int((NR + 1) / 2)] }'
}
# The session holders' CPU (user + system, ms) so far: they run beside the monitors, not
# under them, so the monitors' own figures leave it out.
holder_cpu() {
  ina sh -c 'tck=$(getconf CLK_TCK); s=0; for p in /proc/[0-9]*; do
      grep -q -- --serve "$p/cmdline" 2>/dev/null || continue
      set -- $(sed "s/.*) //" "$p/stat"); s=$((s + ${12} + ${13})); done
      echo $((s * 1000 / tck))'
}

ROWS=()
measure() { # LABEL VAR-PREFIX
  rm -f "$WORK/times"
  local h0 h1
  h0=$(holder_cpu)
  ina bash "$WORK/ocf.sh" pairs "$PAIRS"
  h1=$(holder_cpu)
  read -r mw mc < <(medians monitor)
  read -r lw lc < <(medians locate)
  printf -v "${2}_MW" %s "$mw"; printf -v "${2}_MC" %s "$mc"
  printf -v "${2}_LW" %s "$lw"; printf -v "${2}_LC" %s "$lc"
  local row
  row=$(awk -v l="$1" -v mw="$mw" -v mc="$mc" -v lw="$lw" -v lc="$lc" -v h=$((h1 - h0)) -v n="$PAIRS" 'BEGIN {
    printf "| %s | %d | %d | %.2f× | %d | %d | %.2f× | %.1f |", l, mw, lw, mw / lw, mc, lc, (lc ? mc / lc : 0), h / n }')
  ROWS+=("$row")
  echo "$row"
}

echo "== the $RESOURCES resources start (each monitor then finds its remote group running)"
for i in $(seq "$RESOURCES"); do
  ina bash "$WORK/ocf.sh" "$i" start >"$WORK/start.out" 2>&1 ||
    { echo "start of appdr$i failed:" >&2; tail -n 5 "$WORK/start.out" >&2; exit 1; }
done

BLOG=$PCMK_CLUSTER_DIR/$B/isob1/log/pacemaker.log
logins() { grep -c "cib_remote_auth" "$BLOG" || true; }
echo "== $STEADY_S s of steady running: $RESOURCES monitors every $INTERVAL_S s"
L0=$(logins)
cat >"$WORK/steady.sh" <<EOF
for i in \$(seq $RESOURCES); do
  ( sleep \$(awk -v i=\$i 'BEGIN { print (i - 1) * $INTERVAL_S / $RESOURCES }')
    end=\$((\$(date +%s) + $STEADY_S - $INTERVAL_S))
    while [ \$(date +%s) -le \$end ]; do
      rc=0; out=\$(bash $WORK/ocf.sh \$i monitor 2>&1) || rc=\$?
      [ \$rc -eq 0 ] || echo "\$rc \$(printf '%s\n' "\$out" | grep -m1 ocf-exit-reason)" >>$WORK/steady.err
      sleep $INTERVAL_S
    done ) &
done
wait
EOF
ina bash "$WORK/steady.sh"
sleep 1
LOGINS=$(($(logins) - L0))
touch "$WORK/steady.err"
STEADY_ERR=$(wc -l <"$WORK/steady.err")
echo "PAM logins on the remote cluster: $LOGINS ($STEADY_ERR monitors did not answer running)"
sort "$WORK/steady.err" | uniq -c | sort -rn | head -5

echo "== $PAIRS pairs at a bare CIB"
measure "bare CIB" BARE

echo "== $PAIRS pairs beside ocf:pacemaker:Dummy monitor (bare CIB)"
rm -f "$WORK/dtimes"
ina bash "$WORK/ocf.sh" dummy "$PAIRS"
dmedian() { awk -v k="$1" '$1 == k { print $2 }' "$WORK/dtimes" | sort -n |
  awk '{ w[NR] = $1 } END { printf "%d\n", w[int((NR + 1) / 2)] }'; }
YMON_US=$(dmedian ymonitor) DUMMY_US=$(dmedian dummy)
echo "yondra-ocf monitor: $YMON_US µs, ocf:pacemaker:Dummy monitor: $DUMMY_US µs (medians, wall)"

echo "== adding 1,000 resources to the remote cluster"
{
  echo "<resources>"
  for i in $(seq 1000); do
    printf '<primitive id="extra%d" class="ocf" provider="yondra-test" type="Slow">' "$i"
    printf '<meta_attributes id="extra%d-meta"><nvpair id="extra%d-role" name="target-role" value="Stopped"/></meta_attributes>' "$i" "$i"
    echo '</primitive>'
  done
  echo "</resources>"
} >"$WORK/extra.xml"
inb cibadmin --modify --scope resources --xml-file "$WORK/extra.xml"
inb crm_resource --wait --timeout 600s >/dev/null 2>&1 || true
# As a site's CIB is: the status section holds every resource's probe.
for _ in $(seq 240); do
  [ "$(inb cibadmin -Q -o status 2>/dev/null | grep -c 'lrm_resource [^>]*id="extra')" -ge 1000 ] && break
  sleep 0.5
done
ina bash "$WORK/ocf.sh" 1 monitor >/dev/null 2>&1 || true
echo "== $PAIRS pairs with 1,000 extra resources"
measure "1,000 extra resources" BIG

# Seconds from an event (the file go, written with the time) until a monitor tells it.
until_told() { # WANT COMMAND...
  rm -f "$WORK/go"
  ina bash "$WORK/until.sh" "$1" >"$WORK/told" 2>>"$WORK/told.log" &
  local watcher=$!
  shift
  sleep 0.5
  date +%s.%N >"$WORK/go.tmp"
  "$@"
  mv "$WORK/go.tmp" "$WORK/go"
  wait "$watcher" || true
  cat "$WORK/told"
}
cut_off() {
  ina nft -f - <<EOF
add table inet yondra_bench_cut
add chain inet yondra_bench_cut out { type filter hook output priority 0; }
add rule inet yondra_bench_cut out ip daddr $B_ADDR drop
EOF
}
echo "== the remote cluster cut off"
CUT=$(until_told running cut_off)
ina nft delete table inet yondra_bench_cut
echo "a monitor stopped answering running after $CUT s"
tail -n 1 "$WORK/told.log"
# Back: the session held through the cut; the next monitors answer running again.
rm -f "$WORK/go"
ina bash "$WORK/until.sh" stopped >/dev/null 2>&1 &
date +%s.%N >"$WORK/go"
wait $! || { echo "appdr1 does not run again after the cut" >&2; exit 1; }

# Last: the agent takes the remote group's stop as the resource's own.
stop_app() { inb crm_resource -r app --meta -p target-role -v Stopped >/dev/null 2>&1; }
echo "== the remote group stopped"
STOPPED=$(until_told running stop_app)
echo "a monitor said so after $STOPPED s"
tail -n 1 "$WORK/told.log"

# Goals: name, measured, how it compares, the bound.
GOALS=()
goal() { # TEXT VALUE BOUND UNIT
  local verdict
  verdict=$(awk -v v="$2" -v b="$3" 'BEGIN { print (v <= b) ? "met" : "missed" }')
  GOALS+=("| $1 | $2$4 | ≤ $3$4 | $verdict |")
  printf '%-70s %8s%s (goal ≤ %s%s): %s\n' "$1" "$2" "$4" "$3" "$4" "$verdict"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b ? a / b : 99 }'; }
echo "== goals"
goal "PAM logins on the remote cluster in $STEADY_S s of steady running" "$LOGINS" 4 ""
goal "one monitor, wall, bare remote CIB (× crm_resource)" "$(ratio "$BARE_MW" "$BARE_LW")" 0.10 "×"
goal "one monitor, wall, +1,000 primitives (× crm_resource)" "$(ratio "$BIG_MW" "$BIG_LW")" 0.10 "×"
goal "one monitor, CPU, bare remote CIB (× crm_resource)" "$(ratio "$BARE_MC" "$BARE_LC")" 0.50 "×"
goal "one monitor, CPU, +1,000 primitives (× crm_resource)" "$(ratio "$BIG_MC" "$BIG_LC")" 0.25 "×"
goal "the monitor's CPU at +1,000 over its CPU at the bare CIB" "$(ratio "$BIG_MC" "$BARE_MC")" 1.25 ""
goal "one monitor, wall, bare remote CIB (× ocf:pacemaker:Dummy monitor)" "$(ratio "$YMON_US" "$DUMMY_US")" 1.00 "×"
goal "remote cluster cut off: until a monitor stops answering running" "$CUT" 5 " s"
goal "remote group stopped: until a monitor says so" "$STOPPED" 1 " s"

mkdir -p "$(dirname "$OUT")"
{
  echo "# What the remote link costs"
  echo
  echo "Written by \`scripts/bench-pacemaker.sh\` ($(date -u +%Y-%m-%d)): one remote cluster of one"
  echo "node in a network namespace on this machine, reached over a bridge; $RESOURCES resources of the"
  echo "OCF program (MonitorOnly, each in a group of its own, a monitor every $INTERVAL_S s) on one local"
  echo "node, all following one group of the remote cluster."
  echo
  echo "| figure | measured | goal | |"
  echo "|---|---|---|---|"
  printf '%s\n' "${GOALS[@]}"
  echo
  echo "One monitor beside \`crm_resource --locate\` against the same remote cluster ($PAIRS pairs of"
  echo "whole processes in alternation, medians; CPU is user + system time of the process tree, in"
  echo "ms). The session holder runs beside the monitors, not under them: its CPU per monitor is"
  echo "the last column (its total over the pairs, divided by their number)."
  echo
  echo "| remote CIB | monitor wall ms | crm_resource wall ms | wall ratio | monitor CPU ms | crm_resource CPU ms | CPU ratio | holder CPU ms per monitor |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
  echo
  echo "One monitor beside \`ocf:pacemaker:Dummy monitor\` on the local node ($PAIRS pairs of whole"
  echo "processes in alternation, medians of the wall time from the clock): $YMON_US µs and $DUMMY_US µs."
  echo
  echo "Logins are the remote cluster's \`cib_remote_auth\` log lines (one per channel, two per"
  echo "sign-on) during $STEADY_S s of steady running ($STEADY_ERR monitors did not answer running)."
  echo "The cut-off drops every packet to the remote cluster with nftables in the local node's"
  echo "network namespace; both times run from the event to the first monitor that tells it."
} >"$OUT"
echo "== written to $OUT"
# The cost figure is drawn from that table.
if [ "$(readlink -f "$OUT")" = "$ROOT/docs/pacemaker-cost.md" ]; then
  bash "$ROOT/scripts/figures.sh" && echo "== docs/pacemaker-cost.svg redrawn"
fi
