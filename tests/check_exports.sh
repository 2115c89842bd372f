#!/bin/sh
# Usage: check_exports.sh linux|windows MODULE. Fails unless HRXAgStartup is the only export.
set -eu
kind=$1
module=$2
if [ "$kind" = windows ]; then
  exports=$(x86_64-w64-mingw32-objdump -p "$module" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^[ \t]*\[/ {print $NF} t && /^$/ {t=0}')
else
  exports=$(nm -D --defined-only "$module" | awk '{print $NF}')
fi
echo "exports of $module:"
echo "$exports"
if [ "$exports" != "HRXAgStartup" ]; then
  echo "FAIL: expected exactly HRXAgStartup" >&2
  exit 1
fi
