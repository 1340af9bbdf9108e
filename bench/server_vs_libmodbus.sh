#!/usr/bin/env bash
# The real server against a libmodbus master on the same slave at pseudo-terminal speed, then
# the engine's own side-by-side (poll_rate_bench); with --strace also the server's system calls
# a transaction. In a network namespace of its own, so that no other server meets it.
#
#   bench/server_vs_libmodbus.sh [BUILD_DIR] [--strace]     (BUILD_DIR default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
strace=0
for arg in "$@"; do
  case "$arg" in
    --strace) strace=1 ;;
    *) build=$arg ;;
  esac
done
cmake --build "$build" --target server_rate_bench poll_rate_bench velkaro >/dev/null
run=(unshare -n)
[ "$(id -u)" -eq 0 ] || run=(unshare -rn)
echo "== the real server against a libmodbus master"
args=(--seconds 3)
[ "$strace" -eq 0 ] || args+=(--strace 1)
"${run[@]}" "$build/bench/server_rate_bench" "${args[@]}"
echo "== the port thread against a libmodbus master, in one process"
"$build/bench/poll_rate_bench" --seconds 3 --rounds 3
