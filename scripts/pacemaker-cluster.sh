#!/usr/bin/env bash
# Throwaway Pacemaker clusters for tests, each node in network, mount, UTS, IPC and PID
# namespaces of its own, joined to a LAN (a namespace holding a bridge). Nothing outside the
# namespaces is touched: users, PAM service and the test agent live in private copies that are
# bind-mounted inside; all state and logs are under $PCMK_CLUSTER_DIR/NAME.
#
#   pacemaker-cluster.sh start NAME [options]   start and wait until every node is online
#   pacemaker-cluster.sh stop NAME [--keep]      stop by PID; --keep leaves logs and state
#   pacemaker-cluster.sh status [NAME]           nodes, addresses, PIDs, logs
#   pacemaker-cluster.sh exec NAME [--node N] -- CMD...   run CMD inside a node's namespaces,
#                                                with PCMK_CLUSTER_STATE set to the state folder
#   pacemaker-cluster.sh lan start|stop LAN [--keep]     a LAN several clusters can share
#
# start options:
#   --nodes A[,B]         node names (default NAME1; two names make a two_node cluster)
#   --addr IP[,IP]        node addresses on the LAN (default 10.211.0.11, .12)
#   --prefix N            LAN prefix length (default 24)
#   --lan LAN             join LAN (made with "lan start"); default: a LAN of the cluster's own
#   --tls-port P          remote CIB TLS port (default 14141)
#   --user NAME:PASSWORD  a login in haclient (repeatable; default yondra:yondra-pass)
#   --resources FILE      XML put inside <resources> of the initial CIB (@FAULTS@ becomes the
#                         cluster's fault folder)
#   --constraints FILE    XML put inside <constraints>
#   --timeout S           how long to wait for the cluster to settle (default 60)
#   --bind SRC:DST        bind-mount the folder SRC on DST inside every node (repeatable; DST
#                         must exist outside, and is best kept from being removed there)
#   --tls-policy FILE     the nodes' system TLS policy (gnutls's config file; default: none, as
#                         the distribution ships it, whatever this machine's own policy is)
#   --pcmk-env FILE       PCMK_* settings (KEY=VALUE lines) in pacemakerd's environment, as an
#                         init system gives it /etc/default/pacemaker (e.g. PCMK_cert_file)
#   --root DIR            run the nodes on the Debian system in DIR (made by fresh-root.sh),
#                         its own Pacemaker instead of this machine's; /tmp and this script's
#                         folder are shared with it at the same paths
#   --resume              start again a cluster stopped with --keep, from the configuration
#                         its nodes saved (the other options are ignored)
# A start over the remains of a cluster of that name that no longer runs removes them first.
#
# The test agent ocf:yondra-test:Slow sleeps "delay" seconds (default 3) in start and stop, and
# fails start and monitor while the file $PCMK_CLUSTER_DIR/NAME/faults/<instance> exists.
set -euo pipefail

BASE=${PCMK_CLUSTER_DIR:-/tmp/yondra-pcmk}
SELF=$(readlink -f "$0")
PROVIDER_DIR=/usr/lib/ocf/resource.d/yondra-test
PAM_SERVICE=yondra-test

die() { echo "pacemaker-cluster: $*" >&2; exit 1; }
log() { echo "pacemaker-cluster: $*" >&2; }

# ---------- LANs ----------

lan_dir() { echo "$BASE/lan-$1"; }

lan_pid() {
    local f
    f="$(lan_dir "$1")/pid"
    [ -f "$f" ] && kill -0 "$(cat "$f")" 2>/dev/null && cat "$f"
}

