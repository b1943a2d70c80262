#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, build-fuzz/) and runs each for a
# bounded time, one after another, on a copy of its seed corpus in a temporary directory,
# so that a run never grows the repository's corpus. Prints one line of figures per
# target; a finding (crash, sanitizer report, broken check, leak, hang, memory blow-up)
# fails the script, and the input that caused it is kept in build-fuzz/findings/<target>/.
#
# usage: scripts/fuzz.sh [seconds per target, default 20] [target...]   (targets: fuzz/corpus/*)
# Extra libFuzzer flags may be passed in FUZZ_FLAGS, e.g. FUZZ_FLAGS="-max_len=65536".
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
if (($#)); then
  targets=("$@")
else
  targets=()
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
logs=build-fuzz/fuzz-logs
mkdir -p "$logs"

# Leaks count as findings; UBSan already stops at its first report (-fno-sanitize-recover).
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for t in "${targets[@]}"; do
  bin=build-fuzz/fuzz/${t}_fuzzer
  [ -x "$bin" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  corpus=$work/$t
  mkdir -p "$corpus" "build-fuzz/findings/$t"
  cp -r "fuzz/corpus/$t/." "$corpus/"
  log=$logs/$t.log
  # -timeout: one input running this long is a hang; -rss_limit_mb: memory blow-up.
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/findings/$t/" ${FUZZ_FLAGS:-} "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    echo "fuzz: $t: ${runs:-?} runs in ${seconds}s, ${cov:-?} coverage edges, ${ft:-?} features, $(ls "$corpus" | wc -l) inputs in the corpus, no findings"
  else
    status=1
    echo "fuzz: $t: FINDING (log: $log)"
    grep -E 'ERROR: |runtime error|fuzz check failed|Test unit written' "$log" | head -20 || true
    tail -40 "$log"
  fi
done
exit $status
