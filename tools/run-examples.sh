#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the library and the example host,
# and runs the host on the sample inputs in examples/samples: each block file
# compressed with hv_compress, then each verification request with hv_verify,
# then each provider request of examples/samples/requests rewritten with
# hv_rewrite in a session over a scratch offload directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
HV_TARGET=hv_host bash tools/build.sh build
offload_dir=$(mktemp -d)
trap 'rm -rf "$offload_dir"' EXIT
host=build/examples/hv_host
for f in examples/samples/blocks/*; do
  echo "== hv_host block $f"
  "$host" block "$f"
done
for f in examples/samples/verify-*.json; do
  echo "== hv_host verify $f"
  "$host" verify "$f"
done
for f in examples/samples/requests/*.json; do
  echo "== hv_host rewrite $f"
  "$host" rewrite "$f" "$offload_dir"
done
