#!/usr/bin/env bash
# Builds every fuzz target, the PDF layers' and the application's, with clang and
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on),
# then fuzzes each for SECONDS from a copy of its corpus, JOBS targets at a time (each
# fuzzer is one process on one core). Prints one line per target; an input that failed
# is kept in build/fuzz/artifacts/NAME/ (put it into fuzz/corpus/NAME/ once mended, so
# that CI replays it). Exits 1 when any failed.
#   fuzz/run_all.sh [SECONDS] [JOBS]   (defaults: 180 seconds, 4 jobs)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
jobs=${2:-4}
build=$root/build/fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
  -DQUORVEL_SANITIZE=ON -DQUORVEL_TESTS=OFF -DQUORVEL_APP=ON "${launcher[@]}" >/dev/null || exit 1
targets=$(cd "$build" && ninja -t targets all | sed -n 's|^fuzz/\(fuzz_[a-z0-9_]*\): .*|\1|p' | sort -u)
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets || exit 1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# One target: fuzzes it and prints its line; its exit status says whether it failed.
fuzz_one() {
  local target=$1 name=${1#fuzz_} corpus code runs
  corpus=$(mktemp -d)
  [[ -d $root/fuzz/corpus/$name ]] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  local dictionary=()
  [[ -f $root/fuzz/$name.dict ]] && dictionary=(-dict="$root/fuzz/$name.dict")
  mkdir -p "$build/artifacts/$name"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 "${dictionary[@]}" \
    -artifact_prefix="$build/artifacts/$name/" "$corpus" >"$build/artifacts/$name.log" 2>&1
  code=$?
  rm -rf "$corpus"
  # libFuzzer ends with "Done N runs in S second(s)"; a failed run, with its last "#N" line.
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$build/artifacts/$name.log")
  [[ -z $runs ]] && runs=$(grep -o '^#[0-9]*' "$build/artifacts/$name.log" | tail -1 | tr -d '#')
  if ((code)); then
    echo "$name: FAILED (exit $code) after ${runs:-?} runs: $(grep -m1 -E 'ERROR|SUMMARY|Timeout|out-of-memory' "$build/artifacts/$name.log")"
    return 1
  fi
  echo "$name: ok, ${runs:-?} runs in ${seconds} s"
}
failed=0
running=0
for target in $targets; do
  if ((running >= jobs)); then
    wait -n || failed=1
    ((running--))
  fi
  fuzz_one "$target" &
  ((running++))
done
while ((running > 0)); do
  wait -n || failed=1
  ((running--))
done
exit $failed
