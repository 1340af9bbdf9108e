#!/usr/bin/env bash
# The real server against a libmodbus master on the same slave at pseudo-terminal speed (one
# register, 120 registers, 1960 coils, 60 float32 values), the engine's own side-by-side
# (poll_rate_bench), then many ports at once: 16 pseudo-terminal ports against 16 libmodbus
# masters, and 64 ports of RTU over TCP to simulated slaves (many_ports_bench). With --strace
# also the server's system calls a transaction; with --cpus LIST every program runs on those
# cores only (taskset), so that the server and libmodbus get the same ones. In network
# namespaces of their own, so that no other server meets them.
#
#   bench/server_vs_libmodbus.sh [BUILD_DIR] [--strace] [--cpus LIST]   (BUILD_DIR build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
strace=0
cpus=
while [ $# -gt 0 ]; do
  case "$1" in
    --strace) strace=1 ;;
    --cpus) cpus=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
cmake --build "$build" --target server_rate_bench poll_rate_bench many_ports_bench velkaro >/dev/null
run=(unshare -n)
[ "$(id -u)" -eq 0 ] || run=(unshare -rn)
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
echo "== the real server against a libmodbus master"
args=(--seconds 3)
[ "$strace" -eq 0 ] || args+=(--strace 1)
"${run[@]}" "${pin[@]}" "$build/bench/server_rate_bench" "${args[@]}"
echo "== the port thread against a libmodbus master, in one process"
"${pin[@]}" "$build/bench/poll_rate_bench" --seconds 3 --rounds 3
echo "== many ports at once"
"${pin[@]}" "$build/bench/many_ports_bench" --seconds 3
