# Two single-node Pacemaker clusters on a LAN of their own, for the end-to-end test and the
# demo. Sourced from bash with ROOT set to the repository.
#   A, the local cluster (node nodea, 10.211.9.1): group web holding appdr, an
#      ocf:yondra:RemoteGroup resource for B's group app; group tgrp holding a running test
#      resource and tester, a RemoteGroup left stopped for ocf-tester.
#   B, the remote cluster (node nodeb, 10.211.9.2, TLS 14141): group app of two slow test
#      resources (2 s per start and stop); the agent's user limited by an ACL role to what it
#      needs, and a firewall that admits only A to the TLS port (tc_secure_b: the quick start's
#      own commands, docs/administration.md).
# TC_A_ROOT, TC_B_ROOT: a Debian root (fresh-root.sh) whose own Pacemaker that cluster runs.
# TC_B_ENV: a file of PCMK_* settings for B's Pacemaker (its certificates).
# Both start with their groups stopped. Every process is started by pacemaker-cluster.sh and
# stopped by PID; the addresses exist only inside the namespaces it makes.

TC_A=ocfa
TC_B=ocfb
TC_LAN=ocflan
TC_A_ADDR=10.211.9.1
TC_B_ADDR=10.211.9.2
TC_PORT=14141
TC_USER=yondra
TC_PASS=yondra-pass
TC_SCRIPT="$ROOT/scripts/pacemaker-cluster.sh"
TC_BASE=${PCMK_CLUSTER_DIR:-/tmp/yondra-pcmk}
TC_STATE=/var/lib/yondra
TC_AGENT_DIR=/usr/lib/ocf/resource.d/yondra-test
# ocf:yondra:RemoteGroup as the nodes of A see it: this run's install, bind-mounted on the
# provider folder inside A only, so that runs of other trees on this machine never meet it.
TC_PROVIDER_DIR=/usr/lib/ocf/resource.d/yondra

