#!/bin/sh
# Installs ocf:yondra:RemoteGroup: the program, the framework on OCF, the agent module and the
# cluster API library, side by side in one folder, and the agent's name in the OCF tree.
#
#   ocf-install.sh BUILD_DIR API_LIBRARY [DEST]   copy from a build (DEST default /usr/lib/yondra)
#   ocf-install.sh --remove [DEST]                remove what the install made
#
# The cluster API on Pacemaker runs each remote connection in its helper program, and loads
# Pacemaker's libraries through a library of its own, both found beside itself: they come along
# when they lie beside API_LIBRARY; so does the program's configuration query beside it.
# The module is copied as built: the program loads the framework and the API beside it first,
# so the module binds to them whatever paths it was linked with.
set -eu
ocf_root=${OCF_ROOT:-/usr/lib/ocf}
provider=$ocf_root/resource.d/yondra

if [ "${1:-}" = "--remove" ]; then
  dest=${2:-/usr/lib/yondra}
  rm -f "$provider/RemoteGroup"
  rmdir "$provider" 2>/dev/null || true
  rm -f "$dest/yondra-ocf" "$dest/libhrxagfw.so" "$dest/libyondra.so" "$dest/libhrxapi_mt.so" \
    "$dest/yondra-cib-proxy" "$dest/libhrxapi_pcmk_libs.so" "$dest/libyondra_ocf_cib.so"
  rmdir "$dest" 2>/dev/null || true
  exit 0
fi

[ $# -ge 2 ] || { sed -n '4,6p' "$0" >&2; exit 2; }
build=$1 api=$2 dest=${3:-/usr/lib/yondra}
for f in "$build/ocf/yondra-ocf" "$build/ocf/libhrxagfw.so" "$build/bin/libyondra.so" "$api"; do
  [ -f "$f" ] || { echo "ocf-install.sh: missing $f" >&2; exit 1; }
done
mkdir -p "$dest" "$provider"
chmod 755 "$dest" "$provider"
install -m 755 "$build/ocf/yondra-ocf" "$dest/yondra-ocf"
install -m 644 "$build/ocf/libhrxagfw.so" "$dest/libhrxagfw.so"
install -m 644 "$build/bin/libyondra.so" "$dest/libyondra.so"
install -m 644 "$api" "$dest/libhrxapi_mt.so"
helper=$(dirname "$api")/yondra-cib-proxy
if [ -f "$helper" ]; then
  install -m 755 "$helper" "$dest/yondra-cib-proxy"
else
  rm -f "$dest/yondra-cib-proxy"
fi
rm -f "$dest/libhrxapi_pcmk_libs.so" # an earlier release's; the API links nothing of Pacemaker's
for f in "$build/ocf/libyondra_ocf_cib.so"; do
  if [ -f "$f" ]; then
    install -m 644 "$f" "$dest/$(basename "$f")"
  else
    rm -f "$dest/$(basename "$f")"
  fi
done
ln -sfn "$dest/yondra-ocf" "$provider/RemoteGroup"
