#!/usr/bin/env bash
# Runs a command on a fresh Debian 12 system, to prove that the project's own scripts install
# everything they use: this machine keeps what earlier runs installed and so hides a missing step.
#
#   fresh-root.sh ROOT [COMMAND...]   default COMMAND: bash .ci/run
#
# ROOT is made with debootstrap (minbase, plus git, certificates and xmllint as the base image of
# these machines has them) unless it exists. A clean clone of this repository's HEAD goes to
# ROOT/src, and COMMAND runs there as the root of a private mount namespace (pivot_root, not
# chroot: the tests' own namespaces need a real root). Needs root and Debian's mirror.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: fresh-root.sh ROOT [COMMAND...]" >&2; exit 2; }
root=$(realpath -m "$1")
shift
[ $# -gt 0 ] || set -- bash .ci/run
repo=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -x "$root/bin/bash" ]; then
    command -v debootstrap >/dev/null ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
    debootstrap --variant=minbase --include=git,ca-certificates,libxml2-utils bookworm "$root"
fi
rm -rf "$root/src"
git clone -q "$repo" "$root/src"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# shellcheck disable=SC2016
exec unshare --mount --propagation private -- bash -c '
    set -e
    root=$1; shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/run"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root/.old-root"
    cd "$root"
    pivot_root . .old-root
    umount -l /.old-root
    rmdir /.old-root
    cd /src
    exec env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        CI="${CI:-true}" TERM=dumb "$@" </dev/null
' fresh-root "$root" "$@"
