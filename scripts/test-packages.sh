#!/usr/bin/env bash
# Builds the packages as an administrator gets them and tries them: the Linux .deb (and the
# Pacemaker one, when it is built) unpacked into a scratch root with the tools run from there,
# and the Windows ZIP listed, unpacked and its tools run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
. scripts/packages.sh
install_packages build test windows

linux=build/tools-package-linux
windows=build/tools-package-windows
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The version the build states, from its one place.
version=$(sed -n 's/^project(yondra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"

# Runs the packaged tools of one platform: --version, a password round trip, the markers.
# $1: how to run a program ("" or the wine runner), $2: the folder of the tools, $3: suffix.
try_tools() {
  local run=$1 bin=$2 exe=$3 out encoded home
  for tool in yondra-password yondra-markers; do
    out=$($run "$bin/$tool$exe" --version | tr -d '\r')
    [ "$out" = "$tool $version" ] || fail "$tool --version says '$out', the build says $version"
  done
  encoded=$(printf 's3cret!\n' | $run "$bin/yondra-password$exe" | tr -d '\r')
  out=$($run "$bin/yondra-password$exe" --check "$encoded" | tr -d '\r')
  [ "$out" = "decodes: a password of 7 characters" ] || fail "check of '$encoded' says '$out'"
  if printf 'caf\303\251\n' | $run "$bin/yondra-password$exe" >/dev/null 2>&1; then
    fail "yondra-password took a character outside printable ASCII"
  fi
  home=$scratch/home$exe
  mkdir -p "$home/bin/Yondra"
  : >"$home/bin/Yondra/appdrfirstProbe"
  : >"$home/bin/Yondra/appdronlineNode"
  if [ -n "$run" ]; then home=$(winepath_of "$home"); fi
  out=$($run "$bin/yondra-markers$exe" --home "$home" | tr -d '\r' | tail -n 1)
  [ "$out" = "appdr: firstProbe,onlineNode" ] || fail "yondra-markers lists '$out'"
  echo "   tools run: $encoded; $out"
}

winepath_of() { echo "Z:${1//\//\\}"; }

echo "== packages: Linux .deb"
# The Pacemaker package comes with the cluster API on Pacemaker, where its libraries are there.
pacemaker=OFF
if command -v pkg-config >/dev/null && pkg-config --exists pacemaker-cib pacemaker-pe_status; then
  pacemaker=ON
fi
cmake --preset release -B "$linux" -DYONDRA_PACEMAKER=$pacemaker >/dev/null
cmake --build "$linux" -j "$JOBS"
rm -rf "$linux/packages"
(cd "$linux" && cpack -G DEB >/dev/null)
deb=$linux/packages/yondra_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
dpkg-deb -f "$deb" Package Version Depends
root=$scratch/root
dpkg -x "$deb" "$root"
home=$root/opt/MORVITH/Corvane
for f in bin/Yondra/libyondra.so bin/yondra-password bin/yondra-markers; do
  [ -e "$home/$f" ] || fail "$deb lacks $f"
done
[ "$(cd "$home/bin/Yondra" && ls -A)" = libyondra.so ] ||
  fail "$deb puts more than the module into the marker directory"
# The pages as they lie in the source tree, so that every link between them works on a node.
doc=$root/usr/share/doc/yondra
[ -f "$doc/README.md" ] || fail "$deb lacks /usr/share/doc/yondra/README.md"
want=$(cd docs && find . -maxdepth 1 -type f \( -name '*.md' -o -name '*.svg' \) -printf '%f\n' | sort)
got=$(cd "$doc/docs" && ls -A | sort)
[ "$got" = "$want" ] || fail "$deb holds the pages '$got', the source tree '$want'"
bash tests/check_doc_links.sh "$doc" >/dev/null ||
  fail "links that do not resolve where $deb installs the pages: $(bash tests/check_doc_links.sh "$doc")"
echo "   pages: $(bash tests/check_doc_links.sh "$doc") in /usr/share/doc/yondra"
for tool in yondra-password yondra-markers; do
  [ "$(readlink "$root/usr/sbin/$tool")" = "/opt/MORVITH/Corvane/bin/$tool" ] ||
    fail "$deb does not put $tool on PATH (/usr/sbin/$tool)"
done
sh tests/check_exports.sh linux "$home/bin/Yondra/libyondra.so" >/dev/null
if readelf -d "$home/bin/Yondra/libyondra.so" | grep -q 'RUNPATH\|RPATH'; then
  fail "the packaged module keeps a search path of the build"
fi
try_tools "" "$home/bin" ""

# Each manual page is found by name in the root's manual tree, indexed by mandb, and formats
# without a warning; the agent's page holds every parameter the meta-data names.
man_pages() { # PACKAGE PAGE...
  local pkg=$1 page file section name warnings db
  shift
  db=$scratch/mandb
  rm -rf "$db" && mkdir -p "$db"
  printf 'MANDB_MAP %s %s\n' "$root/usr/share/man" "$db" >"$scratch/man.conf"
  mandb -q -C "$scratch/man.conf" "$root/usr/share/man" ||
    fail "mandb cannot index the manual pages of $pkg"
  for page in "$@"; do
    name=${page%.*} section=${page##*.}
    file=$(man -C "$scratch/man.conf" -M "$root/usr/share/man" -w "$section" "$name" 2>/dev/null) ||
      fail "$pkg: man finds no $name($section)"
    [ "$file" = "$root/usr/share/man/man$section/$page.gz" ] || fail "$pkg: $name($section) is $file"
    whatis -C "$scratch/man.conf" -M "$root/usr/share/man" "$name" >/dev/null 2>&1 ||
      fail "$pkg: mandb did not index $name($section)"
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$pkg: $name($section) formats with warnings: $warnings"
    MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q '^NAME' || fail "$pkg: $name($section) has no NAME"
  done
}
man_pages "$deb" yondra-password.8 yondra-markers.8

pacemaker_deb=$linux/packages/yondra-pacemaker_${version}_amd64.deb
if [ -f "$pacemaker_deb" ]; then
  echo "== packages: Pacemaker .deb"
  dpkg-deb -f "$pacemaker_deb" Package Version Depends
  dpkg-deb -f "$pacemaker_deb" Depends | grep -q "yondra (= $version)" ||
    fail "$pacemaker_deb does not depend on the agent's package"
  dpkg-deb -f "$pacemaker_deb" Depends | grep -q "pacemaker" ||
    fail "$pacemaker_deb does not depend on Pacemaker"
  # From dpkg-shlibdeps: the libraries the cluster API and the program link.
  for lib in libcib libcrmcommon libxml2; do
    dpkg-deb -f "$pacemaker_deb" Depends | grep -q "$lib" ||
      fail "$pacemaker_deb does not depend on the package of $lib"
  done
  ctl=$scratch/control
  dpkg-deb -e "$pacemaker_deb" "$ctl"
  mkdir -p "$root/var/lib/yondra/framework"
  DPKG_ROOT=$root sh "$ctl/postrm" remove
  [ -d "$root/var/lib/yondra" ] || fail "a remove of $pacemaker_deb took the state with it"
  DPKG_ROOT=$root sh "$ctl/postrm" purge
  [ ! -e "$root/var/lib/yondra" ] || fail "a purge of $pacemaker_deb left /var/lib/yondra"
  dpkg -x "$pacemaker_deb" "$root"
  [ -L "$root/usr/lib/ocf/resource.d/yondra/RemoteGroup" ] || fail "no OCF agent in $pacemaker_deb"
  for f in yondra-ocf yondra-cib-proxy libhrxagfw.so libhrxapi_mt.so libhrxapi_pcmk_libs.so \
    libyondra_ocf_cib.so libyondra.so; do
    [ -e "$root/usr/lib/yondra/$f" ] || [ -L "$root/usr/lib/yondra/$f" ] ||
      fail "$pacemaker_deb lacks /usr/lib/yondra/$f"
  done
  [ "$(readlink "$root/usr/share/doc/yondra-pacemaker")" = yondra ] ||
    fail "$pacemaker_deb does not name the pages of the agent's package"
  [ -f "$root/usr/share/doc/yondra-pacemaker/docs/pacemaker.md" ] ||
    fail "/usr/share/doc/yondra-pacemaker does not lead to the pages"
  man_pages "$pacemaker_deb" ocf_yondra_RemoteGroup.7 yondra-ocf.8 yondra-password.8
  # pcs and crmsh read the packaged agent's meta-data as an administrator's would: the agent
  # named in an OCF tree of a private mount namespace, so that nothing of this machine changes.
  for tool in pcs crm; do
    command -v $tool >/dev/null || fail "$tool is missing (scripts/packages.sh, group cluster)"
  done
  unshare --mount --propagation private bash -c '
    mount -t tmpfs tmpfs /usr/lib/ocf/resource.d && mkdir /usr/lib/ocf/resource.d/yondra &&
    ln -s "$1/usr/lib/yondra/yondra-ocf" /usr/lib/ocf/resource.d/yondra/RemoteGroup &&
    pcs resource describe ocf:yondra:RemoteGroup >"$2/pcs.txt" 2>&1 &&
    crm ra info ocf:yondra:RemoteGroup </dev/null >"$2/crm.txt" 2>&1' describe "$root" "$scratch" ||
    fail "pcs or crmsh refuses the packaged meta-data: $(cat "$scratch/pcs.txt" "$scratch/crm.txt")"
  for p in IpAddress Port GroupName; do
    grep -q "^  $p .*(unique group: remote-group)" "$scratch/pcs.txt" ||
      fail "pcs resource describe does not show $p in the unique group remote-group"
  done
  grep -q '^ControlMode\* (select)' "$scratch/crm.txt" || fail "crm ra info does not show ControlMode as a select"
  grep -q 'member of a group' "$scratch/crm.txt" || fail "crm ra info lacks the agent's description"
  echo "   pcs resource describe and crm ra info read the packaged meta-data"
  agent_page=$(MANWIDTH=200 man -l "$root/usr/share/man/man7/ocf_yondra_RemoteGroup.7.gz" 2>/dev/null)
  for p in $("$root/usr/lib/yondra/yondra-ocf" meta-data |
      sed -n 's/.*<parameter name="\([^"]*\)".*/\1/p'); do
    grep -q "^ *$p\b" <<<"$agent_page" || fail "ocf_yondra_RemoteGroup(7) lacks the parameter $p"
  done
elif [ "$pacemaker" = ON ]; then
  fail "no $pacemaker_deb although the cluster API on Pacemaker was built"
fi

echo "== packages: Windows ZIP"
export WINEPREFIX=${WINEPREFIX:-${HOME:-/root}/.wine-yondra}
cmake --preset windows -B "$windows" -DCMAKE_BUILD_TYPE=Release -DYONDRA_TESTS=OFF >/dev/null
cmake --build "$windows" -j "$JOBS"
rm -rf "$windows/packages"
(cd "$windows" && cpack -G ZIP >/dev/null)
zip=$windows/packages/yondra-${version}-windows-x64.zip
[ -f "$zip" ] || fail "no $zip"
echo "   $zip:"
cmake -E tar tf "$zip" | sed 's/^/     /'
listing=$(cmake -E tar tf "$zip" | grep -v '/$' | sort | tr '\n' ' ')
expected="bin/Yondra/README.md bin/Yondra/yondra.dll bin/yondra-markers.exe bin/yondra-password.exe "
[ "$listing" = "$expected" ] || fail "the ZIP holds '$listing', expected '$expected'"
mkdir -p "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$OLDPWD/$zip")
sh tests/check_exports.sh windows "$scratch/zip/bin/Yondra/yondra.dll" >/dev/null
try_tools cmake/wine-run.sh "$scratch/zip/bin" .exe

echo "== packages passed"
