#!/usr/bin/env bash
# Builds the release preset and runs the host program on the two bundled scenarios.
# Options are passed to the host: --full-log adds the whole framework log, --trace the API calls.
# Installs what is missing with apt-get.
# --pacemaker runs the same lifecycle on two real Pacemaker clusters instead (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--pacemaker" ]; then
    shift
    exec bash scripts/ocf-demo.sh "$@"
fi

. scripts/packages.sh
install_packages build

cmake --preset release
cmake --build --preset release

host=build/release/bin/yondra-host
for scenario in scenarios/lifecycle.json scenarios/parallel.json; do
    echo
    echo "==== $scenario"
    "$host" "$@" "$scenario"
done
