#!/usr/bin/env bash
# ocf:yondra:RemoteGroup in A drives group app in B over X.509: B's Pacemaker (3.0.1 or later,
# on a Debian root of its own) presents a certificate and requires one (PCMK_* settings), A's
# node names its own in /etc/default/yondra. The rows: probe (7), start (0, app runs in B),
# monitor (0); a CA of A's that did not sign B (190 with the cause first, nothing stopped),
# then the right one again (0); a certificate of A's that B's CA did not sign (190), then A's
# own (0); B at an address its certificate does not name (a monitor 190); stop (0, app stopped
# in B); a start with that CA (1 at once); this node's certificate missing (validate-all and a
# probe 2). A's nodes run this machine's Pacemaker, or a root's (--a-root, driven by that
# root's build). Needs root.
#   x509.sh BUILD_DIR API_LIBRARY [--a-root DIR] --b-root DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(readlink -f "$1")
API=$(readlink -f "$2")
shift 2
TC_B_ROOT=""
while [ $# -gt 0 ]; do
  case "$1" in
  --a-root) TC_A_ROOT=$(readlink -f "$2"); shift 2 ;;
  --b-root) TC_B_ROOT=$(readlink -f "$2"); shift 2 ;;
  *) echo "x509.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$TC_B_ROOT" ] || { echo "usage: x509.sh BUILD API [--a-root DIR] --b-root DIR" >&2; exit 2; }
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
reason_starts() { tc_op appdr appdr_monitor_5000 exit-reason | grep -q "^$1"; }
matrix=()
row() { # DESCRIPTION WHAT-A-ANSWERED
  local mark=ok
  [ "$failures" -gt "$row_failures" ] && mark=FAIL
  matrix+=("$(printf '%-44s %-5s %s' "$1" "$mark" "$2")")
  row_failures=$failures
}

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  cp "$TC_BASE/$TC_A/nodea/log/pacemaker.log" "$BUILD/ocf-x509-a.log" 2>/dev/null
  cp "$TC_BASE/$TC_B/nodeb/log/pacemaker.log" "$BUILD/ocf-x509-b.log" 2>/dev/null
  tc_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

