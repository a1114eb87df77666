#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer (plus ASan/UBSan) and runs
# each one for a while, starting from a scratch copy of its stored corpus.
# The targets run side by side, one per core (HV_FUZZ_JOBS overrides the
# count), each for the given seconds. An input that crashes, runs over ten
# seconds, or takes the process past 256 MB fails the run: the failing
# targets' log tails are printed once every target has finished, and
# libFuzzer leaves the input in the current directory. The time limit is
# loose on purpose: a wire may decode to the full decode bound (24 MiB and
# more), and writing that much fresh memory under the sanitizers takes over
# a second on a slow virtual machine. Longer campaigns run the targets with
# -timeout=1 and look at each input that passes it.
#   tools/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${HV_FUZZ_JOBS:-$(nproc)}"

if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

CC=clang CXX=clang++ bash tools/build.sh build-fuzz -DHV_FUZZ=ON -DHV_SANITIZE=address,undefined \
  -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF -DHV_BUILD_EXAMPLES=OFF

# A small quarantine keeps ASan's own memory well under the limit.
export ASAN_OPTIONS=quarantine_size_mb=32:malloc_context_size=10
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target from a copy of its corpus; its log is $work/NAME.log, and
# $work/NAME.failed marks a failure.
fuzz_one() {
  local bin=$1 name
  name=$(basename "$bin" _fuzz)
  mkdir -p "$work/$name"
  cp -r fuzz/corpus/"$name"/. "$work/$name"/ 2>/dev/null || true
  if "$bin" "$work/$name" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=256 \
      -print_final_stats=0 >"$work/$name.log" 2>&1; then
    echo "== fuzz $name for ${seconds}s: $(tail -n 1 "$work/$name.log")"
  else
    touch "$work/$name.failed"
    echo "== fuzz $name for ${seconds}s: FAILED"
  fi
}
export -f fuzz_one
export work seconds

status=0
targets=(build-fuzz/fuzz/*_fuzz)
echo "== fuzz ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {} || status=1

for failed in "$work"/*.failed; do
  [ -e "$failed" ] || continue
  name=$(basename "$failed" .failed)
  echo "== fuzz $name failed; the end of its log:"
  tail -n 40 "$work/$name.log"
  status=1
done
exit "$status"
