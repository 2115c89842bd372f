#!/usr/bin/env bash
# The drawn figures of docs/, each made from its source under docs/figures/:
#   docs/layers.svg          Graphviz, from docs/figures/layers.dot
#   docs/pacemaker-cost.svg  gnuplot, from docs/figures/pacemaker-cost.gp and the table that
#                            scripts/bench-pacemaker.sh wrote into docs/pacemaker-cost.md
#
#   figures.sh [--check]   --check draws into a scratch folder and fails when a committed
#                          figure differs (the test doc_figures)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1
for tool in dot:graphviz gnuplot:gnuplot-nox; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "FAIL: ${tool%%:*} is missing: install ${tool#*:} (scripts/packages.sh does)"; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

dot -Tsvg docs/figures/layers.dot -o "$out/layers.svg"

# The rows of the measured table: "| bare CIB | 112 | 300 | 0.37× | 61 | 42 | 1.45× |".
awk -F'|' 'NF >= 9 && $3 ~ /^ *[0-9]+ *$/ {
    label = $2; extra = 0
    if (label !~ /bare/) { gsub(/[^0-9]/, "", label); extra = label + 0 }
    print extra, $3 + 0, $4 + 0, $6 + 0, $7 + 0 }' docs/pacemaker-cost.md >"$out/cost.dat"
[ "$(wc -l <"$out/cost.dat")" -ge 2 ] ||
  { echo "FAIL: docs/pacemaker-cost.md holds no two measured rows"; exit 1; }
gnuplot -e "datafile='$out/cost.dat'; outfile='$out/pacemaker-cost.svg'" docs/figures/pacemaker-cost.gp

status=0
for f in layers.svg pacemaker-cost.svg; do
  if [ $check = 1 ]; then
    cmp -s "$out/$f" "docs/$f" ||
      { echo "FAIL: docs/$f is not what its source draws; run scripts/figures.sh"; status=1; }
  else
    cp "$out/$f" "docs/$f"
  fi
done
[ $check = 1 ] && [ $status = 0 ] && echo "the figures are current"
exit $status