lan_start() {
    local lan=$1 dir pid
    dir=$(lan_dir "$lan")
    [ -n "$(lan_pid "$lan" || true)" ] && die "LAN $lan is running already"
    mkdir -p "$dir"
    unshare --net -- sleep infinity </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    # unshare execs sleep once the namespace exists; wait for that.
    for _ in $(seq 100); do
        [ "$(readlink /proc/$pid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.05
    done
    nsenter -t "$pid" -n sh -c 'ip link set lo up && ip link add br0 type bridge &&
        ip link set br0 up'
    log "LAN $lan: namespace holder PID $pid"
}

# A dead node's end of its veth pair stays on the LAN until the kernel gets round to tearing
# the node's namespace down, which can be long after its processes are gone; a node started
# again meanwhile could not plug in under the same name. So ends are removed by hand.
lan_unplug() { # LAN-PID VETH
    nsenter -t "$1" -n ip link show "$2" >/dev/null 2>&1 || return 0
    nsenter -t "$1" -n ip link del "$2" 2>/dev/null || true
    for _ in $(seq 100); do
        nsenter -t "$1" -n ip link show "$2" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    return 1
}

veth_name() { echo "v${1:0:8}$2"; } # CLUSTER INDEX

lan_stop() {
    local lan=$1 pid
    pid=$(lan_pid "$lan" || true)
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
    rm -rf "$(lan_dir "$lan")"
}

# ---------- the test agent ----------

# Starts and stops of any cluster serialise on the agent folder's parent (no lock file left).
# The lock's descriptor must never reach a node's processes, which would hold it for good.
agent_lock() {
    exec 8<"$(dirname "$PROVIDER_DIR")"
    flock 8
}
agent_unlock() { exec 8<&-; }

write_agent() {
    cat >"$1" <<'EOF'
#!/bin/sh
# Slow test resource: start and stop take "delay" seconds; a fault file makes it fail.
: "${OCF_RESKEY_delay:=3}"
: "${OCF_RESKEY_faultdir:=/run/yondra-slow}"
run=/run/yondra-slow
mkdir -p "$run"
state="$run/$OCF_RESOURCE_INSTANCE.running"
fault="$OCF_RESKEY_faultdir/$OCF_RESOURCE_INSTANCE"
case "$1" in
meta-data)
    cat <<'XML'
<?xml version="1.0"?>
<resource-agent name="Slow" version="1.0">
  <version>1.1</version>
  <longdesc lang="en">Test resource with slow start and stop and a fault switch.</longdesc>
  <shortdesc lang="en">Slow test resource</shortdesc>
  <parameters>
    <parameter name="delay"><longdesc lang="en">seconds per start or stop</longdesc>
      <shortdesc lang="en">delay</shortdesc><content type="integer" default="3"/></parameter>
    <parameter name="faultdir"><longdesc lang="en">folder of fault files</longdesc>
      <shortdesc lang="en">fault folder</shortdesc><content type="string"/></parameter>
  </parameters>
  <actions>
    <action name="start" timeout="30s"/>
    <action name="stop" timeout="30s"/>
    <action name="monitor" timeout="20s" interval="2s"/>
    <action name="meta-data" timeout="5s"/>
    <action name="validate-all" timeout="5s"/>
  </actions>
</resource-agent>
XML
    exit 0 ;;
start)
    sleep "$OCF_RESKEY_delay"
    [ -e "$fault" ] && exit 1
    touch "$state"; exit 0 ;;
stop)
    sleep "$OCF_RESKEY_delay"
    rm -f "$state"; exit 0 ;;
monitor)
    [ -e "$state" ] || exit 7
    [ -e "$fault" ] && exit 1
    exit 0 ;;
validate-all) exit 0 ;;
*) exit 3 ;;
esac
EOF
    chmod 755 "$1"
}

# ---------- inside a node's namespaces (PID 1 there) ----------

