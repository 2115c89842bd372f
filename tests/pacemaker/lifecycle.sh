#!/usr/bin/env bash
# The unchanged agent module between two real clusters on a LAN of their own: the local
# cluster ylw (node west1, group web holding the placeholder appdr), where the runner runs, and
# the remote two-node cluster yle (east1, east2, group app of two slow test resources).
#   lifecycle.sh up | down              start / stop both clusters and their LAN
#   lifecycle.sh run RUNNER STEPS.json  run the steps inside west1, answering their sync
#                                       steps from outside, then check both clusters
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CLUSTER="$HERE/../../scripts/pacemaker-cluster.sh"
BASE=${PCMK_CLUSTER_DIR:-/tmp/yondra-pcmk}
LAN=ylife LOCAL=ylw REMOTE=yle
REMOTE_NODES=east1,east2 REMOTE_ADDRS=10.211.5.21,10.211.5.22 LOCAL_ADDR=10.211.5.11

pc() { bash "$CLUSTER" "$@"; }
fail() { echo "lifecycle: $*" >&2; exit 1; }

up() {
    pc lan start "$LAN"
    pc start "$REMOTE" --lan "$LAN" --nodes "$REMOTE_NODES" --addr "$REMOTE_ADDRS" \
        --resources "$HERE/life-remote.xml" >/dev/null
    pc start "$LOCAL" --lan "$LAN" --nodes west1 --addr "$LOCAL_ADDR" \
        --resources "$HERE/life-local.xml" >/dev/null
}

down() {
    local rc=0
    pc stop "$LOCAL" || rc=1
    pc stop "$REMOTE" || rc=1
    pc lan stop "$LAN" || rc=1
    return $rc
}

# Answers the runner's sync steps: a request file NAME, the answer NAME.done.
serve() {
    local dir=$1 parent=$2 req name
    # Ends with the run, even when the run was killed before its trap could stop this.
    while kill -0 "$parent" 2>/dev/null && [ -d "$dir" ]; do
        for req in "$dir"/*; do
            [ -e "$req" ] || continue
            name=$(basename "$req")
            case "$name" in *.done) continue ;; esac
            [ -e "$req.done" ] && continue
            case "$name" in
            remote-cleanup) pc exec "$REMOTE" -- crm_resource --cleanup -r app >&2 || echo "lifecycle: cleanup failed" >&2 ;;
            remote-down) pc stop "$REMOTE" --keep >&2 || echo "lifecycle: stop of $REMOTE failed" >&2 ;;
            remote-up) pc start "$REMOTE" --resume >&2 || echo "lifecycle: resume of $REMOTE failed" >&2 ;;
            *) echo "lifecycle: unknown sync $name" >&2 ;;
            esac
            touch "$req.done"
        done
        sleep 0.2
    done
    rm -rf "$(dirname "$dir")"
}

SYNC="" SERVER=""
finish() {
    [ -z "$SERVER" ] || { kill "$SERVER" 2>/dev/null; wait "$SERVER" 2>/dev/null || true; }
    [ -z "$SYNC" ] || rm -rf "$SYNC"
}

run() {
    local runner=$1 steps=$2 sync rc=0
    trap finish EXIT
    trap 'exit 143' TERM INT
    SYNC=$(mktemp -d "${TMPDIR:-/tmp}/yondra-life-XXXXXX")
    sync=$SYNC
    mkdir "$sync/requests"
    serve "$sync/requests" $$ &
    SERVER=$!
    pc exec "$LOCAL" -- env REMOTE_ADDR="${REMOTE_ADDRS%%,*}" REMOTE_FAULTS="$BASE/$REMOTE/faults" \
        "$runner" --sync "$sync/requests" "$steps" | tee "$sync/timeline" || rc=$?
    [ $rc -eq 0 ] || fail "the runner failed (status $rc)"
    grep -q '^outstanding API objects: none$' "$sync/timeline" || fail "objects left outstanding"

    # Both clusters, seen from outside: app stopped and free of this library's constraints;
    # the offline monitoring node written where it restarts nothing.
    local cons meta
    cons=$(pc exec "$REMOTE" -- cibadmin -Q -o constraints)
    ! grep -q 'yondra-api-' <<<"$cons" || fail "constraints of the library left: $cons"
    pc exec "$REMOTE" -- crm_resource -r app --meta -g target-role 2>/dev/null | grep -qx Stopped ||
        fail "app is not stopped on the remote cluster"
    meta=$(pc exec "$LOCAL" -- cibadmin -Q --xpath "//primitive[@id='appdr']/meta_attributes")
    grep -q 'name="OfflineMonitoringNode" value="west1"' <<<"$meta" ||
        fail "OfflineMonitoringNode is not west1 in a meta attribute: $meta"
    echo "lifecycle: answers and both clusters' states as expected"
}

case "${1:-}" in
up) up ;;
down) down ;;
run) [ $# -eq 3 ] || fail "run RUNNER STEPS.json"; run "$2" "$3" ;;
*) fail "up | down | run RUNNER STEPS.json" ;;
esac
