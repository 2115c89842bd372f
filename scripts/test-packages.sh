#!/usr/bin/env bash
# Builds the packages as an administrator gets them and tries them: the Linux .deb (and the
# Pacemaker one, when it is built) checked by lintian and installed by dpkg into a scratch root
# of its own (a database of its own, the maintainer scripts run on that root), with the tools
# run from there, an upgrade and a removal that end the session holders of the build they
# replace, and the Windows ZIP listed, unpacked and its tools run under wine.
#
#   test-packages.sh [--linux-only]   --linux-only: the .deb packages alone (the ZIP is one cross
#                                     build whatever the host's release; a second host skips it)
set -euo pipefail
cd "$(dirname "$0")/.."

windows_zip=1
case "${1:-}" in
  "") ;;
  --linux-only) windows_zip=0 ;;
  *) echo "usage: test-packages.sh [--linux-only]" >&2; exit 2 ;;
esac

JOBS=${JOBS:-$(nproc)}
. scripts/packages.sh
if [ $windows_zip = 1 ]; then install_packages build test windows; else install_packages build test; fi

linux=build/tools-package-linux
windows=build/tools-package-windows
scratch=$(mktemp -d)
started=() # PID:START of every process this script started and may have left running
cleanup() {
  local e
  for e in "${started[@]}"; do
    if [ "$(proc_start "${e%%:*}")" = "${e#*:}" ]; then kill -KILL "${e%%:*}" 2>/dev/null || true; fi
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The start time of live process $1 (no zombie), which tells it from a later one of its PID.
proc_start() {
  local stat f
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a f <<<"${stat##*) }"
  [ "${f[0]}" != Z ] || return 1
  echo "${f[19]}"
}

# The version the build states, from its one place; the packages' adds the Debian revision and
# the distribution they are built for.
version=$(sed -n 's/^project(yondra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
os_id=$(. /etc/os-release && echo "$ID") os_version=$(. /etc/os-release && echo "${VERSION_ID:-}")
[ "$os_id" = debian ] && [ -n "$os_version" ] || fail "builds packages on a numbered Debian release only"
deb_version=$version-1~deb$os_version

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
if command -v pkg-config >/dev/null && pkg-config --exists pacemaker-cib pacemaker; then
  pacemaker=ON
fi
cmake --preset release -B "$linux" -DYONDRA_PACEMAKER=$pacemaker -DYONDRA_DEB_REVISION=1 >/dev/null
cmake --build "$linux" -j "$JOBS"
rm -rf "$linux/packages"
(cd "$linux" && cpack -G DEB >/dev/null)
deb=$linux/packages/yondra_${deb_version}_amd64.deb
[ -f "$deb" ] || fail "no $deb (the version the build and /etc/os-release give)"
dpkg-deb -f "$deb" Package Version Depends
pacemaker_deb=$linux/packages/yondra-pacemaker_${deb_version}_amd64.deb

# Debian's checker on what is built (with the -dbgsym packages): no error and no warning but
# the ones a package overrides, each override with the reason above it and each one used.
echo "== packages: lintian"
debs=("$deb")
[ -f "$pacemaker_deb" ] && debs+=("$pacemaker_deb")
ddebs=()
for p in "${debs[@]}"; do
  ddebs+=("$linux/packages/$(dpkg-deb -f "$p" Package)-dbgsym_${deb_version}_amd64.ddeb")
  [ -f "${ddebs[-1]}" ] || fail "no ${ddebs[-1]}"
done
# (Its exit code counts the overrides it is told to show: the findings are read instead.)
out=$(lintian --no-cfg -I --show-overrides "${debs[@]}" "${ddebs[@]}" 2>&1 |
  grep -v '^running with root privileges') || true
grep -q '^[EWIO]: ' <<<"$out" || fail "lintian did not check the packages: $out"
if grep -E '^[EW]: |unused-override|mismatched-override' <<<"$out"; then
  fail "lintian finds the errors or warnings above"
fi
for p in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$p" | tar -x -C "$scratch" --wildcards './usr/share/lintian/overrides/*' \
    2>/dev/null || true
done
for f in "$scratch"/usr/share/lintian/overrides/*; do
  [ -f "$f" ] || continue
  awk '/^#/ { reason = 1; next } /^[^[:space:]]/ && !reason { bad = 1; print } { reason = 0 }
    END { exit bad }' "$f" || fail "an override of $(basename "$f") without its reason above it"
done
echo "   no error or warning; $(grep -c '^O: ' <<<"$out") overridden ($(grep '^O: ' <<<"$out" |
  awk '{print $3}' | sort -u | paste -sd ' ')), $(grep -c '^I: ' <<<"$out") informational"

# The binaries stripped, their debug information in the -dbgsym package, by build id.
for i in "${!debs[@]}"; do
  p=${debs[$i]} ddeb=${ddebs[$i]} name=$(dpkg-deb -f "${debs[$i]}" Package)
  [ "$(dpkg-deb -f "$ddeb" Depends)" = "$name (= $deb_version)" ] ||
    fail "$ddeb does not depend on $name (= $deb_version)"
  rm -rf "$scratch/unpacked" && mkdir "$scratch/unpacked"
  dpkg -x "$p" "$scratch/unpacked" && dpkg -x "$ddeb" "$scratch/unpacked"
  elves=0
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' || continue
    elves=$((elves + 1))
    file -b "$f" | grep -q ', stripped' || fail "$name ships ${f#"$scratch/unpacked"} unstripped"
    id=$(readelf -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    dbg=$scratch/unpacked/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    # Read whole first: grep -q ending a pipe early would fail it under pipefail.
    sections=$( (readelf -S "$dbg" 2>/dev/null || true) | grep -c '\.debug_info' || true)
    [ -n "$id" ] && [ "$sections" -gt 0 ] ||
      fail "$ddeb holds no debug information for ${f#"$scratch/unpacked"} (build id '$id')"
  done < <(find "$scratch/unpacked" -path '*/usr/lib/debug' -prune -o -type f -print0)
  [ "$elves" -gt 0 ] || fail "$name ships no binary"
  echo "   $name: $elves binaries stripped, their debug information in ${name}-dbgsym"
done

# A root as dpkg finds one on Debian: /opt made by base-files (and listed by no package).
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
  "$root/opt"
: >"$root/var/lib/dpkg/status"
# dpkg on the scratch root, the maintainer scripts run for that root; the root holds none of the
# system's packages, so what ours depend on is not there to check.
root_dpkg() { # ARGS...
  dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@" \
    >"$scratch/dpkg.log" 2>&1 || fail "dpkg $*: $(cat "$scratch/dpkg.log")"
}
# What dpkg installed is what the packages' md5sums say.
root_verify() {
  dpkg --root="$root" --verify >"$scratch/verify.txt" 2>&1 && [ ! -s "$scratch/verify.txt" ] ||
    fail "dpkg --verify: $(cat "$scratch/verify.txt")"
}
root_dpkg -i "$deb" "${ddebs[0]}"
root_verify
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

if [ -f "$pacemaker_deb" ]; then
  echo "== packages: Pacemaker .deb"
  dpkg-deb -f "$pacemaker_deb" Package Version Depends
  depends=", $(dpkg-deb -f "$pacemaker_deb" Depends),"
  [[ $depends == *", yondra (= $deb_version),"* ]] ||
    fail "$pacemaker_deb does not depend on the agent's package of its own version"
  # Pacemaker for its daemons and tools, with no version the package cannot vouch for.
  [[ $depends == *", pacemaker,"* ]] || fail "$pacemaker_deb does not depend on pacemaker alone"
  # From dpkg-shlibdeps: the package of every library its binaries need (their names change
  # with Pacemaker's releases), as this system provides them.
  unpacked=$(mktemp -d)
  dpkg-deb -x "$pacemaker_deb" "$unpacked"
  needed=$(find "$unpacked" -type f \( -name '*.so*' -o -perm -u+x \) -exec sh -c \
    'file -b "$1" | grep -q ^ELF && objdump -p "$1" | awk "/NEEDED/ { print \$2 }"' _ {} \; |
    sort -u)
  rm -rf "$unpacked"
  checked=0
  for soname in $needed; do
    so=$(ldconfig -p | awk -v n="$soname" '$1 == n && /x86-64/ { print $NF; exit }') || true
    [ -n "$so" ] || continue # one of the package's own, beside it
    owner=$(dpkg -S "$(readlink -f "$so")" 2>/dev/null | cut -d: -f1 | head -n1) || true
    [ -n "$owner" ] || owner=$(dpkg -S "$so" 2>/dev/null | cut -d: -f1 | head -n1) || true
    [ -n "$owner" ] || fail "no package owns $so, which $pacemaker_deb needs"
    [[ $depends == *", $owner "* || $depends == *", $owner,"* ]] ||
      fail "$pacemaker_deb does not depend on $owner, the package of its $soname ($so)"
    checked=$((checked + 1))
  done
  [[ $needed == *libcib.so* ]] || fail "$pacemaker_deb ships nothing that links libcib"
  echo "   Depends holds the package of each of the $checked libraries its binaries need"
  root_dpkg -i "$pacemaker_deb" "${ddebs[1]}"
  root_verify
  [ "$(readlink -f "$root/usr/lib/ocf/resource.d/yondra/RemoteGroup")" = \
    "$root/usr/lib/yondra/yondra-ocf" ] || fail "the OCF agent in $pacemaker_deb does not lead to yondra-ocf within its root"
  [[ $(readlink "$root/usr/lib/ocf/resource.d/yondra/RemoteGroup") != /* ]] ||
    fail "the OCF agent in $pacemaker_deb is an absolute link"
  for f in yondra-ocf yondra-cib-proxy libhrxagfw.so libhrxapi_mt.so \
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
  # A mount namespace of its own needs / to be a mount point: a root entered through
  # scripts/fresh-root.sh is one, a plain chroot is not (there unshare fails before either tool
  # runs).
  unshare --mount --propagation private true 2>"$scratch/unshare.txt" ||
    fail "no private mount namespace for pcs and crmsh: $(cat "$scratch/unshare.txt") (/ is no mount point here: a plain chroot? scripts/fresh-root.sh enters a root with one)"
  # Each tool on its own, with its status and output apart. crmsh 5.0 answers 0 where it could
  # not read the meta-data (4.4 answered 1), with ERROR lines: a reading counts when the tool
  # answered 0 and printed something with no such line.
  read_agent() { # AGENT OUTPUT COMMAND...
    local agent=$1 out=$2 rc=0
    shift 2
    unshare --mount --propagation private bash -c '
      mount -t tmpfs tmpfs /usr/lib/ocf/resource.d && mkdir /usr/lib/ocf/resource.d/yondra &&
      ln -s "$1" /usr/lib/ocf/resource.d/yondra/RemoteGroup || exit 99
      shift
      exec "$@" </dev/null' read-agent "$agent" "$@" >"$out" 2>&1 || rc=$?
    [ $rc != 99 ] || fail "no private OCF tree for $*: $(cat "$out")"
    [ $rc = 0 ] && [ -s "$out" ] &&
      [ "$(sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -c '^ERROR' || true)" = 0 ]
  }
  # A fixture whose meta-data is no XML shows that a refusal is seen, whatever the version.
  printf '#!/bin/sh\necho "<resource-agent name=RemoteGroup"\n' >"$scratch/broken-agent"
  chmod +x "$scratch/broken-agent"
  for tool in "pcs resource describe" "crm ra info"; do
    # shellcheck disable=SC2086 # the tool's words
    ! read_agent "$scratch/broken-agent" "$scratch/broken.txt" $tool ocf:yondra:RemoteGroup ||
      fail "$tool took meta-data that is no XML, so its refusal would go unseen: $(cat "$scratch/broken.txt")"
  done
  read_agent "$root/usr/lib/yondra/yondra-ocf" "$scratch/pcs.txt" pcs resource describe ocf:yondra:RemoteGroup ||
    fail "pcs refuses the packaged meta-data: $(cat "$scratch/pcs.txt")"
  read_agent "$root/usr/lib/yondra/yondra-ocf" "$scratch/crm.txt" crm ra info ocf:yondra:RemoteGroup ||
    fail "crmsh refuses the packaged meta-data: $(cat "$scratch/crm.txt")"
  for p in IpAddress Port GroupName; do
    grep -q "^  $p .*(unique group: remote-group)" "$scratch/pcs.txt" ||
      fail "pcs resource describe does not show $p in the unique group remote-group"
  done
  grep -q '^ControlMode\* (select)' "$scratch/crm.txt" || fail "crm ra info does not show ControlMode as a select"
  grep -q 'member of a group' "$scratch/crm.txt" || fail "crm ra info lacks the agent's description"
  grep -q 'member of a group' "$scratch/pcs.txt" || fail "pcs resource describe lacks the agent's description"
  params=$("$root/usr/lib/yondra/yondra-ocf" meta-data | sed -n 's/.*<parameter name="\([^"]*\)".*/\1/p')
  [ -n "$params" ] || fail "the packaged yondra-ocf names no parameter in its meta-data"
  for p in $params; do
    grep -q "^  $p\b" "$scratch/pcs.txt" || fail "pcs resource describe does not list the parameter $p"
    grep -q "^$p\*\? (" "$scratch/crm.txt" || fail "crm ra info does not list the parameter $p"
  done
  echo "   pcs resource describe and crm ra info read the packaged meta-data: $(wc -w <<<"$params") parameters"
  agent_page=$(MANWIDTH=200 man -l "$root/usr/share/man/man7/ocf_yondra_RemoteGroup.7.gz" 2>/dev/null)
  for p in $params; do
    grep -q "^ *$p\b" <<<"$agent_page" || fail "ocf_yondra_RemoteGroup(7) lacks the parameter $p"
  done

  # An upgrade and a removal end the session holders of the build they replace, by PID, and
  # their sockets and start locks, and nothing else; a holder of the new build stays.
  echo "== packages: upgrade and removal end the session holders"
  holder=$root/usr/lib/yondra/yondra-cib-proxy run=$root/run/yondra
  mkdir -p "$root/run" && mkdir -m 700 "$run"
  # Starts a holder of PROGRAM on SOCKET (with TERM ignored: one that only KILL ends) and a
  # client that keeps it (without one it ends within seconds); its PID:START in $holder_id.
  start_holder() { # PROGRAM SOCKET [ignore-term]
    local p
    if [ "${3:-}" = ignore-term ]; then
      (trap '' TERM && exec "$1" --serve "$2" --memory 1073741824 --idle 600 --cluster remote)
    else
      "$1" --serve "$2" --memory 1073741824 --idle 600 --cluster remote
    fi || fail "$1 did not start on $2"
    socat -u "UNIX-CONNECT:$2" STDOUT </dev/null >/dev/null 2>&1 &
    disown $!
    started+=("$!:$(proc_start $!)")
    for p in /proc/[0-9]*; do
      p=${p#/proc/}
      [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$1" ] || continue
      tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -qxF -- "$2" || continue
      holder_id=$p:$(proc_start "$p")
      started+=("$holder_id")
      return 0
    done
    fail "no holder of $1 serves $2"
  }
  alive() { [ "$(proc_start "${1%%:*}")" = "${1#*:}" ]; }
  # Bystanders: a plain process, one named as the holder is, and the same holder program run
  # from another place, with its socket.
  sleep 300 &
  disown $!
  bystanders=("$!:$(proc_start $!)")
  bash -c 'exec -a "$0" sleep 300' "$holder" &
  disown $!
  bystanders+=("$!:$(proc_start $!)")
  mkdir -p "$scratch/elsewhere"
  cp "$holder" "$scratch/elsewhere/yondra-cib-proxy"
  started+=("${bystanders[@]}")
  start_holder "$scratch/elsewhere/yondra-cib-proxy" "$scratch/elsewhere/cib-v1-0a0a-0.sock"
  bystanders+=("$holder_id")
  check_ended() { # WHEN PID:START...: those ended, their sockets and locks gone, the bystanders not
    local when=$1 e
    shift
    for e in "$@"; do
      ! alive "$e" || fail "$when left the holder ${e%%:*} running"
    done
    for e in "${bystanders[@]}"; do
      alive "$e" || fail "$when ended ${e%%:*}, no holder of the package: $(tr '\0' ' ' </proc/"${e%%:*}"/cmdline 2>&1)"
    done
    [ -S "$scratch/elsewhere/cib-v1-0a0a-0.sock" ] || fail "$when took the socket of a holder elsewhere"
  }

  # The upgrade: the same tree built as the next revision.
  mkdir -p "$root/var/lib/yondra/framework"
  for revision in 2 1; do # and back
    cmake "$linux" -DYONDRA_DEB_REVISION=$revision >/dev/null
    cmake --build "$linux" --target debian-changelog >/dev/null
    [ $revision = 1 ] ||
      (cd "$linux" && cpack -G DEB -B "$scratch/next" -D CPACK_OUTPUT_FILE_PREFIX="$scratch/next" >/dev/null)
  done
  next_version=$version-2~deb$os_version
  a=$run/cib-v1-00aa-0.sock a1=$run/cib-v1-00aa-1.sock b=$run/cib-v1-00bb-0.sock
  : >"$run/cib-v1-00aa.lock" && : >"$run/cib-v1-00bb.lock" # as the opener leaves them
  old=()
  start_holder "$holder" "$a" && old+=("$holder_id")
  start_holder "$holder" "$a1" ignore-term && old+=("$holder_id")
  start_holder "$holder" "$b" && old+=("$holder_id")
  t0=$(date +%s%N)
  root_dpkg -i "$scratch/next/yondra_${next_version}_amd64.deb" \
    "$scratch/next/yondra-pacemaker_${next_version}_amd64.deb"
  ms=$((($(date +%s%N) - t0) / 1000000))
  [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' yondra-pacemaker)" = "$next_version" ] ||
    fail "the upgrade did not install $next_version"
  check_ended "the upgrade" "${old[@]}"
  left=$(ls -A "$run")
  [ -z "$left" ] || fail "the upgrade left in /run/yondra: $left"
  echo "   upgrade to $next_version: 3 holders ended (one only by KILL) in $ms ms, their sockets and locks gone"

  # After the files were replaced: the holders of the replaced file end, one of the new build
  # stays, and so does its socket, which an opener gave the name a replaced holder had served
  # (that one stopped meanwhile, or it would have seen its socket go and ended by itself).
  start_holder "$holder" "$a" && replaced=("$holder_id")
  start_holder "$holder" "$b" && replaced+=("$holder_id")
  kill -STOP "${holder_id%%:*}"
  cp -p "$holder" "$holder.new" && mv -f "$holder.new" "$holder" # as dpkg replaces it
  rm -f "$b" # as an opener removes a socket nobody answers on
  start_holder "$holder" "$b" && current=$holder_id
  DPKG_ROOT=$root sh "$root/var/lib/dpkg/info/yondra-pacemaker.postinst" configure "$deb_version" ||
    fail "postinst configure failed"
  check_ended "postinst after an upgrade" "${replaced[@]}"
  alive "$current" || fail "postinst after an upgrade ended a holder of the new build"
  [ ! -e "$a" ] || fail "postinst after an upgrade left the socket of a holder it ended"
  [ -S "$b" ] || fail "postinst after an upgrade took the socket of a holder of the new build"

  # The removal: every holder of the package's program, its file replaced or not; the state stays.
  start_holder "$holder" "$a" && replaced=$holder_id
  cp -p "$holder" "$holder.new" && mv -f "$holder.new" "$holder"
  root_dpkg -r yondra-pacemaker
  check_ended "the removal" "$replaced" "$current"
  [ ! -e "$run" ] || fail "the removal left $(ls -A "$run") in /run/yondra"
  [ ! -e "$root/usr/lib/yondra" ] || fail "the removal left $(ls -A "$root/usr/lib/yondra") in /usr/lib/yondra"
  [ -d "$root/var/lib/yondra/framework" ] || fail "the removal of yondra-pacemaker took the state with it"
  root_dpkg -P yondra-pacemaker yondra-pacemaker-dbgsym yondra-dbgsym
  [ ! -e "$root/var/lib/yondra" ] || fail "the purge of yondra-pacemaker left /var/lib/yondra"
  root_dpkg -P yondra
  [ -d "$root/opt" ] || fail "the purge of yondra took /opt, base-files' folder"
  [ -z "$(ls -A "$root/opt")" ] || fail "the purge of yondra left $(ls -A "$root/opt") in /opt"
  check_ended "the purge"
  echo "   removal: 2 holders ended (one of a replaced file), the state kept; purges: the state gone, /opt kept"
elif [ "$pacemaker" = ON ]; then
  fail "no $pacemaker_deb although the cluster API on Pacemaker was built"
fi

if [ $windows_zip = 0 ]; then
  echo "== packages passed (the Linux packages; no Windows ZIP asked for)"
  exit 0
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
