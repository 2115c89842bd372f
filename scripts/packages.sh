# Sourced by the scripts: the one list of Debian packages that the project's builds, tests and
# demos use, and the one routine that installs them.
#
#   install_packages GROUP...   installs with apt-get what the groups name and is not there yet
#
# The test command installs every group before its first build, so no test finds a tool
# missing that a later step would have brought. Package scripts never start a daemon here.

# The release build, the host program and the bundled scenarios (nettle-dev: the OCF program's
# keyed fingerprint of a refused login; xsltproc: the agent's manual page, made from its
# meta-data).
PACKAGES_build="cmake ninja-build g++ pkg-config nlohmann-json3-dev xsltproc nettle-dev"
# Unit tests, sanitizers, the benchmark suite, the fuzz targets, the packages (with Debian's
# checker lintian, and socat: a client that keeps a session holder open while an upgrade ends
# it), the manual pages (man-db) and the figures of docs/ (Graphviz, gnuplot).
PACKAGES_test="googletest libgtest-dev clang clang-format libclang-rt-dev libbenchmark-dev binutils dpkg dpkg-dev file
  lintian socat man-db graphviz gnuplot-nox"
# The Windows build and its tests under wine.
PACKAGES_windows="mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64"
# Real Pacemaker clusters in namespaces, the agent as an OCF resource and its checkers;
# certtool (gnutls-bin) makes the certificates of the fake remote CIBs; vde2 (vde_switch and
# wirefilter) a link with delay, jitter and loss where the kernel has no netem.
PACKAGES_cluster="pacemaker pacemaker-cli-utils pacemaker-dev corosync resource-agents
  libxml2-utils pcs crmsh nftables openssl util-linux iproute2 libgnutls28-dev libxml2-dev
  nettle-dev libbz2-dev gnutls-bin vde2"
# The Debian roots of other releases (scripts/fresh-root.sh), made on this machine.
PACKAGES_roots="debootstrap"

packages_of() { # GROUP...: prints the packages of the groups
  local g v
  for g in "$@"; do
    v="PACKAGES_$g"
    [ -n "${!v+x}" ] || { echo "packages.sh: no package group '$g'" >&2; return 1; }
    echo "${!v}"
  done
}

install_packages() { # GROUP...
  local list missing=() p made_policy=0 rc=0
  list=$(packages_of "$@") || return 1
  for p in $list; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "need root to install; run: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  # No init system here: keep the packages from starting their daemons.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  apt-get update -qq || rc=$?
  if [ $rc -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      "${missing[@]}" >/dev/null || rc=$?
  fi
  [ $made_policy = 1 ] && rm -f /usr/sbin/policy-rc.d
  [ $rc -eq 0 ] || echo "packages.sh: installing ${missing[*]} failed" >&2
  return $rc
}