node_init() {
    local dir=$1 node=$2 addr=$3 prefix=$4
    local nd="$dir/$node"
    mount --make-rprivate /
    mount -t tmpfs tmpfs /run
    mount -t tmpfs tmpfs /dev/shm
    mkdir -p /run/crm /run/pacemaker
    for d in lib-pacemaker lib-corosync log-pacemaker log-cluster; do :; done
    mount --bind "$nd/lib-pacemaker" /var/lib/pacemaker
    # Newer corosync packages leave the folder to systemd, which no node here has.
    mkdir -p /var/lib/corosync
    mount --bind "$nd/lib-corosync" /var/lib/corosync
    mount --bind "$nd/log" /var/log/pacemaker
    mkdir -p /var/log/cluster
    mount --bind "$nd/log" /var/log/cluster
    # A private /etc: a copy of the host's with the cluster's users, groups and PAM service.
    # A folder, not single files: the host's tools rename new files into place (chpasswd,
    # useradd), which would detach a bind mount of the file and show the host's again.
    rm -rf "$nd/etc"
    cp -a /etc "$nd/etc"
    cp "$dir/etc/passwd" "$dir/etc/shadow" "$dir/etc/group" "$nd/etc/"
    chgrp shadow "$nd/etc/shadow"
    chmod 640 "$nd/etc/shadow"
    rm -rf "$nd/etc/pam.d"
    cp -a "$dir/etc/pam.d" "$nd/etc/pam.d"
    # The node's TLS policy is its own: a remote CIB needs anonymous DH, which a hardened
    # machine may bar. Processes with a clean environment read the file in its usual place.
    export GNUTLS_SYSTEM_PRIORITY_FILE="$dir/etc/tls-policy"
    [ -f /etc/gnutls/config ] && cp "$dir/etc/tls-policy" "$nd/etc/gnutls/config"
    mount --bind "$nd/etc" /etc
    mount --bind "$dir/agent" "$PROVIDER_DIR"
    if [ -f "$dir/binds" ]; then
        local src dst
        while read -r src dst; do mount --bind "$src" "$dst"; done <"$dir/binds"
    fi
    hostname "$node"
    # The outside moves our LAN end in, then says so.
    for _ in $(seq 200); do [ -e "$nd/net-ready" ] && break; sleep 0.05; done
    [ -e "$nd/net-ready" ] || { echo "no network" >&2; exit 1; }
    ip link set lo up
    ip addr add "$addr/$prefix" dev eth0
    ip link set eth0 up

    corosync -f -c "$dir/corosync.conf" >"$nd/log/corosync.out" 2>&1 &
    local corosync=$!
    echo "$corosync" >"$nd/corosync.nspid"
    for _ in $(seq 100); do corosync-quorumtool -s >/dev/null 2>&1 && break; sleep 0.1; done
    local -a pcmk_env=()
    [ -f "$dir/pcmk-env" ] && mapfile -t pcmk_env <"$dir/pcmk-env"
    env "${pcmk_env[@]}" CIB_pam_service=$PAM_SERVICE PCMK_logfile=/var/log/pacemaker/pacemaker.log \
        /usr/sbin/pacemakerd >"$nd/log/pacemakerd.out" 2>&1 &
    local pcmk=$!
    echo "$pcmk" >"$nd/pacemakerd.nspid"

    stopping=0
    trap 'stopping=1' TERM INT
    while [ "$stopping" = 0 ] && kill -0 "$pcmk" 2>/dev/null; do
        sleep 0.2 & wait $! || true
    done
    kill -TERM "$pcmk" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$pcmk" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pcmk" 2>/dev/null || true
    kill -TERM "$corosync" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$corosync" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$corosync" 2>/dev/null || true
    wait 2>/dev/null || true
    # Leaving PID 1 ends whatever else is left in this namespace.
}

# A node on another system: PID 1 of the node's namespaces makes that system its root (the
# folders tests share reach it at the same paths), then goes on as any node.
node_root() { # ROOT DIR NODE ADDR PREFIX
    local root=$1 dir=$2 src dst
    mount --make-rprivate /
    mount --bind "$root" "$root"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount --rbind /tmp "$root/tmp"
    mkdir -p "$root$(dirname "$SELF")" "$root$PROVIDER_DIR"
    mount --bind "$(dirname "$SELF")" "$root$(dirname "$SELF")"
    if [ -f "$dir/binds" ]; then
        while read -r src dst; do mkdir -p "$root$dst"; done <"$dir/binds"
    fi
    # /proc of this PID namespace, as --mount-proc made it.
    mount -t proc proc "$root/proc"
    exec chroot "$root" bash "$SELF" _node-init "${@:2}"
}

# ---------- clusters ----------

cluster_dir() { echo "$BASE/$1"; }

running_nodes() { # host PIDs of the cluster's running nodes
    local n
    [ -f "$(cluster_dir "$1")/nodes" ] || return 0
    while read -r n _; do node_pid "$1" "$n"; done <"$(cluster_dir "$1")/nodes"
}

node_pid() { # host PID of a node's PID 1, empty when not running
    local f="$(cluster_dir "$1")/$2/init.pid" p
    [ -f "$f" ] || return 0
    p=$(cat "$f")
    kill -0 "$p" 2>/dev/null && echo "$p"
    return 0
}

first_node() { head -n1 "$(cluster_dir "$1")/nodes" 2>/dev/null | cut -d' ' -f1; }

