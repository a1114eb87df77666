#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the library and the example host,
# and runs the host on the sample inputs in examples/samples: each block file
# compressed with hv_compress, then each verification request with hv_verify.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
HV_TARGET=hv_host bash tools/build.sh build
host=build/examples/hv_host
for f in examples/samples/blocks/*; do
  echo "== hv_host block $f"
  "$host" block "$f"
done
for f in examples/samples/verify-*.json; do
  echo "== hv_host verify $f"
  "$host" verify "$f"
done
