#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Widget tests run on the offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-test"
"$root/scripts/setup.sh" "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DKELTA_SANITIZE=ON
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build_dir"
ctest --output-on-failure --parallel "${KELTA_JOBS:-$(nproc)}" --timeout 300 "$@"