make_etc() { # DIR ROOT USER...: private users, groups and PAM service (ROOT: the nodes' system)
    local dir=$1 root=$2
    shift 2
    mkdir -p "$dir/etc"
    cp "$root/etc/passwd" "$root/etc/shadow" "$root/etc/group" "$dir/etc/"
    cp -a "$root/etc/pam.d" "$dir/etc/pam.d"
    printf 'auth required pam_unix.so nodelay\naccount required pam_unix.so\n' \
        >"$dir/etc/pam.d/$PAM_SERVICE"
    local entry user pass uid=4100 hash
    for entry in "$@"; do
        user=${entry%%:*}
        pass=${entry#*:}
        hash=$(openssl passwd -6 "$pass")
        echo "$user:x:$uid:$uid::/nonexistent:/usr/sbin/nologin" >>"$dir/etc/passwd"
        echo "$user:$hash:19000:0:99999:7:::" >>"$dir/etc/shadow"
        echo "$user:x:$uid:" >>"$dir/etc/group"
        sed -i "s/^\(haclient:[^:]*:[^:]*:\)\(.*\)$/\1\2,$user/; s/^\(haclient:[^:]*:[^:]*:\),/\1/" \
            "$dir/etc/group"
        uid=$((uid + 1))
    done
    # pam_unix in pacemaker-based (running as hacluster) reads the shadow file.
    sed -i "s/^\(shadow:[^:]*:[^:]*:\)\(.*\)$/\1\2,hacluster/; s/^\(shadow:[^:]*:[^:]*:\),/\1/" \
        "$dir/etc/group"
    chgrp shadow "$dir/etc/shadow"
    chmod 640 "$dir/etc/shadow"
}

write_config() {
    local dir=$1 name=$2 tls=$3 resources=$4 constraints=$5
    shift 5
    local -a nodes=() addrs=()
    local line
    while read -r n a; do nodes+=("$n"); addrs+=("$a"); done <"$dir/nodes"
    {
        printf 'totem {\n version: 2\n cluster_name: %s\n transport: knet\n' "$name"
        printf ' crypto_cipher: none\n crypto_hash: none\n token: 1000\n}\n'
        printf 'logging {\n to_logfile: yes\n logfile: /var/log/cluster/corosync.log\n'
        printf ' to_stderr: no\n to_syslog: no\n timestamp: on\n}\n'
        printf 'quorum {\n provider: corosync_votequorum\n'
        [ ${#nodes[@]} -eq 2 ] && printf ' two_node: 1\n'
        printf '}\nnodelist {\n'
        local i
        for i in "${!nodes[@]}"; do
            printf ' node {\n  name: %s\n  nodeid: %d\n  ring0_addr: %s\n }\n' \
                "${nodes[$i]}" $((i + 1)) "${addrs[$i]}"
        done
        printf '}\n'
    } >"$dir/corosync.conf"
    local nodes_xml="" i
    for i in "${!nodes[@]}"; do
        nodes_xml+="<node id=\"$((i + 1))\" uname=\"${nodes[$i]}\"/>"
    done
    line=""
    cat >"$dir/cib.xml" <<EOF
<cib validate-with="pacemaker-3.9" epoch="1" num_updates="0" admin_epoch="0" remote-tls-port="$tls">
  <configuration>
    <crm_config>
      <cluster_property_set id="cib-bootstrap-options">
        <nvpair id="opt-stonith" name="stonith-enabled" value="false"/>
        <nvpair id="opt-quorum" name="no-quorum-policy" value="ignore"/>
        <nvpair id="opt-deadtime" name="dc-deadtime" value="2s"/>
        <nvpair id="opt-recheck" name="cluster-recheck-interval" value="30s"/>
        <nvpair id="opt-name" name="cluster-name" value="$name"/>
      </cluster_property_set>
    </crm_config>
    <nodes>$nodes_xml</nodes>
    <resources>$(sed "s|@FAULTS@|$dir/faults|g" "$resources" 2>/dev/null)</resources>
    <constraints>$(cat "$constraints" 2>/dev/null)</constraints>
    <rsc_defaults>
      <meta_attributes id="rsc-defaults">
        <nvpair id="rsc-defaults-stickiness" name="resource-stickiness" value="100"/>
        <nvpair id="rsc-defaults-threshold" name="migration-threshold" value="1"/>
      </meta_attributes>
    </rsc_defaults>
  </configuration>
  <status/>
</cib>
EOF
}

settled() { # every node online and a DC elected, seen from the first node
    local name=$1 out n
    out=$(cluster_exec "$name" "" crm_mon -1 -r 2>/dev/null) || return 1
    grep -q 'Current DC: .*(' <<<"$out" || return 1
    while read -r n _; do
        grep -Eq "Online: \[.*\b$n\b.*\]" <<<"$out" || return 1
    done <"$(cluster_dir "$name")/nodes"
}

cluster_start() {
    local name=$1
    shift
    local nodes="" addrs="" prefix=24 lan="" tls=14141 resources="" constraints="" timeout=60
    local -a users=() binds=()
    local resume=0 i n a tls_policy="" root="" pcmk_env=""
    while [ $# -gt 0 ]; do
        case "$1" in
        --resume) resume=1; shift ;;
        --nodes) nodes=$2; shift 2 ;;
        --addr) addrs=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --lan) lan=$2; shift 2 ;;
        --tls-port) tls=$2; shift 2 ;;
        --user) users+=("$2"); shift 2 ;;
        --resources) resources=$(readlink -f "$2"); shift 2 ;;
        --constraints) constraints=$(readlink -f "$2"); shift 2 ;;
        --timeout) timeout=$2; shift 2 ;;
        --bind) binds+=("$2"); shift 2 ;;
        --tls-policy) tls_policy=$(readlink -f "$2"); shift 2 ;;
        --root) root=$(readlink -f "$2"); shift 2 ;;
        --pcmk-env) pcmk_env=$(readlink -f "$2"); shift 2 ;;
        *) die "start: unknown option $1" ;;
        esac
    done
    [ -n "$nodes" ] || nodes="${name}1"
    [ -n "$addrs" ] || addrs="10.211.0.11,10.211.0.12"
    [ ${#users[@]} -gt 0 ] || users=("yondra:yondra-pass")
    local dir
    dir=$(cluster_dir "$name")
    if [ -e "$dir" ] && [ "$resume" = 0 ]; then
        [ -n "$(running_nodes "$name")" ] && die "cluster $name is running already ($dir); stop it first"
        # Left by a run that died before its stop: nothing of it runs any more.
        log "removing the remains of an earlier cluster $name"
        rm -rf "$dir"
    fi
    if [ "$resume" = 1 ]; then
        [ -f "$dir/nodes" ] || die "no kept cluster $name to resume ($dir)"
        [ -z "$(running_nodes "$name")" ] || die "cluster $name is running already"
        rm -f "$dir"/*/init.pid "$dir"/*/unshare.pid "$dir"/*/net-ready
    fi
    IFS=, read -r -a node_list <<<"$nodes"
    IFS=, read -r -a addr_list <<<"$addrs"
    if [ "$resume" = 1 ]; then
        node_list=() addr_list=()
        while read -r n a; do node_list+=("$n"); addr_list+=("$a"); done <"$dir/nodes"
        lan=$(cat "$dir/lan")
        [ -f "$dir/own-lan" ] && lan=""
    else
        mkdir -p "$dir/faults" "$dir/agent"
        chmod 777 "$dir/faults"
        write_agent "$dir/agent/Slow"
        if [ -n "$root" ]; then
            [ -x "$root/usr/sbin/pacemakerd" ] || die "--root $root: no Pacemaker there"
            echo "$root" >"$dir/root"
        fi
        make_etc "$dir" "$root" "${users[@]}"
        if [ -n "$tls_policy" ]; then
            cp "$tls_policy" "$dir/etc/tls-policy"
        else
            echo "# no system-wide overrides" >"$dir/etc/tls-policy"
        fi
        [ ${#node_list[@]} -le 2 ] || die "at most two nodes"
        : >"$dir/nodes"
        for i in "${!node_list[@]}"; do
            [ -n "${addr_list[$i]:-}" ] || die "no address for node ${node_list[$i]}"
            echo "${node_list[$i]} ${addr_list[$i]}" >>"$dir/nodes"
        done
        write_config "$dir" "$name" "$tls" "$resources" "$constraints"
        echo "$tls" >"$dir/tls-port"
        : >"$dir/pcmk-env"
        if [ -n "$pcmk_env" ]; then
            grep -E '^PCMK_[A-Za-z_]+=[^ ]*$' "$pcmk_env" >"$dir/pcmk-env" ||
                die "--pcmk-env $pcmk_env: no PCMK_KEY=VALUE line"
        fi
        : >"$dir/binds"
        for i in "${binds[@]}"; do
            [ -d "${i%%:*}" ] && [ -d "${i#*:}" ] || die "--bind $i: both folders must exist"
            echo "$(readlink -f "${i%%:*}") ${i#*:}" >>"$dir/binds"
        done
    fi

    if [ -z "$lan" ]; then
        lan="own-$name"
        lan_start "$lan"
        echo "$lan" >"$dir/own-lan"
    fi
    echo "$lan" >"$dir/lan"
    local lanpid
    lanpid=$(lan_pid "$lan") || die "LAN $lan is not running"

    # Held until every node has mounted the agent folder, so that a cluster stopping now
    # cannot remove the mount point under us.
    agent_lock
    [ -d "$PROVIDER_DIR" ] || mkdir -p "$PROVIDER_DIR"

    for i in "${!node_list[@]}"; do
        local node=${node_list[$i]} nd="$dir/${node_list[$i]}" pid child=""
        mkdir -p "$nd/lib-pacemaker"/{cib,pengine,blackbox,cores} "$nd/lib-corosync" "$nd/log"
        # Resumed, a node starts from the configuration it saved when it stopped.
        [ "$resume" = 1 ] || cp "$dir/cib.xml" "$nd/lib-pacemaker/cib/cib.xml"
        # The owner as the nodes' system numbers it (another system's ids may differ).
        chown -R "$(awk -F: '$1 == "hacluster" { print $3 }' "$dir/etc/passwd"):$(awk -F: \
            '$1 == "haclient" { print $3 }' "$dir/etc/group")" "$nd/lib-pacemaker" "$nd/log"
        chmod 750 "$nd/lib-pacemaker"/*
        local init=_node-init
        [ -f "$dir/root" ] && init="_node-root $(cat "$dir/root")"
        # shellcheck disable=SC2086
        unshare --net --mount --uts --ipc --pid --fork --mount-proc -- \
            bash "$SELF" $init "$dir" "$node" "${addr_list[$i]}" "$prefix" \
            >"$nd/log/init.out" 2>&1 8<&- &
        pid=$!
        echo "$pid" >"$nd/unshare.pid"
        for _ in $(seq 100); do
            child=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null | cut -d' ' -f1)
            [ -n "$child" ] && break
            sleep 0.05
        done
        [ -n "$child" ] || die "node $node did not start"
        echo "$child" >"$nd/init.pid"
        for _ in $(seq 100); do
            grep -q " $PROVIDER_DIR " "/proc/$child/mountinfo" 2>/dev/null && break
            sleep 0.05
        done
        for _ in $(seq 100); do
            [ "$(readlink /proc/$child/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
            sleep 0.05
        done
        # The node's end is made directly in its namespace: nothing in the host's.
        local vname
        vname=$(veth_name "$name" "$i")
        lan_unplug "$lanpid" "$vname" || die "cannot remove the stale $vname from LAN $lan"
        nsenter -t "$lanpid" -n ip link add "$vname" type veth peer name eth0 netns "$child"
        nsenter -t "$lanpid" -n sh -c "ip link set $vname master br0 && ip link set $vname up"
        touch "$nd/net-ready"
    done
    agent_unlock

    local deadline=$((SECONDS + timeout))
    until settled "$name"; do
        if [ $SECONDS -ge $deadline ]; then
            log "cluster $name did not settle in ${timeout}s; logs under $dir"
            cluster_stop "$name" --keep
            exit 1
        fi
        sleep 0.3
    done
    log "cluster $name online"
    cluster_status "$name"
}

cluster_stop() {
    local name=$1 keep=${2:-}
    local dir n pid
    dir=$(cluster_dir "$name")
    [ -d "$dir" ] || { log "no cluster $name"; return 0; }
    while read -r n _; do
        pid=$(node_pid "$name" "$n")
        [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
    done <"$dir/nodes"
    while read -r n _; do
        pid=$(node_pid "$name" "$n")
        [ -n "$pid" ] || continue
        for _ in $(seq 450); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            log "node $n did not stop in 45 s; killing its namespace"
            kill -KILL "$pid" 2>/dev/null || true
        fi
        local up
        up=$(cat "$dir/$n/unshare.pid" 2>/dev/null || true)
        [ -n "$up" ] && for _ in $(seq 50); do kill -0 "$up" 2>/dev/null || break; sleep 0.1; done
    done <"$dir/nodes"
    if [ -f "$dir/own-lan" ]; then
        lan_stop "$(cat "$dir/own-lan")"
    else
        local lanpid i=0
        lanpid=$(lan_pid "$(cat "$dir/lan" 2>/dev/null)" || true)
        if [ -n "$lanpid" ]; then
            while read -r n _; do
                lan_unplug "$lanpid" "$(veth_name "$name" "$i")" ||
                    log "node $n: its LAN end $(veth_name "$name" "$i") is still there"
                i=$((i + 1))
            done <"$dir/nodes"
        fi
    fi
    if [ "$keep" = "--keep" ]; then
        log "cluster $name stopped; state and logs kept in $dir"
    else
        rm -rf "$dir"
        log "cluster $name stopped"
    fi
    # The agent's mount point goes when no namespace mounts it any more. Removing it while
    # one does would detach that cluster's agent (whatever its state folder), so every
    # process's mounts are asked, not only our own clusters'.
    agent_lock
    if ! grep -qs " $PROVIDER_DIR " /proc/[0-9]*/mountinfo; then
        rmdir "$PROVIDER_DIR" 2>/dev/null || true
    fi
    agent_unlock
}

cluster_status() {
    local names=("$@") name n a pid dir
    if [ ${#names[@]} -eq 0 ]; then
        for d in "$BASE"/*/nodes; do [ -f "$d" ] && names+=("$(basename "$(dirname "$d")")"); done
    fi
    for name in "${names[@]}"; do
        dir=$(cluster_dir "$name")
        [ -f "$dir/nodes" ] || { echo "$name: not running"; continue; }
        echo "cluster $name: lan $(cat "$dir/lan"), TLS port $(cat "$dir/tls-port"), state $dir"
        while read -r n a; do
            pid=$(node_pid "$name" "$n")
            echo "  node $n address $a init PID ${pid:-none} log $dir/$n/log/pacemaker.log"
        done <"$dir/nodes"
        echo "  faults: $dir/faults"
    done
}

cluster_exec() { # NAME NODE CMD...
    local name=$1 node=${2:-} pid
    shift 2
    [ -n "$node" ] || node=$(first_node "$name")
    pid=$(node_pid "$name" "$node")
    [ -n "$pid" ] || die "node $node of cluster $name is not running"
    # On another system, the node's own root too: its tools are that system's.
    local root=()
    [ -f "$(cluster_dir "$name")/root" ] && root=(-r -w)
    nsenter -t "$pid" -n -m -u -i -p "${root[@]}" -- env PCMK_CLUSTER_STATE="$(cluster_dir "$name")" \
        GNUTLS_SYSTEM_PRIORITY_FILE="$(cluster_dir "$name")/etc/tls-policy" "$@"
}

cmd=${1:-}
shift || true
case "$cmd" in
start) [ $# -ge 1 ] || die "start NAME"; cluster_start "$@" ;;
stop) [ $# -ge 1 ] || die "stop NAME"; cluster_stop "$@" ;;
status) cluster_status "$@" ;;
exec)
    [ $# -ge 1 ] || die "exec NAME [--node N] -- CMD..."
    name=$1; shift; node=""
    [ "${1:-}" = "--node" ] && { node=$2; shift 2; }
    [ "${1:-}" = "--" ] && shift
    [ $# -ge 1 ] || die "exec: no command"
    cluster_exec "$name" "$node" "$@" ;;
lan)
    case "${1:-}" in
    start) lan_start "$2" ;;
    stop) lan_stop "$2" ;;
    *) die "lan start|stop LAN" ;;
    esac ;;
_node-init) node_init "$@" ;;
_node-root) node_root "$@" ;;
*) sed -n '2,31p' "$SELF" | sed 's/^# \{0,1\}//'; [ -z "$cmd" ] || exit 2 ;;
esac
