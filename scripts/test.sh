#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Widget tests run on the offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-test"
"$root/scripts/setup.sh" "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DKELTA_SANITIZE=ON
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build_dir"
# A test that fails is run once more: on a loaded machine a timing-sensitive
# test can miss a deadline once. A failure that repeats fails the run; one
# that passed on its second try is shown in the log as a flake to fix.
ctest --output-on-failure --parallel "${KELTA_JOBS:-$(nproc)}" --timeout 300 --repeat until-pass:2 "$@"
