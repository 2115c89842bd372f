# Sourced: installs what the framework on OCF needs on real clusters (Pacemaker, the checker,
# the tools of the namespaces) without letting the packages start any daemon.
. scripts/packages.sh
ocf_ensure_packages() {
  local need=() p made_policy=0
  for p in pacemaker pacemaker-cli-utils pacemaker-dev corosync resource-agents; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
      chmod 755 /usr/sbin/policy-rc.d
      made_policy=1
    fi
    ensure_packages "${need[@]}" || { [ $made_policy = 1 ] && rm -f /usr/sbin/policy-rc.d; return 1; }
    [ $made_policy = 1 ] && rm -f /usr/sbin/policy-rc.d
  fi
  ensure_packages cmake ninja-build g++ libgtest-dev googletest libxml2-utils nftables openssl \
    iproute2 util-linux pkg-config
}
