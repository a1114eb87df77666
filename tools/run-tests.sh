#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds halvorn and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"
