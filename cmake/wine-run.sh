#!/bin/sh
# Runs a Windows binary under wine quietly, in a prefix of its own so that runs do not share
# wine's first-start work with a user's prefix.
: "${WINEPREFIX:=${HOME:-/root}/.wine-yondra}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine64 "$@"
