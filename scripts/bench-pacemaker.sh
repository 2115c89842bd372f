#!/bin/bash
# The cost of one monitor through yondra-ocf beside `crm_resource --locate` against the same
# remote cluster: whole processes, in alternation, medians of N pairs, wall and CPU (user +
# system of the process and every descendant it waited for, from getrusage through bash's
# `time`, in ms), at a bare CIB and with 1,000 extra resources. Also what one of each leaves in
# the remote cluster's log: TCP connections accepted and error lines. Starts two
# throwaway clusters of its own (yisoa, local; yisob, remote) on LAN yisolan and stops them by
# PID on exit. Not a test: prints the figures and writes them as Markdown.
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
export PCMK_CLUSTER_DIR=${PCMK_CLUSTER_DIR:-/tmp/yondra-pcmk-bench}
A=yisoa B=yisob LAN=yisolan
A_ADDR=10.211.30.1 B_ADDR=10.211.30.2 PORT=14141 USER_NAME=yondra PASS=yondra-pass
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

# The OCF program's folder: what it loads lies beside it (the API finds its helper beside itself).
STAGE=$WORK/lib
mkdir -p "$STAGE" "$WORK/state"
ln -s "$BUILD/ocf/yondra-ocf" "$BUILD/ocf/libhrxagfw.so" "$BUILD/pacemaker/libhrxapi_mt.so" \
  "$BUILD/bin/libyondra.so" "$STAGE/"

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
cat >"$WORK/a.xml" <<EOF
<group id="web">
  <primitive id="appdr" class="ocf" provider="yondra-test" type="Slow">
    <instance_attributes id="appdr-params"><nvpair id="appdr-delay" name="delay" value="0"/></instance_attributes>
  </primitive>
</group>
EOF

echo "== starting the clusters $B (remote) and $A (local)"
bash "$CLUSTER" lan start "$LAN" >/dev/null
bash "$CLUSTER" start "$B" --nodes isob1 --addr "$B_ADDR" --lan "$LAN" --tls-port "$PORT" \
  --user "$USER_NAME:$PASS" --resources "$WORK/b.xml" >/dev/null
bash "$CLUSTER" start "$A" --nodes isoa1 --addr "$A_ADDR" --lan "$LAN" --resources "$WORK/a.xml" \
  >/dev/null
inb() { bash "$CLUSTER" exec "$B" -- "$@"; }
ina() { bash "$CLUSTER" exec "$A" -- "$@"; }
inb crm_resource --wait --timeout 120s >/dev/null 2>&1 || true

ENCODED=$(printf "%s\n" "$PASS" | "$BUILD/bin/yondra-password")
# Runs inside the local node: N pairs in alternation, one line "which wall user sys" per run.
cat >"$WORK/pairs.sh" <<EOF
set -u
export OCF_ROOT=/usr/lib/ocf OCF_RESOURCE_INSTANCE=appdr OCF_RESKEY_CRM_meta_timeout=20000
export OCF_RESKEY_CRM_meta_interval=5000 OCF_RESKEY_CRM_meta_on_node=isoa1
export OCF_RESKEY_IpAddress=$B_ADDR OCF_RESKEY_Port=$PORT OCF_RESKEY_Username=$USER_NAME
export OCF_RESKEY_Password='$ENCODED' OCF_RESKEY_GroupName=app OCF_RESKEY_HRXSysName=isob1
export OCF_RESKEY_ControlMode=OnOff OCF_RESKEY_OfflineWaitTime=30
export YONDRA_STATE_DIR=$WORK/state YONDRA_OCF_LIBDIR=$STAGE
LOCATE="env CIB_server=$B_ADDR CIB_port=$PORT CIB_user=$USER_NAME CIB_passwd=$PASS CIB_encrypted=true crm_resource --locate --resource app"
if [ "\${1:-}" = start ]; then $STAGE/yondra-ocf start; exit; fi
if [ "\${1:-}" = monitor ]; then $STAGE/yondra-ocf monitor; exit; fi
if [ "\${1:-}" = locate ]; then \$LOCATE; exit; fi
rc=0; $STAGE/yondra-ocf monitor >/dev/null 2>&1 || rc=\$?
[ \$rc -eq 0 ] || { echo "monitor answered \$rc, not running" >&2; exit 1; }
for i in \$(seq "\$1"); do
  TIMEFORMAT="monitor %3R %3U %3S"
  { time $STAGE/yondra-ocf monitor >/dev/null 2>&1; } 2>>$WORK/times
  TIMEFORMAT="locate %3R %3U %3S"
  { time \$LOCATE >/dev/null 2>&1; } 2>>$WORK/times
done
EOF

# Medians of wall and CPU (user + system) per kind, in ms.
medians() { # KIND
  awk -v k="$1" '$1 == k { print $2 * 1000 }' "$WORK/times" |
    sort -n | awk '{ w[NR] = $1 } END { printf "%d ", w[int((NR + 1) / 2)] }'
  awk -v k="$1" '$1 == k { print ($3 + $4) * 1000 }' "$WORK/times" |
    sort -n | awk '{ c[NR] = $1 } END { printf "%d\n", c[int((NR + 1) / 2)] }'
}

