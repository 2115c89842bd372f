#!/usr/bin/env bash
# The Pacemaker symbols a program imports, each declared in Pacemaker's installed public headers
# (no *_internal.h; a *_compat.h only for a name listed below, which has no current one).
# Usage: public_symbols.sh PROGRAM [INCLUDE_DIR [LINKED]]: LINKED, a file whose libraries are
# those PROGRAM binds to at run time (the cluster API loads them through another library).
#        public_symbols.sh --none LIBRARY HOLDER: LIBRARY imports no symbol of Pacemaker's
# libraries (those HOLDER loads) and links none of them, every symbol it imports is defined by a
# library it names, and it binds them all as it loads.
set -euo pipefail
pacemaker_libs() {
    ldd "$1" | awk '$3 ~ /\/lib(cib|crm[a-z]*|pe_[a-z]+|pacemaker|stonithd|lrmd)\.so/ {print $3}'
}
if [ "${1:-}" = "--none" ]; then
    lib=$2 holder=$3
    [ -f "$lib" ] && [ -x "$holder" ] || { echo "no library $lib or holder $holder" >&2; exit 2; }
    libs=$(pacemaker_libs "$holder")
    [ -n "$libs" ] || { echo "$holder loads no library of Pacemaker's" >&2; exit 1; }
    bad=0
    if own=$(pacemaker_libs "$lib") && [ -n "$own" ]; then
        echo "$(basename "$lib") loads Pacemaker's libraries: $(echo $own)"
        bad=1
    fi
    defined=$(for l in $libs; do nm -D --defined-only "$l" | awk '{print $3}'; done | sed 's/@.*//' | sort -u)
    imported=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u)
    used=$(comm -12 <(echo "$imported") <(echo "$defined"))
    if [ -n "$used" ]; then
        echo "$(basename "$lib") imports Pacemaker's symbols: $(echo $used)"
        bad=1
    fi
    unresolved=$(ldd -r "$lib" 2>&1 | grep -E 'undefined symbol' || true)
    if [ -n "$unresolved" ]; then
        echo "$(basename "$lib") imports symbols no library it names defines:"
        echo "$unresolved"
        bad=1
    fi
    if ! readelf -d "$lib" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW|\(BIND_NOW\)'; then
        echo "$(basename "$lib") does not bind its symbols as it loads"
        bad=1
    fi
    if ! readelf -lW "$lib" | grep -q GNU_RELRO; then
        echo "$(basename "$lib") has no read-only relocations"
        bad=1
    fi
    [ $bad = 0 ] && echo "$(basename "$lib"): no Pacemaker symbol, $(echo "$imported" | wc -w) imports bound at load"
    exit $bad
fi
prog=$1
inc=${2:-/usr/include/pacemaker}
linked=${3:-$prog}
[ -x "$prog" ] || { echo "no program $prog" >&2; exit 2; }
[ -d "$inc" ] || { echo "no headers in $inc" >&2; exit 2; }

# Pacemaker's libraries among those the program loads.
libs=$(pacemaker_libs "$linked")
[ -n "$libs" ] || { echo "$prog loads no library of Pacemaker's" >&2; exit 1; }
defined=$(for l in $libs; do nm -D --defined-only "$l" | awk '{print $3}'; done | sed 's/@.*//' | sort -u)
imported=$(nm -D --undefined-only "$prog" | awk '{print $2}' | sed 's/@.*//' | sort -u)
used=$(comm -12 <(echo "$imported") <(echo "$defined"))
[ -n "$used" ] || { echo "$prog imports nothing of Pacemaker's" >&2; exit 1; }

headers=$(find "$inc" -name '*.h' ! -name '*_internal.h' ! -name '*_compat.h')
compat=$(find "$inc" -name '*_compat.h')
# Pacemaker's XML hooks: 3.0 declares their setter in xml_compat.h only, under no other name.
compat_only=" crm_xml_init "
bad=0
for sym in $used; do
    if [[ "$compat_only" == *" $sym "* ]]; then
        grep -qE "(^|[^A-Za-z0-9_])$sym[[:space:]]*\(" $headers $compat && continue
    fi
    # A declaration: the name followed by its parameter list, or an extern variable.
    if ! grep -qE "(^|[^A-Za-z0-9_])\*?$sym[[:space:]]*\(|extern[^;]*[^A-Za-z0-9_]$sym[[:space:]]*(;|\[)" \
        $headers; then
        echo "not declared in a public header of $inc: $sym"
        bad=1
    fi
done
echo "$(echo "$used" | wc -w) Pacemaker symbols imported by $(basename "$prog"): $(echo $used)"
exit $bad
