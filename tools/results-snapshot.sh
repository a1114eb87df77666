#!/usr/bin/env bash
# Prints what hv_compress, hv_verify and hv_rewrite answer for every file of
# tests/data and examples/samples and every stored fuzz input of the compress,
# verify and rewrite targets, one line per call. Two builds whose outputs
# diff empty give the same results byte for byte:
#   tools/results-snapshot.sh [BUILD_DIR] > before.txt   (then after.txt; diff)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
snap="$build/tests/results_snapshot"
[ -x "$snap" ] || HV_TARGET=results_snapshot bash tools/build.sh "$build" >/dev/null
data=$(find tests/data examples/samples -type f | LC_ALL=C sort)
requests=$(find tests/data/requests examples/samples/requests -type f | LC_ALL=C sort)
"$snap" compress $data
"$snap" raw-compress $(find fuzz/corpus/compress -type f | LC_ALL=C sort)
"$snap" compress $(find fuzz/corpus/compress -type f | LC_ALL=C sort)
"$snap" verify $(find fuzz/corpus/verify examples/samples -maxdepth 1 -type f | LC_ALL=C sort)
"$snap" rewrite $requests
"$snap" rewrite --fuzz $(find fuzz/corpus/rewrite -type f | LC_ALL=C sort)
"$snap" tool-output $data