ROWS=()
WALL=()
CPU=()
measure() { # LABEL
  rm -f "$WORK/times"
  ina bash "$WORK/pairs.sh" "$PAIRS"
  read -r mw mc < <(medians monitor)
  read -r lw lc < <(medians locate)
  local row
  row=$(awk -v l="$1" -v mw="$mw" -v mc="$mc" -v lw="$lw" -v lc="$lc" 'BEGIN {
    printf "| %s | %d | %d | %.2f× | %d | %d | %.2f× |", l, mw, lw, mw / lw, mc, lc, (lc ? mc / lc : 0) }')
  ROWS+=("$row")
  WALL+=("$(awk -v a="$mw" -v b="$lw" 'BEGIN { printf "%.2f", a / b }')")
  CPU+=("$(awk -v a="$mc" -v b="$lc" 'BEGIN { printf "%.2f", (b ? a / b : 0) }')")
  echo "$row"
}

# Each goal of docs/performance.md with what this run measured: "met" or "missed".
GOALS=()
goal() { # TEXT MEASURED LIMIT (met when MEASURED <= LIMIT)
  local verdict
  verdict=$(awk -v m="$2" -v l="$3" 'BEGIN { print (m + 0 <= l + 0) ? "met" : "missed" }')
  GOALS+=("- $1: $2, $verdict")
  echo "goal $1: $2, $verdict"
}

echo "== one start of the resource (the monitor then finds it running)"
ina bash "$WORK/pairs.sh" start >/dev/null 2>&1 || { echo "start failed" >&2; exit 1; }

# What one run leaves in the remote cluster's log: accepted TCP connections, error lines.
BLOG=$PCMK_CLUSTER_DIR/$B/isob1/log/pacemaker.log
footprint() { # monitor|locate
  local n0 conns errors
  sleep 1
  n0=$(wc -l <"$BLOG")
  ina bash "$WORK/pairs.sh" "$1" >/dev/null 2>&1 || true
  sleep 1
  conns=$(tail -n +$((n0 + 1)) "$BLOG" | grep -c "Remote CIB client pending authentication" || true)
  errors=$(tail -n +$((n0 + 1)) "$BLOG" | grep -c "pacemaker-based.*error:" || true)
  echo "$conns $errors"
}
read -r MON_CONNS MON_ERRORS < <(footprint monitor)
read -r LOC_CONNS LOC_ERRORS < <(footprint locate)
echo "one monitor: $MON_CONNS TCP connections, $MON_ERRORS error lines in the remote log;" \
  "crm_resource: $LOC_CONNS and $LOC_ERRORS"
echo "== $PAIRS pairs at a bare CIB"
measure "bare CIB"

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
echo "== $PAIRS pairs with 1,000 extra resources"
measure "1,000 extra resources"

goal "wall time at most 0.5× crm_resource's at a bare CIB" "${WALL[0]}×" 0.5
goal "wall time at most 0.5× crm_resource's with 1,000 resources" "${WALL[1]}×" 0.5
goal "CPU at most 1.5× crm_resource's at a bare CIB" "${CPU[0]}×" 1.5
goal "CPU at most 1.0× crm_resource's with 1,000 resources" "${CPU[1]}×" 1.0
goal "no more TCP connections than crm_resource ($LOC_CONNS)" "$MON_CONNS" "$LOC_CONNS"
goal "no error line in the remote cluster's log" "$MON_ERRORS" 0

mkdir -p "$(dirname "$OUT")"
{
  echo "# One monitor beside crm_resource --locate"
  echo
  echo "Written by \`scripts/bench-pacemaker.sh\` ($(date -u +%Y-%m-%d), $PAIRS pairs, medians;"
  echo "CPU is user + system time of the whole process tree; one remote cluster of one node in a"
  echo "network namespace on this machine, reached over a bridge)."
  echo
  echo "| remote CIB | monitor wall ms | crm_resource wall ms | wall ratio | monitor CPU ms | crm_resource CPU ms | CPU ratio |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
  echo
  echo "One monitor: $MON_CONNS TCP connections to the remote cluster and $MON_ERRORS error lines in"
  echo "its log; one \`crm_resource --locate\`: $LOC_CONNS and $LOC_ERRORS."
  echo
  echo "The goals of [performance.md](performance.md#on-pacemaker), as this run measured them:"
  echo
  printf '%s\n' "${GOALS[@]}"
} >"$OUT"
echo "== written to $OUT"
# The figure of the same numbers, when the file is the one the pages show.
if [ "$(readlink -f "$OUT")" = "$(readlink -f "$ROOT/docs/pacemaker-cost.md")" ]; then
  bash "$ROOT/scripts/figures.sh"
fi
