#!/bin/sh
# Runs a Windows binary under wine quietly, in a prefix of its own so that runs do not share
# wine's first-start work with a user's prefix.
: "${WINEPREFIX:=${HOME:-/root}/.wine-yondra}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if command -v wine64 >/dev/null 2>&1; then
  exec wine64 "$@"
elif [ -x /usr/lib/wine/wine64 ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
