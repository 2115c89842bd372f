#!/usr/bin/env bash
# The parts of the pages that programs write: the monitor's decision table in
# docs/administration.md, printed by yondra-monitor-table from the agent's own evaluation.
#
#   update-docs.sh [--check] [BUILD]   BUILD: a Linux build folder (default build/dev)
#
# Without --check it rewrites the part between its two marker lines; with --check it changes
# nothing and fails, showing the difference, when the page no longer says what the program
# prints (the test doc_tables runs it so).
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
build=${1:-build/dev}
page=docs/administration.md
begin='<!-- begin: written by scripts/update-docs.sh from yondra-monitor-table -->'
end='<!-- end: written by scripts/update-docs.sh -->'
program=$build/bin/yondra-monitor-table
[ -x "$program" ] || { echo "update-docs.sh: no $program (build it first)" >&2; exit 2; }
[ "$(grep -cxF -- "$begin" "$page")" = 1 ] && [ "$(grep -cxF -- "$end" "$page")" = 1 ] ||
  { echo "update-docs.sh: $page lacks its marker lines, once each" >&2; exit 2; }

table=$(mktemp)
new=$(mktemp)
trap 'rm -f "$table" "$new"' EXIT
"$program" >"$table"
awk -v begin="$begin" -v end="$end" -v table="$table" '
  $0 == begin { print; print ""; while ((getline line < table) > 0) print line; print ""; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' "$page" >"$new"
if [ $check = 1 ]; then
  if ! diff -u "$page" "$new"; then
    echo "FAIL: $page does not hold what $program prints; run scripts/update-docs.sh $build"
    exit 1
  fi
  echo "$page holds the decision table as the agent computes it"
else
  cat "$new" >"$page"
fi
