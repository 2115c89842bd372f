#!/bin/bash
# A host process that renames a new /etc/shadow into place (as chpasswd, passwd and useradd
# do) leaves a node's logins alone: the node keeps its own /etc. The new file has the host's
# own content, so the host sees no change.
#   private-etc.sh CLUSTER ADDRESS
set -euo pipefail
cluster=$1 addr=$2
CLUSTER=$(cd "$(dirname "$0")/../.." && pwd)/scripts/pacemaker-cluster.sh
login() {
    bash "$CLUSTER" exec "$cluster" -- env CIB_server="$addr" CIB_port=14141 CIB_user=yondra \
        CIB_passwd=yondra-pass CIB_encrypted=true cibadmin -Q -o nodes >/dev/null 2>&1
}
login || { echo "FAIL: no remote login before the host's change"; exit 1; }
cp -p /etc/shadow /etc/shadow.yondra-test
mv /etc/shadow.yondra-test /etc/shadow
login || { echo "FAIL: the host's new /etc/shadow reached the node: login refused"; exit 1; }
echo "remote logins still work after the host renamed a new /etc/shadow into place"
