#!/bin/sh
# Figures of the build pipeline's process handling (not part of CI; about a minute):
#  - the start overhead of one bc::RunWait under Wine, beside a bare CreateProcessW under
#    Wine and a native Linux process start done the same way (bench_spawn);
#  - the parallel compile of bc::RebuildGame with stand-in compiles of a fixed time,
#    200 sources for every processor thread: its wall time against the sum of the
#    bc::RunWait durations divided by the thread count.
# Arguments go to wintool_build (--compile-ms N --per-thread N --threads N --starts N).
set -e
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null && cmake --build --preset windows --target wintool_build \
  child recompiler compiler >/dev/null
cmake --preset native >/dev/null && cmake --build --preset native --target bench_spawn >/dev/null
export VELMORA_WINEPREFIX="$PWD/build/windows/wineprefix"
scripts/lib/wine-prefix.sh "$VELMORA_WINEPREFIX" >/dev/null

native=$(build/native/bench_spawn --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_SpawnReadWait/ { printf "%.3f", $3 }')
echo "native_spawn_read_wait_ms=$native   (posix_spawn /bin/true, pipe read to its end, waitpid)"
out=$(scripts/lib/wine-run.sh build/windows/wintool_build.exe "$@")
echo "$out"
echo "$out" | awk -v native="$native" '
  /^start_overhead/ {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    printf "ratios to the native start: runwait %.0fx, bare CreateProcessW %.0fx, bare with pipe read %.0fx\n",
      v["runwait_ms"] / native, v["bare_createprocess_ms"] / native, v["bare_pipe_read_ms"] / native
  }'
