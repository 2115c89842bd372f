#!/usr/bin/env bash
# Marker file-system faults over every scenario:
#   run.sh HOST MODULE FSFAULT_LIBRARY WORKDIR SCENARIO_DIR...
# Runs each scenario fault-free with the counting library, then once per marker op with that
# op failed (each errno that op meets in practice), and whole runs without a marker directory
# (created by the agent, or not creatable) and with a read-only one; judge.awk compares each
# timeline with the fault-free one. Exit 1 when a rule is broken. Answers of later calls that
# change after a fault are information only: a fault legitimately changes the history they
# judge. The details of those stay in WORKDIR/later.txt.
set -euo pipefail

if [ $# -lt 5 ]; then
    echo "usage: $0 HOST MODULE FSFAULT_LIBRARY WORKDIR SCENARIO_DIR..." >&2
    exit 2
fi
host=$1 module=$2 lib=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
export host module lib work here

rm -rf "$work"
mkdir -p "$work/runs"
: >"$work/scenarios"
for dir in "$@"; do
    for scenario in "$dir"/*.json; do
        [ -f "$scenario" ] && echo "$scenario" >>"$work/scenarios"
    done
done
total=$(wc -l <"$work/scenarios")
if [ "$total" -eq 0 ]; then
    echo "FAIL: no scenarios in $*" >&2
    exit 1
fi

# Errnos worth meeting per kind of op: a test that cannot look, a create on a full, broken or
# forbidden directory, a blank that does not fit, a remove that is refused.
errnos_of() {
    case $1 in
    test) echo EIO EACCES ;;
    create) echo ENOSPC EIO EACCES ;;
    write) echo ENOSPC ;;
    remove) echo EIO EACCES ;;
    esac
}

# One host run of scenario number $1 in variant $2, judged into RUN.verdict.
run_job() {
    local id=$1 variant=$2 scenario name base out label rc=0
    scenario=$(sed -n "${id}p" "$work/scenarios")
    name=$(basename "$scenario" .json)
    base="$work/runs/$id.base"
    out="$work/runs/$id.${variant//:/-}"
    label="$name [$variant]"
    local -a envs=("LD_PRELOAD=$lib" FSFAULT_NOTE_FD=1) opts=(--keep-going --module "$module")
    case $variant in
    base) envs=("LD_PRELOAD=$lib" "FSFAULT_COUNTS=$out.counts") ;;
    nomarkerdir) opts+=(--no-marker-dir) ;;
    nodir) opts+=(--no-marker-dir) envs+=(FSFAULT_MODE=nodir) ;;
    readonly) envs+=(FSFAULT_MODE=readonly) ;;
    *) envs+=("FSFAULT_FAIL=$variant") ;;
    esac
    env "${envs[@]}" "$host" "${opts[@]}" "$scenario" >"$out" 2>"$out.err" || rc=$?
    {
        if [ "$variant" = base ] && [ "$rc" -ne 0 ]; then
            echo "FAIL $label: the fault-free run ended with status $rc: $(head -c 400 "$out.err")"
            tail -n 5 "$out" | sed 's/^/    /'
        elif [ "$rc" -gt 1 ]; then
            echo "FAIL $label: the host ended with status $rc: $(head -c 400 "$out.err")"
        fi
        case $variant in
        base) ;;
        nomarkerdir)
            if ! cmp -s "$base" "$out"; then
                echo "FAIL $label: the output differs from the fault-free run"
                diff "$base" "$out" | head -n 12 | sed 's/^/    /'
            fi
            ;;
        nodir | readonly) awk -v mode="$variant" -v label="$label" -f "$here/judge.awk" "$base" "$out" || true ;;
        *) awk -v mode=single -v label="$label" -f "$here/judge.awk" "$base" "$out" || true ;;
        esac
    } >"$out.verdict"
}
export -f run_job

jobs=$(nproc)
started=$SECONDS

seq 1 "$total" | sed 's/$/ base/' | xargs -P "$jobs" -L 1 bash -c 'run_job "$@"' _
failed=0
for id in $(seq 1 "$total"); do
    if [ -s "$work/runs/$id.base.verdict" ]; then
        cat "$work/runs/$id.base.verdict"
        failed=1
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "fsfault: the fault-free runs must pass first"
    exit 1
fi

# The case list: whole-run variants, then every counted op failed in turn.
: >"$work/jobs"
for id in $(seq 1 "$total"); do
    counts="$work/runs/$id.base.counts"
    scenario=$(sed -n "${id}p" "$work/scenarios")
    if [ ! -f "$counts" ]; then
        echo "FAIL $(basename "$scenario" .json): the counting library wrote no counts"
        failed=1
        continue
    fi
    # A marker on the timeline that no create was seen for means the agent reaches its files
    # past the library, and every fault below would test nothing.
    if grep -q ' | markers: [^n]' "$work/runs/$id.base" && [ "$(awk '$1 == "create" {print $2}' "$counts")" -eq 0 ]; then
        echo "FAIL $(basename "$scenario" .json): markers were set but no marker create was seen"
        failed=1
    fi
    printf '%s nomarkerdir\n%s nodir\n%s readonly\n' "$id" "$id" "$id" >>"$work/jobs"
    while read -r kind count; do
        for err in $(errnos_of "$kind"); do
            for n in $(seq 1 "$count"); do
                echo "$id $kind:$n:$err" >>"$work/jobs"
            done
        done
    done <"$counts"
done

echo "fsfault: $total scenarios, $(wc -l <"$work/jobs") faulted runs on $jobs cores"
xargs -P "$jobs" -L 1 bash -c 'run_job "$@"' _ <"$work/jobs"

# Verdicts in a stable order.
verdicts="$work/verdicts.txt"
: >"$verdicts"
while read -r id variant; do
    cat "$work/runs/$id.${variant//:/-}.verdict"
done <"$work/jobs" >"$verdicts"
grep '^LATER ' "$verdicts" >"$work/later.txt" || true
grep -v '^LATER ' "$verdicts" >"$work/failures.txt" || true

if [ -s "$work/later.txt" ]; then
    echo "fsfault: later calls that answer differently after a fault (information; details in $work/later.txt):"
    # Per scenario and kind of fault: how many faults changed later answers, and how.
    sed -E 's/^LATER ([^ ]+) \[([a-z]+):[0-9]+:[A-Z]+\]: /\1 \2\t/' "$work/later.txt" |
        awk -F'\t' '
            { if (!($1 in cases)) order[++groups] = $1
              cases[$1]++
              n = split($2, parts, "; ")
              for (i = 1; i <= n; ++i) {
                  p = parts[i]; sub(/^call [0-9]+ /, "", p)
                  if (!(($1, p) in seen)) changes[$1] = changes[$1] "\n" p
                  seen[$1, p]++
              } }
            END { for (g = 1; g <= groups; ++g) {
                      k = order[g]; text = ""
                      n = split(substr(changes[k], 2), list, "\n")
                      for (i = 1; i <= n; ++i)
                          text = text (i > 1 ? ", " : "") list[i] " (" seen[k, list[i]] "x)"
                      print "  " k ": " cases[k] " faults; " text
                  } }'
fi

if [ -s "$work/failures.txt" ]; then
    echo "fsfault: $(grep -c '^FAIL ' "$work/failures.txt") broken rules (all in $work/failures.txt):"
    head -n 150 "$work/failures.txt"
    failed=1
fi
echo "fsfault: done in $((SECONDS - started))s"
exit "$failed"
