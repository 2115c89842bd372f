#!/usr/bin/env bash
# Runs a command on a fresh Debian system, to prove that the project's own scripts install
# everything they use (this machine keeps what earlier runs installed and so hides a missing
# step), or to build and test on another Debian release than this machine's.
#
#   fresh-root.sh [--suite SUITE] ROOT [COMMAND...]   default SUITE: bookworm (Debian 12);
#                                                     default COMMAND: bash .ci/run
#
# ROOT is made with debootstrap from the mirror this machine's apt uses (minbase, plus git,
# certificates and xmllint as the base image of these machines has them) unless it exists.
# Environment passed in: CI, JOBS, FUZZ_SECONDS. A clean clone of this repository's HEAD goes to
# ROOT/src, and COMMAND runs there as the root of a private mount namespace (pivot_root, not
# chroot: the tests' own namespaces need a real root). Needs root and Debian's mirror.
set -euo pipefail
suite=bookworm
if [ "${1:-}" = "--suite" ]; then
    suite=${2:?}
    shift 2
fi
[ $# -ge 1 ] || { echo "usage: fresh-root.sh [--suite SUITE] ROOT [COMMAND...]" >&2; exit 2; }
root=$(realpath -m "$1")
shift
[ $# -gt 0 ] || set -- bash .ci/run
repo=$(cd "$(dirname "$0")/.." && pwd)

# A root is used once debootstrap finished it; one it left half made is made again.
if [ ! -e "$root/.debootstrap-done" ]; then
    . "$repo/scripts/packages.sh"
    install_packages roots
    # Either file may be missing (a system debootstrap made has only the second).
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
        head -n1 || true)
    [ -n "$mirror" ] ||
        mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
    # Only what debootstrap left, never another folder.
    if [ -e "$root" ] && [ -n "$(ls -A "$root")" ] && [ ! -d "$root/debootstrap" ]; then
        echo "fresh-root.sh: $root is no root of ours (no .debootstrap-done); remove it first" >&2
        exit 1
    fi
    rm -rf "$root"
    mkdir -p "$(dirname "$root")"
    debootstrap --variant=minbase --include=git,ca-certificates,libxml2-utils "$suite" "$root" \
        "${mirror:-http://deb.debian.org/debian}" >"$root.debootstrap.log" 2>&1 ||
        { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
    touch "$root/.debootstrap-done"
fi
# Unstable's Release file, as this machine's mirror serves it, is past its Valid-Until: apt in
# that root alone is told to take it all the same (no other suite's).
if [ "$suite" = sid ] || [ "$suite" = unstable ]; then
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99yondra-valid-until"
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
        CI="${CI:-true}" TERM=dumb ${JOBS:+JOBS=$JOBS} ${FUZZ_SECONDS:+FUZZ_SECONDS=$FUZZ_SECONDS} \
        "$@" </dev/null
' fresh-root "$root" "$@"
