#!/usr/bin/env bash
# Builds the workbench and starts it, with the simulated target controller
# beside it (see scripts/with-target.sh): the device dialog offers it as
# "模拟目标机", so there is something to connect to without hardware.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
# Only what runs: no tests and no benchmarks (the test build keeps those compiling).
"$root/scripts/setup.sh" "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELTA_BUILD_TESTS=OFF -DKELTA_BUILD_BENCH=OFF
exec "$root/scripts/with-target.sh" "$build_dir/bin" "$build_dir/bin/KeltaStudio" "$@"
