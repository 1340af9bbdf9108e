#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs them side by side for a set time each, then folds what they found into the saved
# corpus. Not part of the tests: the tests only replay the saved inputs.
#
#   bench/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS: time per target, 600 unless given. TARGET: transaction, decode, ini, methods (all
# four unless given). Environment: FUZZ_BUILD, the build folder (build-fuzz); FUZZ_FORKS, worker
# processes per target (1), FUZZ_FORKS_<target> for one target (the transaction target mostly
# sleeps on its response timer, so several workers pay there).
#
# The saved corpus is fuzz/corpus/<target>, minimised by a merge after the run (at most
# FUZZ_CORPUS_CAP inputs, 300, where dropping hit counts suffices); an input that
# crashes is kept in fuzz/crashes/<target> (crash-*, leak-*, timeout-*, oom-*), where the tests
# replay it. Each run's log is in <build>/fuzz/logs/<target>.log; the figures are printed at
# the end and kept in <build>/fuzz/logs/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(transaction decode ini methods)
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
  local t=$1 work=$build/fuzz/work/$1 workers=FUZZ_FORKS_$1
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
      "fuzz/corpus/$t" "$build/fuzz/work/$t" >"$logs/$t.merge.log" 2>&1
    if [ "$(find "$merged" -type f | wc -l)" -le "$cap" ]; then
      break
    fi
  done
  find "fuzz/corpus/$t" -maxdepth 1 -type f -delete
  cp "$merged"/* "fuzz/corpus/$t/" 2>/dev/null || true
  rm -rf "$build/fuzz/work/$t"
}

# The figures of a run, from the last report of its fork server: executions, the rate over the
# time so far, coverage (edges) and features, then the saved corpus and the crash inputs.
figures() {
  local t=$1 last execs time cov ft workers=FUZZ_FORKS_$1
  last=$(grep -E '^#[0-9]+: cov' "$logs/$t.log" | tail -1 || true)
  execs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
  time=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  printf '%-12s %8s %12s %8s %6s %7s %7s %8s\n' "$t" "${!workers:-$forks}" "${execs:-?}" \
    "$(( ${execs:-0} / ${time:-1} ))" "${cov:-?}" "${ft:-?}" \
    "$(find "fuzz/corpus/$t" -maxdepth 1 -type f | wc -l)" \
    "$(find "fuzz/crashes/$t" -maxdepth 1 -type f ! -name '.*' | wc -l)"
}

for t in "${targets[@]}"; do
  merge "$t"
done
{
  echo "fuzzing for $seconds s per target, $(date -u +%Y-%m-%d)"
  printf '%-12s %8s %12s %8s %6s %7s %7s %8s\n' target workers executions exec/s cov ft corpus \
    crashes
  for t in "${targets[@]}"; do
    figures "$t"
  done
} | tee "$logs/summary.txt"
