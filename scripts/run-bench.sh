#!/usr/bin/env bash
# Sets up this machine (missing packages, configure), builds the bus
# benchmark and its plugins in the optimised native build, then runs it.
# Arguments go to the benchmark: --short, --repeats=N, --filter=latency,
# --list, --row=ID --seconds=N for profiling; see docs/benchmarks.md.
# Only installing packages needs root.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

zv_install_packages "${ZV_NATIVE_PACKAGES[@]}" "${ZV_BENCH_PACKAGES[@]}"

# The build the other commands share, configured as they configure it, so
# that neither rebuilds everything after the other; only the benchmark's
# targets are built here.
zv_log "configuring $ZV_NATIVE_BUILD_DIR"
cmake -S "$ZV_SOURCE_DIR" -B "$ZV_NATIVE_BUILD_DIR" \
  "-DwxWidgets_CONFIG_EXECUTABLE=/usr/lib/$(gcc -print-multiarch)/wx/config/gtk3-unicode-3.2" \
  "${ZV_NATIVE_BUILD_ARGS[@]}" -DZIZUVAVIZAV_BENCHMARKS=ON
zv_log "building the benchmark"
cmake --build "$ZV_NATIVE_BUILD_DIR" -j "$ZV_JOBS" --target zv_bench

bench=$ZV_NATIVE_BUILD_DIR/bench/zizuvavizav-bench
[ -x "$bench" ] || zv_fail "the benchmark was not built: see the configure output above"
zv_log "running the benchmark"
exec "$bench" "$@"
