#!/usr/bin/env bash
# The session holder alone under valgrind's massif for SECONDS (default 7200): the fake remote
# CIB of the peer tests changes every 100 ms, a client reads once a second, and the holder reads
# the CIB again after the changes all along. The heap's snapshots over the run, and its peak
# against the last ones, show whether it stays flat. Not part of the test command. Needs root.
#   bench/soak-holder.sh BUILD_DIR [SECONDS]      (BUILD_DIR: the pacemaker preset's)
set -euo pipefail
build=$(readlink -f "${1:?usage: soak-holder.sh BUILD_DIR [SECONDS]}")
seconds=${2:-7200}
command -v valgrind >/dev/null || { echo "soak-holder.sh: needs valgrind" >&2; exit 1; }
out=$build/soak
rm -rf "$out"
mkdir -p "$out/lib"
# The library starts the holder that lies beside it: a copy of both, the holder behind a
# wrapper that runs it under massif, with room for valgrind's own mappings.
cp "$build/pacemaker/libhrxapi_mt.so" "$out/lib/"
cp "$build/pacemaker/yondra-cib-proxy" "$out/lib/yondra-cib-proxy.real"
cat >"$out/lib/yondra-cib-proxy" <<WRAP
#!/bin/sh
n=0
for a in "\$@"; do
  n=\$((n + 1))
  [ "\$a" = --memory ] && m=\$((n + 1))
done
i=0
for a in "\$@"; do
  i=\$((i + 1))
  shift
  if [ "\$i" = "\${m:-0}" ]; then set -- "\$@" 17179869184; else set -- "\$@" "\$a"; fi
done
exec valgrind --tool=massif --time-unit=ms --detailed-freq=1000000 \\
  --massif-out-file="$out/massif.%p" --log-file="$out/valgrind.%p.log" \\
  "$out/lib/yondra-cib-proxy.real" "\$@"
WRAP
chmod 755 "$out/lib/yondra-cib-proxy"
echo "== soak: the holder under massif for $seconds s (output in $out)"
# The peer tests' own TLS policy (this machine's may bar anonymous DH), as ctest gives it.
LD_LIBRARY_PATH="$out/lib" YONDRA_CIB_IDLE_S=3 SOAK_SECONDS="$seconds" \
  GNUTLS_SYSTEM_PRIORITY_FILE="$(cd "$(dirname "$0")/.." && pwd)/tests/pacemaker/tls-policy-default" \
  "$build/bin/pcmk_peer_tests" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Soak' |
  grep -E '^soak:|OK|FAILED'
# The holder ends 3 s after its client, and massif writes its file then; the warm-up's holder
# and the parents of the holders' forks leave files of their own: the soak's is the one that
# ran longest.
f=
for _ in $(seq 100); do
  sleep 0.2
  f=$(for m in "$out"/massif.*; do
    [ -f "$m" ] && echo "$(awk -F= '/^time=/ { t = $2 } END { print t + 0 }' "$m") $m"
  done | sort -n | tail -1 | cut -d' ' -f2)
  [ -n "$f" ] && [ "$(awk -F= '/^time=/ { t = $2 } END { print t + 0 }' "$f")" -ge $((seconds * 1000)) ] && break
done
[ -n "$f" ] || { echo "soak: no massif output" >&2; exit 1; }
# mem_heap_B of each snapshot, with its time: first, peak, and the last quarter's range.
awk -F= '/^time=/ { t = $2 } /^mem_heap_B=/ { n++; h[n] = $2; tm[n] = t }
  END {
    if (n < 4) { print "soak: too few snapshots"; exit 1 }
    peak = 0; for (i = 1; i <= n; i++) if (h[i] > peak) peak = h[i]
    q = int(n * 3 / 4); lo = h[q]; hi = h[q]
    for (i = q; i <= n; i++) { if (h[i] < lo) lo = h[i]; if (h[i] > hi) hi = h[i] }
    mid = int(n / 2)
    printf "soak: %d snapshots over %.0f s; heap at start %d B, at half time %d B, peak %d B, last quarter %d..%d B\n",
      n, tm[n] / 1000, h[2], h[mid], peak, lo, hi
  }' "$f"
echo "soak: ms_print $f shows the curve"