# The documented password encoding, base character A.
tc_encode() {
  local s=$1 i c v out="" n=0
  local -a plain=(65)
  for ((i = 0; i < ${#s}; i++)); do
    c=$(printf '%d' "'${s:i:1}")
    plain+=($((65 + (c >> 3))) $((65 + (c & 7))))
  done
  for v in "${plain[@]}"; do
    if [ $n -eq 0 ] || [ $((n % 3)) -ne 0 ]; then
      if [ "$v" -ge 65 ] && [ "$v" -le 90 ]; then v=$((v + 32)); else v=$((v - 32)); fi
    fi
    out+=$(printf "\\$(printf '%03o' "$v")")
    n=$((n + 1))
  done
  printf '%s' "$out"
}

ina() { bash "$TC_SCRIPT" exec "$TC_A" -- "$@"; }
inb() { bash "$TC_SCRIPT" exec "$TC_B" -- "$@"; }

tc_params() { # ID-PREFIX: the RemoteGroup parameters pointing at B
  local id=$1 n v
  printf '<instance_attributes id="%s-params">\n' "$id"
  while read -r n v; do
    printf '  <nvpair id="%s-%s" name="%s" value="%s"/>\n' "$id" "$n" "$n" "$v"
  done <<EOF
IpAddress $TC_B_ADDR
Port $TC_PORT
Username $TC_USER
Password $(tc_encode "$TC_PASS")
GroupName app
HRXSysName nodeb
ControlMode OnOff
OfflineWaitTime 30
ReturnIntOffline RemoteFaulted
EOF
  printf '</instance_attributes>\n'
}

tc_write_configs() { # DIR
  local dir=$1
  cat >"$dir/b.xml" <<EOF
<group id="app">
  <meta_attributes id="app-meta"><nvpair id="app-role" name="target-role" value="Stopped"/></meta_attributes>
$(for r in app1 app2; do cat <<R
  <primitive id="$r" class="ocf" provider="yondra-test" type="Slow">
    <instance_attributes id="$r-params">
      <nvpair id="$r-delay" name="delay" value="2"/>
      <nvpair id="$r-faultdir" name="faultdir" value="$TC_BASE/$TC_B/faults"/>
    </instance_attributes>
    <operations><op id="$r-monitor" name="monitor" interval="2s" timeout="20s"/></operations>
  </primitive>
R
done)
</group>
EOF
  cat >"$dir/a.xml" <<EOF
<group id="web">
  <meta_attributes id="web-meta"><nvpair id="web-role" name="target-role" value="Stopped"/></meta_attributes>
  <primitive id="appdr" class="ocf" provider="yondra" type="RemoteGroup">
$(tc_params appdr)
    <operations>
      <op id="appdr-start" name="start" interval="0" timeout="40s"/>
      <op id="appdr-stop" name="stop" interval="0" timeout="60s"/>
      <op id="appdr-monitor" name="monitor" interval="5s" timeout="20s" on-fail="ignore"/>
    </operations>
  </primitive>
</group>
<group id="tgrp">
  <primitive id="tdummy" class="ocf" provider="yondra-test" type="Slow">
    <instance_attributes id="tdummy-params"><nvpair id="tdummy-delay" name="delay" value="0"/></instance_attributes>
    <operations><op id="tdummy-monitor" name="monitor" interval="10s" timeout="20s"/></operations>
  </primitive>
  <primitive id="tester" class="ocf" provider="yondra" type="RemoteGroup">
    <meta_attributes id="tester-meta"><nvpair id="tester-role" name="target-role" value="Stopped"/></meta_attributes>
$(tc_params tester)
  </primitive>
</group>
EOF
}

# Markers and registrations of the two resources from an earlier run would mislead this one.
tc_clear_state() {
  rm -f "$TC_STATE"/bin/Yondra/appdr* "$TC_STATE"/bin/Yondra/tester* \
    "$TC_STATE"/framework/appdr.* "$TC_STATE"/framework/tester.* 2>/dev/null || true
}

# Installs a build for A into DIR: DIR/lib (program, framework, API, module) and the provider
# folder DIR/ocf/resource.d/yondra (RemoteGroup), which tc_start mounts inside A, with a state
# folder DIR/state of its own mounted on /var/lib/yondra there.
tc_install() { # BUILD API DIR
  OCF_ROOT=$3/ocf bash "$ROOT/scripts/ocf-install.sh" "$1" "$2" "$3/lib" || return 1
  TC_INSTALL=$3/ocf/resource.d/yondra
  mkdir -p "$3/state"
  chmod 700 "$3/state"
  TC_STATE=$3/state
}

tc_start() { # CONFIG-DIR
  # A copy of its own: the clusters are stopped by the same script that started them.
  cp "$TC_SCRIPT" "$1/pacemaker-cluster.sh"
  TC_SCRIPT="$1/pacemaker-cluster.sh"
  tc_clear_state
  # The test agent is bind-mounted on this empty folder inside each node; a file in it keeps
  # another cluster's stop from removing the folder (which would detach our mounts too). Its
  # name holds this shell's PID: runs of other trees use the same cluster names.
  mkdir -p "$TC_AGENT_DIR" "$TC_PROVIDER_DIR" /var/lib/yondra
  touch "$TC_AGENT_DIR/.in-use-$TC_A-$TC_B-$$" "$TC_PROVIDER_DIR/.in-use-$TC_A-$TC_B-$$"
  tc_write_configs "$1"
  bash "$TC_SCRIPT" lan start "$TC_LAN"
  bash "$TC_SCRIPT" start "$TC_B" --nodes nodeb --addr "$TC_B_ADDR" --lan "$TC_LAN" \
    --tls-port "$TC_PORT" --user "$TC_USER:$TC_PASS" --resources "$1/b.xml" \
    ${TC_B_ROOT:+--root "$TC_B_ROOT"} ${TC_B_ENV:+--pcmk-env "$TC_B_ENV"} >/dev/null
  tc_secure_b >/dev/null || { echo "tc_start: the ACL role or the firewall in B failed" >&2; return 1; }
  bash "$TC_SCRIPT" start "$TC_A" --nodes nodea --addr "$TC_A_ADDR" --lan "$TC_LAN" \
    --resources "$1/a.xml" ${TC_INSTALL:+--bind "$TC_INSTALL:$TC_PROVIDER_DIR"} \
    ${TC_INSTALL:+--bind "$TC_STATE:/var/lib/yondra"} ${TC_A_ROOT:+--root "$TC_A_ROOT"} >/dev/null
}

# The remote side of the quick start: an ACL role with only what the agent needs for group app
# (read the CIB; write app's target-role and location constraints of app whose ids begin with
# yondra-api-), given to the agent's user, ACLs on; only A may reach the TLS port.
tc_secure_b() {
  inb pcs acl role create yondra-app description="ocf:yondra:RemoteGroup for group app" \
    read xpath /cib \
    write xpath "//group[@id='app']/meta_attributes/nvpair[@name='target-role']" \
    write xpath "//constraints/rsc_location[@rsc='app'][starts-with(@id,'yondra-api-')]" &&
    inb pcs acl user create "$TC_USER" yondra-app &&
    inb pcs acl enable &&
    inb nft -f - <<EOF
table inet yondra_remote {
  chain in {
    type filter hook input priority 0;
    tcp dport $TC_PORT ip saddr != $TC_A_ADDR drop;
  }
}
EOF
}

tc_stop() {
  tc_wan_stop
  bash "$TC_SCRIPT" stop "$TC_A" "$@" || true
  bash "$TC_SCRIPT" stop "$TC_B" "$@" || true
  bash "$TC_SCRIPT" lan stop "$TC_LAN" || true
  rm -f "$TC_AGENT_DIR/.in-use-$TC_A-$TC_B-$$" "$TC_PROVIDER_DIR/.in-use-$TC_A-$TC_B-$$"
  rmdir "$TC_AGENT_DIR" "$TC_PROVIDER_DIR" 2>/dev/null || true
  tc_clear_state
}

# A resource's state as crm_mon shows it: "Started nodea", "Stopped (disabled)", "FAILED nodea".
tc_state() { # a|b RSC
  "in$1" crm_mon -1 -r 2>/dev/null |
    awk -v r="$2" '$1 == "*" && $2 == r { sub(/^[^)]*\):[ \t]*/, ""); print; exit }'
}

tc_role() { # a|b GROUP Started|Stopped
  "in$1" crm_resource -r "$2" --meta -p target-role -v "$3" >/dev/null 2>&1
}

tc_param() { # RSC NAME [VALUE]: sets an instance attribute in A, or without VALUE removes it
  if [ $# -ge 3 ]; then
    ina crm_resource -r "$1" -p "$2" -v "$3" >/dev/null 2>&1
  else
    ina crm_resource -r "$1" -d "$2" >/dev/null 2>&1
  fi
}

# An attribute of the latest result of operation OPKEY of RSC in A's status: a failure kept with
# on-fail=ignore has a record of its own beside the operation's, and the newer of the two
# (last-rc-change; the operation's own on a tie) is the one that counts; one in flight is none.
tc_op() { # RSC OPKEY ATTRIBUTE
  local xml n i t best=-1 pick=""
  xml=$(ina cibadmin -Q -o status 2>/dev/null)
  local sel="//lrm_resource[@id='$1']/lrm_rsc_op[@operation_key='$2']"
  n=$(xmllint --xpath "count($sel)" - <<<"$xml" 2>/dev/null) || return 0
  for ((i = 1; i <= ${n:-0}; i++)); do
    # An operation in flight is recorded too (rc-code 193, same second): no answer yet.
    [ "$(xmllint --xpath "string(($sel)[$i]/@rc-code)" - <<<"$xml" 2>/dev/null)" = 193 ] && continue
    t=$(xmllint --xpath "string(($sel)[$i]/@last-rc-change)" - <<<"$xml" 2>/dev/null)
    case "$(xmllint --xpath "string(($sel)[$i]/@id)" - <<<"$xml" 2>/dev/null)" in
    *_last_failure_*) [ "${t:-0}" -gt "$best" ] || continue ;;
    *) [ "${t:-0}" -ge "$best" ] || continue ;;
    esac
    best=${t:-0}
    pick=$i
  done
  [ -n "$pick" ] && xmllint --xpath "string(($sel)[$pick]/@$3)" - <<<"$xml" 2>/dev/null
  return 0
}

# Cuts A off from B (every packet to B dropped inside A), and heals it.
tc_partition() { ina nft -f - <<EOF
table inet yondra_partition {
  chain out { type filter hook output priority 0; ip daddr $TC_B_ADDR drop; }
}
EOF
}
tc_heal() { ina nft delete table inet yondra_partition; }

# B behind a WAN: delay, jitter and loss each way, by vde_switch and wirefilter in the LAN's
# namespace (the kernel has no netem). B's end of the LAN moves to a bridge of its own with
# tap WA, which vde_switch serves; wirefilter joins that switch to tap WB on the LAN's bridge.
# tc_wan_stop ends them by their ids: the switch's PID, the filter's process group.
tc_wan_dir() { echo "$TC_BASE/wan-$TC_LAN"; }
tc_wan_start() { # DELAY-MS JITTER-MS LOSS-PERCENT
  local dir lanpid port
  dir=$(tc_wan_dir)
  lanpid=$(cat "$TC_BASE/lan-$TC_LAN/pid") || return 1
  port=$(nsenter -t "$lanpid" -n ip -o link show master br0 | awk -F': ' -v b="v${TC_B:0:8}" \
    'index($2, b) == 1 { sub(/@.*/, "", $2); print $2; exit }')
  [ -n "$port" ] || { echo "tc_wan_start: no LAN end of $TC_B" >&2; return 1; }
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "$port" >"$dir/port"
  nsenter -t "$lanpid" -n sh -e -c "ip tuntap add WA mode tap && ip tuntap add WB mode tap &&
    ip link add br1 type bridge && ip link set $port nomaster && ip link set $port master br1 &&
    ip link set WA master br1 && ip link set WB master br0 &&
    ip link set WA up && ip link set WB up && ip link set br1 up" || return 1
  nsenter -t "$lanpid" -n vde_switch --daemon --hub --tap WA --sock "$dir/sw" \
    --pidfile "$dir/switch.pid" </dev/null >"$dir/switch.log" 2>&1 || return 1
  local i
  for i in $(seq 100); do [ -S "$dir/sw/ctl" ] && [ -s "$dir/switch.pid" ] && break; sleep 0.05; done
  nsenter -t "$lanpid" -n setsid -f sh -c "echo \$\$ >'$dir/wf.pgid'; sleep infinity |
    wirefilter -v '$dir/sw:tap://WB' -d $1+$2 -l $3" </dev/null >"$dir/wirefilter.log" 2>&1
  for i in $(seq 100); do ina ping -c1 -W1 "$TC_B_ADDR" >/dev/null 2>&1 && return 0; done
  echo "tc_wan_start: B not reached through the WAN" >&2
  return 1
}
tc_wan_stop() {
  local dir lanpid port f
  dir=$(tc_wan_dir)
  [ -d "$dir" ] || return 0
  [ -s "$dir/wf.pgid" ] && kill -- "-$(cat "$dir/wf.pgid")" 2>/dev/null
  [ -s "$dir/switch.pid" ] && kill "$(cat "$dir/switch.pid")" 2>/dev/null
  lanpid=$(cat "$TC_BASE/lan-$TC_LAN/pid" 2>/dev/null)
  port=$(cat "$dir/port" 2>/dev/null)
  if [ -n "$lanpid" ] && [ -n "$port" ]; then
    nsenter -t "$lanpid" -n sh -c "ip link set $port nomaster; ip link set $port master br0;
      ip link del WA; ip link del WB; ip link del br1" 2>/dev/null
  fi
  rm -rf "$dir"
  return 0
}

tc_mon() { "in$1" crm_mon -1 -r 2>/dev/null | sed -n '/Full List of Resources/,$p' | tail -n +2; }

tc_log_a() { echo "$TC_BASE/$TC_A/nodea/log/pacemaker.log"; }

# Waits until CMD succeeds, at most SECONDS; says how long it took.
wait_for() { # SECONDS DESCRIPTION CMD...
  local limit=$1 what=$2 start=$SECONDS
  shift 2
  until "$@"; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      echo "TIMEOUT after ${limit}s: $what"
      return 1
    fi
    sleep 1
  done
  echo "ok ($((SECONDS - start))s): $what"
}
