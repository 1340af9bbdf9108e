#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs them side by side for a set time each, then folds what they found into the saved
# corpus. Not part of the tests: the tests only replay the saved inputs.
#
#   bench/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS: time per target, 600 unless given. TARGET: transaction, decode, ini, methods, gateway
# (all five unless given). Environment: FUZZ_BUILD, the build folder (build-fuzz); FUZZ_FORKS, worker
# processes per target (1), FUZZ_FORKS_<target> for one target (the transaction target mostly
# sleeps on its response timer, so several workers pay there).
#
# The saved corpus is fuzz/corpus/<target>, minimised by a merge after the run (at most
# FUZZ_CORPUS_CAP inputs, 300, where dropping hit counts suffices); an input that
# crashes is kept in fuzz/crashes/<target> (crash-*, leak-*, timeout-*, oom-*), where the tests
# replay it. Each run's log is in <build>/fuzz/logs/<target>.log; the figures are printed at
# the end and kept in <build>/fuzz/logs/summary.txt: executions, their rate, the edges (cov) and
# features (ft) that the saved corpus reaches, and the lines and branches of the code under test
# that it runs (from a source-coverage build of the replay programs in <build>-cov).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(transaction decode ini methods gateway)
fi
build=${FUZZ_BUILD:-build-fuzz}
forks=${FUZZ_FORKS:-1}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKARO_SANITIZE=address,undefined -DVELKARO_FUZZ=ON -DVELKARO_TESTS=OFF \
  -DVELKARO_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

logs=$build/fuzz/logs
mkdir -p "$logs"

# Options of a target: its dictionary and the size of its inputs. The inputs of the structured
# targets are read field by field (a point takes 20 bytes), so they get their full length from
# the start rather than growing slowly in every worker.
options_of() {
  case $1 in
    ini) echo "-dict=fuzz/ini.dict -max_len=8192 -len_control=0" ;;
    decode) echo "-max_len=1024 -len_control=0" ;;
    *) echo "-max_len=2048 -len_control=0" ;;
  esac
}

# Fork mode: the workers restart after a crash, so every run lasts its time and keeps every
# crash it finds.
run() {
  local t=$1 work=$build/fuzz/runs/$1 workers=FUZZ_FORKS_$1
  mkdir -p "$work" "fuzz/corpus/$t" "fuzz/crashes/$t"
  # New inputs go to the work folder; the saved corpus only seeds the run.
  # shellcheck disable=SC2046
  "$build/fuzz/fuzz_$t" $(options_of "$t") -fork="${!workers:-$forks}" -ignore_crashes=1 \
    -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -timeout=25 \
    -artifact_prefix="fuzz/crashes/$t/" "$work" "fuzz/corpus/$t" >"$logs/$t.log" 2>&1 || true
}

echo "fuzzing ${targets[*]} for $seconds s each"
for t in "${targets[@]}"; do
  run "$t" &
done
wait

# Minimise: a small set of inputs with every feature of the old and the new ones (greedy set
# cover). Past the cap the hit counts are dropped from the features, which keeps every edge
# covered with far fewer inputs.
cap=${FUZZ_CORPUS_CAP:-300}
merge() {
  local t=$1 merged=$build/fuzz/merged/$1
  for features in -use_counters=1 -use_counters=0; do
    rm -rf "$merged"
    mkdir -p "$merged"
    # shellcheck disable=SC2046
    "$build/fuzz/fuzz_$t" $(options_of "$t") -set_cover_merge=1 "$features" "$merged" \
      "fuzz/corpus/$t" "$build/fuzz/runs/$t" >"$logs/$t.merge.log" 2>&1
    if [ "$(find "$merged" -type f | wc -l)" -le "$cap" ]; then
      break
    fi
  done
  find "fuzz/corpus/$t" -maxdepth 1 -type f -delete
  cp "$merged"/* "fuzz/corpus/$t/" 2>/dev/null || true
  rm -rf "$build/fuzz/runs/$t"
}
for t in "${targets[@]}"; do
  merge "$t"
done

# The code each target is about, for the line and branch figures.
sources_of() {
  case $1 in
    transaction) echo engine/PortTransaction.cpp engine/RtuFrame.cpp ;;
    decode) echo engine/Decode.cpp base/Extended.cpp ;;
    ini) echo base/IniFile.cpp core/LoadPoints.cpp base/Decimal.cpp base/Utf8.cpp \
      core/PointDatabase.cpp core/PollPlan.cpp core/SelectionOrder.cpp core/TimeEstimate.cpp ;;
    methods) echo automation/LinkServerMethods.cpp base/BusText.cpp \
      core/OnDemandQueue.cpp ;;
    gateway) echo gateway/MbapRequests.cpp engine/RawFrame.cpp ;;
  esac
}

# Lines and branches of the target's code that the saved corpus and crash inputs run.
cov_build=$build-cov
CC=clang CXX=clang++ cmake -S . -B "$cov_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" -DVELKARO_BENCH=OFF >/dev/null
cmake --build "$cov_build" -j"$(nproc)" --target "${targets[@]/#/replay_fuzz_}" >/dev/null
source_coverage() {
  local t=$1 exe=$cov_build/tests/replay_fuzz_$1 profile=$logs/$1.profdata
  LLVM_PROFILE_FILE=$logs/$t.profraw "$exe" "fuzz/corpus/$t" "fuzz/crashes/$t" >/dev/null 2>&1
  llvm-profdata merge -o "$profile" "$logs/$t.profraw"
  # shellcheck disable=SC2046
  llvm-cov report "$exe" -instr-profile="$profile" $(sources_of "$t") >"$logs/$t.coverage.txt"
  # TOTAL: regions, missed, %, functions, missed, %, lines, missed, %, branches, missed, %
  awk '/^TOTAL/ {printf "%s %s", $10, $13}' "$logs/$t.coverage.txt"
}

# The figures of a run, from the last report of its fork server (executions and the rate over
# the time so far) and from the saved corpus (edges, features, lines and branches).
figures() {
  local t=$1 last execs time inited workers=FUZZ_FORKS_$1
  last=$(grep -E '^#[0-9]+: cov' "$logs/$t.log" | tail -1 || true)
  execs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
  time=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$last")
  # shellcheck disable=SC2046
  inited=$("$build/fuzz/fuzz_$t" $(options_of "$t") -runs=0 "fuzz/corpus/$t" 2>&1 |
    grep -E 'INITED' | tail -1)
  printf '%-12s %7s %11s %7s %5s %6s %6s %6s %14s\n' "$t" "${!workers:-$forks}" \
    "${execs:-?}" "$(( ${execs:-0} / ${time:-1} ))" \
    "$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$inited")" \
    "$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$inited")" \
    "$(find "fuzz/corpus/$t" -maxdepth 1 -type f | wc -l)" \
    "$(find "fuzz/crashes/$t" -maxdepth 1 -type f ! -name '.*' | wc -l)" \
    "$(source_coverage "$t")"
}

{
  echo "fuzzing for $seconds s per target, $(date -u +%Y-%m-%d)"
  printf '%-12s %7s %11s %7s %5s %6s %6s %6s %14s\n' target workers executions exec/s cov ft \
    corpus crash "lines branches"
  for t in "${targets[@]}"; do
    figures "$t"
  done
} | tee "$logs/summary.txt"
