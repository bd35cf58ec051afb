#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer, AddressSanitizer and UBSan,
# then runs each for SECONDS, JOBS at a time, and prints how long each ran
# clean. New inputs go to build/fuzz/corpus/<target>; an input that found a
# fault is left as build/fuzz/<target>-crash-* (copy it into fuzz/corpus/<target>
# so the test run replays it). Usage: fuzz/run.sh SECONDS [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?seconds per target}
jobs=${2:-$(nproc)}
out=$PWD/build/fuzz
mkdir -p "$out"

# Each target is linked with the whole library, as the test run's replays are.
CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DAMBL_TESTS=OFF -DAMBL_SANITIZE=ON \
  -DAMBL_FUZZ=ON >/dev/null
targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$out" -j "$jobs" --target "${targets[@]}" >/dev/null
for name in "${targets[@]}"; do mkdir -p "$out/corpus/$name"; done

# The targets change the working directory: every path they are given is absolute.
run_one() {
  local name=$1
  "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$name-" "$out/corpus/$name" "$PWD/fuzz/corpus/$name" \
    >"$out/$name.log" 2>&1
}
export -f run_one
export out seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1
for name in "${targets[@]}"; do
  if done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$out/$name.log"); then
    echo "$name: clean, ${done_line#Done }"
  else
    echo "$name: FAILED, see $out/$name.log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$out/$name.log" | head -5 || true
    status=1
  fi
done
exit $status
