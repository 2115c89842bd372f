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
for f in bin/Yondra/libyondra.so bin/yondra-password bin/yondra-markers share/doc/yondra/README.md; do
  [ -e "$home/$f" ] || fail "$deb lacks $f"
done
docs=$(cd "$home/share/doc/yondra" && ls -A)
[ "$docs" = README.md ] || fail "$deb holds other documents than README.md: $docs"
for tool in yondra-password yondra-markers; do
  [ "$(readlink "$root/usr/sbin/$tool")" = "/opt/MORVITH/Corvane/bin/$tool" ] ||
    fail "$deb does not put $tool on PATH (/usr/sbin/$tool)"
done
sh tests/check_exports.sh linux "$home/bin/Yondra/libyondra.so" >/dev/null
if readelf -d "$home/bin/Yondra/libyondra.so" | grep -q 'RUNPATH\|RPATH'; then
  fail "the packaged module keeps a search path of the build"
fi
try_tools "" "$home/bin" ""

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
  for f in yondra-ocf yondra-cib-proxy libhrxagfw.so libhrxapi_mt.so libyondra.so; do
    [ -e "$root/usr/lib/yondra/$f" ] || [ -L "$root/usr/lib/yondra/$f" ] ||
      fail "$pacemaker_deb lacks /usr/lib/yondra/$f"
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
