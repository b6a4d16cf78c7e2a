#!/usr/bin/env bash
# Builds the workbench and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
"$root/scripts/setup.sh" "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELTA_BUILD_TESTS=OFF
exec "$build_dir/bin/KeltaStudio" "$@"
