#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the library and the example host,
# and runs the host on the sample inputs in examples/samples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
HV_TARGET=hv_host bash tools/build.sh build
host=build/examples/hv_host
for f in examples/samples/verify-*.json; do
  echo "== hv_host verify $f"
  "$host" verify "$f"
done
