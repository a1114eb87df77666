#!/usr/bin/env bash
# Configures and builds halvorn into a build directory.
#   tools/build.sh [BUILD_DIR] [extra cmake arguments...]
# HV_BUILD_TYPE picks the build type (default RelWithDebInfo); HV_TARGET
# builds the targets it names (separated by spaces) instead of everything;
# HV_LINE_TABLES=ON keeps only line tables as debug information (as CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${HV_BUILD_TYPE:-RelWithDebInfo}" \
  -DHV_LINE_TABLES="${HV_LINE_TABLES:-OFF}" "$@" >/dev/null
# shellcheck disable=SC2086 # HV_TARGET splits into target names
cmake --build "$dir" -j"$(nproc)" ${HV_TARGET:+--target $HV_TARGET}