certs=$work/certs
bash "$ROOT/tests/pacemaker/make-certs.sh" "$certs" "$TC_B_ADDR" || exit 1
# B's pacemaker-based runs as hacluster, whose id is the root's own: the throwaway key is
# readable by all (the folder is this run's alone).
chmod 644 "$certs"/*.key
cat >"$work/b-env" <<END
PCMK_ca_file=$certs/ca.pem
PCMK_cert_file=$certs/server.pem
PCMK_key_file=$certs/server.key
PCMK_crl_file=$certs/crl.pem
END
TC_B_ENV=$work/b-env
tc_install "$BUILD" "$API" "$work/install" || exit 1
tc_start "$work" || exit 1
a_settings() { # CA-FILE [CLIENT]: A's node names its certificates
  local client=${2:-client}
  ina sh -c "umask 022; printf 'CIB_ca_file=%s\nCIB_cert_file=%s\nCIB_key_file=%s\nCIB_crl_file=%s\n' \
    '$1' '$certs/$client.pem' '$certs/$client.key' '$certs/crl.pem' >/etc/default/yondra"
}
a_settings "$certs/ca.pem"
vb=$(inb sh -c 'pacemakerd --version | head -n1' 2>/dev/null | awk '{ print $2 }')
va=$(ina sh -c 'pacemakerd --version | head -n1' 2>/dev/null | awk '{ print $2 }')
echo "== A (local) on Pacemaker $va, B (remote, certificates) on Pacemaker $vb"
row_failures=0
# The resource's action as the executor runs one, outside the cluster's own schedule: its exit
# status, then its exit reason.
action() { # ACTION INTERVAL-MS [ADDRESS]
  ina env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin OCF_ROOT=/usr/lib/ocf \
    OCF_RESOURCE_INSTANCE=appdr OCF_RESKEY_CRM_meta_timeout=20000 OCF_RESKEY_CRM_meta_interval="$2" \
    OCF_RESKEY_CRM_meta_on_node=nodea OCF_RESKEY_IpAddress="${3:-$TC_B_ADDR}" OCF_RESKEY_Port="$TC_PORT" \
    OCF_RESKEY_Username="$TC_USER" OCF_RESKEY_Password="$(tc_encode "$TC_PASS")" \
    OCF_RESKEY_GroupName=app OCF_RESKEY_HRXSysName=nodeb OCF_RESKEY_ControlMode=OnOff \
    OCF_RESKEY_OfflineWaitTime=30 OCF_RESKEY_ReturnIntOffline=RemoteFaulted \
    sh -c "out=\$(/usr/lib/ocf/resource.d/yondra/RemoteGroup $1 2>&1 >/dev/null); echo \$?
      printf '%s\n' \"\$out\" | sed -n 's/^ocf-exit-reason://p'"
}
action_rc() { action "$@" | head -n1; }
# B with certificates refuses anonymous clients: its own tools, too, without theirs.
anon=$(ina env CIB_server="$TC_B_ADDR" CIB_port="$TC_PORT" CIB_user="$TC_USER" CIB_passwd="$TC_PASS" \
  CIB_encrypted=true timeout 20 cibadmin -Q -o nodes >/dev/null 2>&1; echo $?)
check 1 "B refuses an anonymous client" test "$anon" != 0
row "anonymous cibadmin against B" "rc $anon"

check 60 "probe with app stopped in B: 7" op_is appdr appdr_monitor_0 rc-code 7
row "probe, remote group stopped" "$(tc_op appdr appdr_monitor_0 rc-code)"

tc_role a web Started
check 60 "OnOff start: appdr started in A" at a appdr nodea
check 30 "app runs on nodeb in B" b_app_running
check 30 "A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0
row "start over certificates, app runs in B" "start $(tc_op appdr appdr_start_0 rc-code), monitor $(tc_op appdr appdr_monitor_5000 rc-code)"

# Another file name: a new session, which B's certificate fails (signer unknown).
cp "$certs/other-ca.pem" "$certs/wrong-ca.pem"
a_settings "$certs/wrong-ca.pem"
check 40 "a CA that did not sign B: A's monitor answers degraded" op_is appdr appdr_monitor_5000 rc-code 190
check 1 "with the cause first" reason_starts "remote cluster $TC_B_ADDR:$TC_PORT: certificate not trusted (signer unknown)"
refused=$(tc_op appdr appdr_monitor_5000 exit-reason)
check 1 "appdr not stopped" at a appdr nodea
check 1 "app still runs in B" b_app_running
a_settings "$certs/ca.pem"
check 40 "the right CA again: A's monitor answers running" op_is appdr appdr_monitor_5000 rc-code 0
row "B's certificate not trusted, then trusted" "190 ($refused), then $(tc_op appdr appdr_monitor_5000 rc-code)"

a_settings "$certs/ca.pem" client-other-ca
check 40 "A's certificate signed by a CA B does not trust: degraded" op_is appdr appdr_monitor_5000 rc-code 190
check 1 "with the cause first" reason_starts "remote cluster $TC_B_ADDR:$TC_PORT: refused this node's certificate"
refused=$(tc_op appdr appdr_monitor_5000 exit-reason)
check 1 "appdr not stopped" at a appdr nodea
a_settings "$certs/ca.pem"
check 40 "A's own certificate again: running" op_is appdr appdr_monitor_5000 rc-code 0
row "A's certificate refused by B, then A's own" "190 ($refused), then $(tc_op appdr appdr_monitor_5000 rc-code)"

# B reached at an address its certificate does not name: a monitor of the started resource
# there, as the executor would run one.
other=${TC_B_ADDR%.*}.$((${TC_B_ADDR##*.} + 100))
inb ip addr add "$other/24" dev eth0
answer=$(action monitor 5000 "$other")
check 1 "B's certificate for another address: a monitor answers degraded" test "$(head -n1 <<<"$answer")" = 190
answered() { sed -n 2p <<<"$answer" | grep -q "$1"; }
check 1 "with the cause first" answered "^remote cluster $other:$TC_PORT: certificate is for .*, not $other"
check 1 "appdr not stopped" at a appdr nodea
check 1 "app still runs in B" b_app_running
row "B's certificate names another address" "$(head -n1 <<<"$answer") ($(sed -n 2p <<<"$answer"))"

tc_role a web Stopped
check 60 "stop: appdr stopped in A" at a appdr stopped
check 30 "app stopped in B" b_app_stopped
row "stop, app stopped in B" "stop $(tc_op appdr appdr_stop_0 rc-code)"

a_settings "$certs/wrong-ca.pem"
t0=$SECONDS
tc_role a web Started
check 40 "a start that B's certificate fails: failed in A" op_is appdr appdr_start_0 rc-code 1
took=$((SECONDS - t0))
check 1 "at once" test "$took" -lt 20
start_reason=$(tc_op appdr appdr_start_0 exit-reason)
check 1 "app not started in B" b_app_stopped
row "start, B's certificate not trusted" "1 within ${took}s ($start_reason)"
tc_role a web Stopped
check 60 "appdr stopped again" at a appdr stopped
ina crm_resource --cleanup -r appdr >/dev/null 2>&1

ina sh -c "printf 'CIB_ca_file=%s\nCIB_cert_file=%s\nCIB_key_file=%s\n' '$certs/ca.pem' \
  '$certs/gone.pem' '$certs/client.key' >/etc/default/yondra"
validate=$(action_rc validate-all 0)
probe=$(action_rc monitor 0)
check 1 "this node's certificate missing: validate-all 2" test "$validate" = 2
check 1 "and a probe 2" test "$probe" = 2
row "this node's certificate missing" "validate-all $validate, probe $probe"

echo
echo "== rows: A $va -> B $vb over certificates"
printf '   %s\n' "${matrix[@]}"
echo "x509: $([ $failures = 0 ] && echo passed || echo "$failures failed")"
[ "$failures" = 0 ]
