#!/usr/bin/env bash
# Builds the release preset and runs the host program on the two bundled scenarios.
# Installs nothing: it checks the tools and says what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake >/dev/null 2>&1 || missing+=("cmake")
command -v ninja >/dev/null 2>&1 || missing+=("ninja-build")
command -v g++ >/dev/null 2>&1 || missing+=("g++")
[ -f /usr/include/nlohmann/json.hpp ] || missing+=("nlohmann-json3-dev")
if [ ${#missing[@]} -gt 0 ]; then
    echo "demo: missing tools; on Debian or Ubuntu install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi

cmake --preset release
cmake --build --preset release

host=build/release/bin/yondra-host
for scenario in scenarios/lifecycle.json scenarios/parallel.json; do
    echo
    echo "==== $scenario"
    "$host" "$scenario"
done
